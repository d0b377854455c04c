// This file implements the chart's function buttons.
#include "ui/chart/ChartFunctionButtons.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>

#include "ui/chart/ChartLayout.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// Builds the column of seven function buttons beside the chart and relays their clicks as signals,
// without acting on them. The chart's owner does the work and reports back through
// showZoomLevel(), offerNewer(), offerOlder() and showRulerOn(), which set what can be pressed and
// what the ruler button says. Captions are marked with QT_TRANSLATE_NOOP where they are written
// and translated here when used, so both must name the same context.
QString text(const char* source)
{
    return QCoreApplication::translate(ChartTextContext, source);
}

// The buttons in the frame, top to bottom, in twips of the frame.
struct ButtonRow {
    const char* name;
    const char* caption;
    int y;
};
// The tops are 1125 apart (300, 1425, 2550 and so on); the last button ends at 7050 + 405 = 7455,
// inside the frame's height of 7695.
constexpr ButtonRow Buttons[7] = {
    {"zoomOutButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F1 缩小"), 300},
    {"zoomInButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F2 放大"), 1425},
    {"printButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F3 打印"), 2550},
    {"rulerButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F4 标尺"), 3675},
    {"selectButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F5 选择"), 4800},
    {"newerButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F6 左移"), 5925},
    {"olderButton", QT_TRANSLATE_NOOP("tr::ChartPanel", "F7 右移"), 7050},
};

} // namespace

ChartFunctionButtons::ChartFunctionButtons(QWidget* panel) : QObject(panel)
{
    m_frame = makeFrame(panel, text(QT_TRANSLATE_NOOP("tr::ChartPanel", "功能")), 13920,
                        2130 - ChartPanelTop, 1395, 7695);
    const QFont buttonFont = uiFont(10.5);
    // Same order as Buttons: entry i receives the button built from row i, so a row moved in one
    // list must move in the other, or captions and signals no longer match.
    QPushButton** buttons[7] = {&m_zoomOut, &m_zoomIn, &m_print, &m_ruler,
                                &m_select,  &m_newer,  &m_older};
    for (int i = 0; i < 7; ++i) {
        auto* b =
            makeButton(m_frame, text(Buttons[i].caption), 150, Buttons[i].y, 1095, 405, buttonFont);
        // The object name is neither translated nor changed with the caption, so the button can be
        // found by it in any language and ruler state.
        b->setObjectName(QString::fromLatin1(Buttons[i].name));
        *buttons[i] = b;
    }
    connect(m_zoomOut, &QPushButton::clicked, this, &ChartFunctionButtons::zoomOutClicked);
    connect(m_zoomIn, &QPushButton::clicked, this, &ChartFunctionButtons::zoomInClicked);
    connect(m_print, &QPushButton::clicked, this, &ChartFunctionButtons::printClicked);
    connect(m_ruler, &QPushButton::clicked, this, &ChartFunctionButtons::rulerClicked);
    connect(m_select, &QPushButton::clicked, this, &ChartFunctionButtons::selectClicked);
    connect(m_newer, &QPushButton::clicked, this, &ChartFunctionButtons::newerClicked);
    connect(m_older, &QPushButton::clicked, this, &ChartFunctionButtons::olderClicked);
}

// A lower level is a closer view. At 1 zooming in is disabled, at 4 zooming out is, and at 2 and 3
// both work. Until the first call both are enabled, Qt's default.
void ChartFunctionButtons::showZoomLevel(int level)
{
    m_zoomIn->setEnabled(level > 1);
    m_zoomOut->setEnabled(level < 4);
}

void ChartFunctionButtons::offerNewer(bool on)
{
    m_newer->setEnabled(on);
}

void ChartFunctionButtons::offerOlder(bool on)
{
    m_older->setEnabled(on);
}

// Changes the caption alone; whether the ruler is on is kept by the caller, and the button sends
// the same signal in both states.
void ChartFunctionButtons::showRulerOn(bool on)
{
    m_ruler->setText(on ? text(QT_TRANSLATE_NOOP("tr::ChartPanel", "F4 复原"))
                        : text(QT_TRANSLATE_NOOP("tr::ChartPanel", "F4 标尺")));
}

void ChartFunctionButtons::focusRulerButton()
{
    m_ruler->setFocus();
}

QWidget* ChartFunctionButtons::printButton() const
{
    return m_print;
}

} // namespace tr
