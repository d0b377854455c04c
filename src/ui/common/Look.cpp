// This file implements the look helpers that the window builders share.
#include "ui/common/Look.h"

#include <cmath>

#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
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
    w->setGeometry(px(x), px(y), px(width), px(height));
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
    setTextColor(l, rgb(color));
    return l;
}

QGroupBox* makeFrame(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                     std::optional<uint32_t> captionColor)
{
    auto* f = new QGroupBox(caption, parent);
    place(f, x, y, w, h);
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

void setTextIfChanged(QLabel* l, const QString& text)
{
    if (l && l->text() != text)
        l->setText(text);
}

} // namespace tr
