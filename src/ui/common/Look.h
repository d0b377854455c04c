// This file declares the look helpers of the windows: fonts, places in twips, colours.
#pragma once

#include <cstdint>

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace tr {

// Twips to pixels at 96 dpi: 15 twips per pixel.
constexpr int TwipsPerPixel = 15;
// The main window's client area, in twips (1024 × 761 px); the overview of
// a line takes the same.
constexpr int ClientWidth = 15360;
constexpr int ClientHeight = 11415;
int px(int twips);

// Font "宋体" (or another family) at a point size, in pixels at 96 dpi so that
// the layout does not depend on the screen's reported resolution.
QFont uiFont(double points, bool bold = false, bool italic = false,
             const QString& family = QStringLiteral("宋体"));

// Gives "宋体" the fonts that draw it here, before any widget is built: Noto
// Serif CJK SC for the Chinese interface; for the English one Liberation Serif
// first, whose shorter line fits Latin letters with descenders into the low
// label boxes of the design, with the CJK font behind it for Chinese names.
void substituteUiFont(bool english);

// Places a widget at a place and size given in twips.
void place(QWidget* w, int x, int y, int width, int height);
// Fixes a widget's size at the size of its place, so that a new text asks
// its parent for no new layout (the windows place their controls, no
// layout does); place() moves it on with a new fixed size.
void keepSize(QWidget* w);
// A frame's repaints that lie wholly inside it, away from its border and
// caption, draw nothing of the frame itself.
void skipInsidePaints(QGroupBox* frame);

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

// The link field's colours: text and background while the meter answers or
// the link is closed, and while it is in trouble. Every view of a link's
// state uses them.
constexpr uint32_t LinkOkText = 0x006000;
constexpr uint32_t LinkOkBack = 0xD8FFD8;
constexpr uint32_t LinkTroubleText = 0xC00000;
constexpr uint32_t LinkTroubleBack = 0xFFE0E0;
// An alarm relay's field: closed, open; values that are not current are grey.
constexpr uint32_t RelayClosedBack = 0xFFC0C0;
constexpr uint32_t RelayOpenBack = 0xC0FFFF;
constexpr uint32_t StaleText = 0x909090;

// Builders of the common controls, placed in twips.
QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h,
                  uint32_t color = 0x000000);
QGroupBox* makeFrame(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                     std::optional<uint32_t> captionColor = std::nullopt);
// A bordered field that shows a value on a coloured background.
QLabel* makeValueLabel(QWidget* parent, int x, int y, int w, int h, uint32_t back,
                       const QFont& font);
QPushButton* makeButton(QWidget* parent, const QString& caption, int x, int y, int w, int h,
                        const QFont& font);
// Sets a label's text only when it changes, to spare the repaint.
void setTextIfChanged(QLabel* l, const QString& text);

} // namespace tr
