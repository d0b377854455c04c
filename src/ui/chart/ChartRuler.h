// This file declares the chart's ruler: the slider above the chart and the
// cursor line over it. While the ruler is on the slider is usable and the
// cursor follows it; its value is the cursor's X in the chart's units, and
// the values just outside the chart (-1, 12001) ask for a pan.
#pragma once

#include <cstdint>

#include <QObject>

class QSlider;
class QWidget;

namespace tr {

class ChartView;

class ChartRuler : public QObject {
    Q_OBJECT
public:
    static constexpr int OlderEnd = -1;    // the slider's low end: a step back
    static constexpr int NewerEnd = 12001; // its high end: a step forward

    // Builds the slider on panel, the chart panel; the cursor lies over view.
    ChartRuler(QWidget* panel, ChartView& view);

    bool isOn() const { return m_on; }
    // On: the slider at 0, usable and focused, a yellow cursor at the left.
    void turnOn();
    // Off: the slider at 0 (the cursor follows it there first), out of the
    // tab order and disabled, a short green cursor at the left.
    void turnOff();
    // The state of a fresh start: off, at 0, out of the tab order.
    void reset();
    void disable();
    // One slider step is one slot at xScale units per slot.
    void setSlotWidth(float xScale);
    // The slider and cursor at v; the cursor moves also when the slider
    // already stands there.
    void put(int v);
    // Draws the cursor at v, in the colour of a cursor that follows the slider.
    void drawCursorAt(int v);

signals:
    // The slider moved to v, by the operator or by the program.
    void moved(int v);

private:
    void setCursorLine(uint32_t color, double x1, double y1, double x2, double y2);

    ChartView& m_view;
    QSlider* m_slider = nullptr;
    bool m_on = false;
};

} // namespace tr
