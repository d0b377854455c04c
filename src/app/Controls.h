// This file defines the fixed-index control family and the look helpers of the windows.
#pragma once

#include <array>
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;
class QLabel;

namespace tr {

// A family of like controls addressed by index. An index the window does not
// have gives nullptr, so a step that addresses a missing element is skipped.
template <class T, int N> class ControlArray {
public:
    T* operator()(int i) const { return i >= 0 && i < N ? m_items[size_t(i)] : nullptr; }
    void set(int i, T* w) { m_items[size_t(i)] = w; }

private:
    std::array<T*, N> m_items{};
};

// Font "宋体" (or another family) at a point size, in pixels at 96 dpi so that
// the layout does not depend on the screen's reported resolution.
QFont uiFont(double points, bool bold = false, bool italic = false,
             const QString& family = QStringLiteral("宋体"));

// Places a widget at a place and size given in twips.
void place(QWidget* w, int x, int y, int width, int height);

// Label looks: text colour, background colour (or none), single-line border.
void setTextColor(QWidget* w, QColor c);
void setBackColor(QWidget* w, QColor c);
// A window's own background, which its text boxes do not inherit.
void setWindowColor(QWidget* w, QColor c);
QColor backColor(const QWidget* w);
void setBorder(QLabel* l);

inline QColor rgb(uint32_t v)
{
    return QColor::fromRgb(v);
}

} // namespace tr
