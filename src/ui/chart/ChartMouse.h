// This file declares the chart's mouse handling: an event filter on the
// chart view that turns a click into the ruler's cursor, the wheel into the
// zoom steps and a drag with the left button into pan steps.
#pragma once

#include <QObject>
#include <QPointF>

class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace tr {

class ChartPanel;

class ChartMouse : public QObject {
    Q_OBJECT
public:
    // A press that moves less than this many pixels is a click.
    static constexpr int ClickSlopPx = 4;
    // One wheel notch.
    static constexpr int NotchDelta = 120;
    // Records per pan step, as F6 and F7 move.
    static constexpr int RecordsPerPanStep = 60;

    // Watches view, the chart panel's drawing surface.
    ChartMouse(ChartPanel& panel, QWidget* view);

    // The width of one pan step on the view at the current zoom, in pixels.
    double panStepPx() const;
    // The slider value under x, a pixel column of the view: the chart's own
    // scale, clamped to 0..12000.
    int sliderValueAt(double x) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void press(const QMouseEvent& e);
    void move(const QMouseEvent& e);
    void release(const QMouseEvent& e);
    void wheel(const QWheelEvent& e);
    void endDrag();

    ChartPanel& m_panel;
    QWidget* m_view;
    bool m_pressed = false;  // the left button went down on the view
    bool m_dragging = false; // it has moved past the click slop since
    QPointF m_pressPos;
    int m_stepsDone = 0; // pan steps taken (or refused) in this drag; > 0 older
    int m_wheelRest = 0; // wheel delta not yet a whole notch
};

} // namespace tr
