// This file implements the look helpers that the window builders share.
#include "ui/common/Look.h"

#include <cmath>

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace tr {

int px(int twips)
{
    return int(std::lround(twips / double(TwipsPerPixel)));
}

QFont uiFont(double points, bool bold, bool italic, const QString& family)
{
    QFont f(family);
    f.setPixelSize(int(std::lround(points * 96.0 / 72.0)));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void substituteUiFont(bool english)
{
    const QString cjk = QStringLiteral("Noto Serif CJK SC");
    QFont::removeSubstitutions(QStringLiteral("宋体"));
    QFont::insertSubstitutions(QStringLiteral("宋体"),
                               english ? QStringList{QStringLiteral("Liberation Serif"), cjk}
                                       : QStringList{cjk});
}

void place(QWidget* w, int x, int y, int width, int height)
{
    // A widget of fixed size keeps the size of its new place.
    if (w->minimumSize() == w->maximumSize())
        w->setFixedSize(px(width), px(height));
    w->setGeometry(px(x), px(y), px(width), px(height));
}

namespace {

// A frame draws only its border line and its caption: the repaint of a
// field inside it (a text box's cursor, a label's new text) reaches it
// when that field does not cover its own place, and would lay out and draw
// the caption and the border again, all clipped away. Such a repaint, which
// lies wholly in the frame's inside, away from the border and below the
// caption, is skipped; the frame's background, if any, is drawn by Qt
// before the paint event and stays.
class FramePaintFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        auto* box = static_cast<QGroupBox*>(watched);
        // The places of the caption and of the border as the style puts
        // them (a style sheet moves the caption): the caption's text lies
        // in its rectangle, the border line with its rounded corners within
        // a few pixels of the frame's edge.
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.lineWidth = 1;
        opt.textAlignment = box->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame;
        if (!opt.text.isEmpty())
            opt.subControls |= QStyle::SC_GroupBoxLabel;
        if (box->isFlat() || box->isCheckable())
            return false;
        const QStyle* style = box->style();
        const QRect frame =
            style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, box);
        const QRect caption =
            opt.text.isEmpty()
                ? QRect()
                : style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        constexpr int Edge = 4;
        const QRect inside = frame.adjusted(Edge, Edge, -Edge, -Edge);
        const QRect asked = static_cast<QPaintEvent*>(e)->region().boundingRect();
        return !inside.isEmpty() && inside.contains(asked) && !caption.intersects(asked);
    }
};

} // namespace

void skipInsidePaints(QGroupBox* frame)
{
    static FramePaintFilter* filter = new FramePaintFilter;
    frame->installEventFilter(filter);
}

void setTextColor(QWidget* w, QColor c)
{
    // Called on every refresh tick: an unchanged colour costs no new palette.
    const QPalette& now = w->palette();
    bool same = true;
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        same = same && now.isBrushSet(QPalette::Active, r) && now.color(r) == c;
    if (same)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

void setBackColor(QWidget* w, QColor c)
{
    if (w->autoFillBackground() && w->palette().color(QPalette::Window) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setWindowColor(QWidget* w, QColor c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

QColor backColor(const QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

void setBorder(QLabel* l)
{
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setLineWidth(1);
}

QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h, uint32_t color)
{
    auto* l = new QLabel(text, parent);
    place(l, x, y, w, h);
    keepSize(l);
    setTextColor(l, rgb(color));
    return l;
}

QGroupBox* makeFrame(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                     std::optional<uint32_t> captionColor)
{
    auto* f = new QGroupBox(caption, parent);
    place(f, x, y, w, h);
    skipInsidePaints(f);
    if (captionColor)
        f->setStyleSheet(
            QStringLiteral("QGroupBox::title { color: %1; }").arg(rgb(*captionColor).name()));
    return f;
}

QLabel* makeValueLabel(QWidget* parent, int x, int y, int w, int h, uint32_t back,
                       const QFont& font)
{
    auto* l = new QLabel(parent);
    place(l, x, y, w, h);
    keepSize(l);
    setBackColor(l, rgb(back));
    setBorder(l);
    l->setFont(font);
    return l;
}

QPushButton* makeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                        const QFont& font)
{
    auto* b = new QPushButton(caption, parent);
    place(b, x, y, w, h);
    b->setFont(font);
    return b;
}

void keepSize(QWidget* w)
{
    w->setFixedSize(w->size());
}

void setTextIfChanged(QLabel* l, const QString& text)
{
    if (l && l->text() != text)
        l->setText(text);
}

} // namespace tr
