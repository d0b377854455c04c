// This file implements the chart panel's zoom, the ruler mode and the cursor
// that reads the chart buffers back under the slider.
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "core/Numbers.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"

namespace tr {

namespace {

constexpr uint32_t RulerOnColor = 0xFFFF00;
constexpr uint32_t FollowColor = 0xC000C0;
constexpr uint32_t RulerOffColor = 0x00FF00;

} // namespace

void ChartPanel::setCursorLine(uint32_t color, double x1, double y1, double x2, double y2)
{
    ChartView::OverlayLine l;
    l.color = color;
    l.width = 2;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    m_view->setOverlayLine(l);
}

// One slider step is one slot at the zoom level.
void ChartPanel::setSliderSteps()
{
    if (const auto step = roundToInt32(double(m_navigator.window().xScale))) {
        m_slider->setSingleStep(*step);
        m_slider->setPageStep(*step);
    }
}

void ChartPanel::zoomIn()
{
    m_view->clear();
    drawGrid();
    m_navigator.zoomIn();
    m_olderButton->setEnabled(!m_navigator.window().panLimit);
    const int level = m_navigator.window().zoomLevel;
    if (level <= 1)
        m_zoomInButton->setEnabled(false);
    if (level < 4)
        m_zoomOutButton->setEnabled(true);
    setSliderSteps();
    drawCurves();
    emit settingsChanged();
}

void ChartPanel::zoomOut()
{
    m_view->clear();
    drawGrid();
    m_navigator.zoomOut();
    m_olderButton->setEnabled(!m_navigator.window().panLimit);
    const int level = m_navigator.window().zoomLevel;
    if (level > 1)
        m_zoomInButton->setEnabled(true);
    if (level >= 4)
        m_zoomOutButton->setEnabled(false);
    setSliderSteps();
    drawCurves();
    emit settingsChanged();
}

void ChartPanel::toggleRuler()
{
    if (!m_rulerOn) {
        m_slider->setValue(0);
        m_slider->setFocus(); // no effect while the slider is still disabled
        setCursorLine(RulerOnColor, 1, 0, 1, 330);
        m_slider->setEnabled(true);
        m_rulerOn = true;
        emit rulerToggled(true);
        m_slider->setFocus();
        setRefreshRunning(false);
        m_rulerButton->setText(tr("F4 复原"));
        return;
    }
    m_slider->setValue(0);
    m_slider->setFocusPolicy(Qt::ClickFocus); // out of the tab order
    setCursorLine(RulerOffColor, 0, 0, 0, 330);
    m_rulerOn = false;
    emit rulerToggled(false);
    m_slider->setEnabled(false);
    m_rulerButton->setFocus();
    m_rulerButton->setText(tr("F4 标尺"));
    // Back to the live end, also from a window moved back in ruler mode.
    m_navigator.returnToLive();
    showLiveButtons();
    redraw();
}

void ChartPanel::moveCursor(int v)
{
    const ChartWindow& w = m_navigator.window();
    if (v == -1 && !w.panLimit)
        panOlder();
    if (v == 12001 && w.panSteps > 0)
        panNewer();
    setCursorLine(FollowColor, v, 0, v, 7500);

    const auto s = cursorSlot(w, v);
    if (!s)
        return;
    const ChartBuffers& b = m_navigator.buffers();
    const size_t slot = size_t(*s);
    emit cursorRecord(b.dates[slot], b.times[slot], b.values[slot]);
}

void ChartPanel::putCursor(int v)
{
    if (!m_rulerOn)
        toggleRuler();
    // The readout follows also when the slider already stands at v.
    if (m_slider->value() == v)
        moveCursor(v);
    else
        m_slider->setValue(v);
}

} // namespace tr
