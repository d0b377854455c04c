// This file implements the chart's ruler: its slider and cursor line.
#include "ui/chart/ChartRuler.h"

#include <QSlider>

#include "core/Numbers.h"
#include "ui/chart/ChartLayout.h"
#include "ui/chart/ChartView.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

// Pairs a slider with the view's overlay line to make one ruler. Each change of the slider's value
// goes out as moved(v), and the cursor follows only when a listener calls drawCursorAt. turnOn and
// turnOff set the value first and draw their own line after it, so theirs replaces one drawn by a
// directly connected listener.
constexpr uint32_t RulerOnColor = 0xFFFF00;
constexpr uint32_t FollowColor = 0xC000C0;
constexpr uint32_t RulerOffColor = 0x00FF00;

} // namespace

ChartRuler::ChartRuler(QWidget* panel, ChartView& view) : QObject(panel), m_view(view)
{
    m_slider = new QSlider(Qt::Horizontal, panel);
    m_slider->setObjectName(QStringLiteral("rulerSlider"));
    place(m_slider, 1500, 2010 - ChartPanelTop, 12255, 285);
    // The range reaches one unit past 0..12000 at both sides, so either end value can be told from
    // a cursor position on the chart.
    m_slider->setRange(OlderEnd, NewerEnd);
    m_slider->setSingleStep(50);
    m_slider->setPageStep(50);
    m_slider->setTracking(true);
    connect(m_slider, &QSlider::valueChanged, this, &ChartRuler::moved);
}

void ChartRuler::setCursorLine(uint32_t color, double x1, double y1, double x2, double y2)
{
    ChartView::OverlayLine l;
    l.color = color;
    l.width = 2;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    m_view.setOverlayLine(l);
}

void ChartRuler::turnOn()
{
    m_slider->setValue(0);
    m_slider->setFocus(); // no effect while the slider is still disabled
    setCursorLine(RulerOnColor, 1, 0, 1, 330);
    m_slider->setEnabled(true);
    m_on = true;
    m_slider->setFocus();
}

void ChartRuler::turnOff()
{
    m_slider->setValue(0);
    m_slider->setFocusPolicy(Qt::ClickFocus); // out of the tab order
    setCursorLine(RulerOffColor, 0, 0, 0, 330);
    // Cleared after setValue(0), so a direct listener to moved still finds isOn() true while the
    // slider returns.
    m_on = false;
    m_slider->setEnabled(false);
}

void ChartRuler::reset()
{
    m_on = false;
    m_slider->setFocusPolicy(Qt::ClickFocus);
    m_slider->setValue(0);
}

void ChartRuler::disable()
{
    m_slider->setEnabled(false);
}

void ChartRuler::setSlotWidth(float xScale)
{
    // When the rounding gives no value, the previous steps stay.
    if (const auto step = roundToInt32(double(xScale))) {
        m_slider->setSingleStep(*step);
        m_slider->setPageStep(*step);
    }
}

void ChartRuler::put(int v)
{
    // QSlider sends valueChanged only for a new value, so put(0) on a slider already at 0 must
    // emit moved itself.
    if (m_slider->value() == v)
        emit moved(v);
    else
        m_slider->setValue(v);
}

void ChartRuler::drawCursorAt(int v)
{
    setCursorLine(FollowColor, v, 0, v, 7500);
}

} // namespace tr
