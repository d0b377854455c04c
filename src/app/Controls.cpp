// This file implements the look helpers that the window builders share.
#include "Controls.h"

#include <cmath>

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "Helpers.h"

namespace tr {

// A point is 1/72 inch, so 9 points become 9 * 96 / 72 = 12 pixels; fractions are rounded to the
// nearest pixel.
QFont uiFont(double points, bool bold, bool italic, const QString& family)
{
    QFont f(family);
    f.setPixelSize(int(std::lround(points * 96.0 / 72.0)));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

void place(QWidget* w, int x, int y, int width, int height)
{
    w->setGeometry(px(x), px(y), px(width), px(height));
}

// Sets three roles because labels draw with WindowText, text boxes with Text and buttons with
// ButtonText.
void setTextColor(QWidget* w, QColor c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

void setBackColor(QWidget* w, QColor c)
{
    // Skips the palette change, and the repaint it causes, when the colour is already shown.
    if (w->autoFillBackground() && w->palette().color(QPalette::Window) == c)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
    // Without this a plain label would not paint its Window colour.
    w->setAutoFillBackground(true);
}

// Leaves Base alone, since child widgets inherit the palette and text boxes fill themselves with
// Base.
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

} // namespace tr
