// This file implements the chart's mouse handling.
#include "ui/chart/ChartMouse.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "chart/ChartDrawing.h"

#include "ui/chart/ChartPanel.h"

namespace tr {

ChartMouse::ChartMouse(ChartPanel& panel, QWidget* view)
    : QObject(view), m_panel(panel), m_view(view)
{
    view->installEventFilter(this);
}

double ChartMouse::panStepPx() const
{
    const double unitsPerStep = RecordsPerPanStep * double(m_panel.navigator().window().xScale);
    return unitsPerStep * m_view->width() / ChartW;
}

int ChartMouse::sliderValueAt(double x) const
{
    if (m_view->width() <= 0)
        return 0;
    const double units = x * ChartW / m_view->width();
    return int(std::clamp(std::lround(units), 0L, 12000L));
}

bool ChartMouse::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != m_view)
        return false;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // a quick second click is a click as well
        press(*static_cast<QMouseEvent*>(e));
        return true;
    case QEvent::MouseMove: move(*static_cast<QMouseEvent*>(e)); return true;
    case QEvent::MouseButtonRelease: release(*static_cast<QMouseEvent*>(e)); return true;
    case QEvent::Wheel: wheel(*static_cast<QWheelEvent*>(e)); return true;
    case QEvent::Hide: endDrag(); return false;
    default: return false;
    }
}

void ChartMouse::press(const QMouseEvent& e)
{
    if (e.button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressPos = e.position();
    m_stepsDone = 0;
}

void ChartMouse::move(const QMouseEvent& e)
{
    if (!m_pressed || !(e.buttons() & Qt::LeftButton))
        return;
    const double dx = e.position().x() - m_pressPos.x();
    if (!m_dragging) {
        if ((e.position() - m_pressPos).manhattanLength() < ClickSlopPx)
            return;
        m_dragging = true;
        m_view->setCursor(Qt::ClosedHandCursor);
    }
    const double step = panStepPx();
    if (step <= 0)
        return;
    // To the right is back in time, as F7; to the left forward, as F6. A step
    // the window cannot take is used up all the same, so that the chart
    // follows the hand again from where it stopped.
    const int wanted = int(std::trunc(dx / step));
    while (m_stepsDone < wanted) {
        ++m_stepsDone;
        if (!m_panel.navigator().window().panLimit)
            m_panel.panOlder();
    }
    while (m_stepsDone > wanted) {
        --m_stepsDone;
        if (m_panel.navigator().window().panSteps > 0)
            m_panel.panNewer();
    }
}

void ChartMouse::release(const QMouseEvent& e)
{
    if (e.button() != Qt::LeftButton || !m_pressed)
        return;
    const bool wasDrag = m_dragging;
    endDrag();
    if (!wasDrag)
        m_panel.putCursor(sliderValueAt(e.position().x()));
}

void ChartMouse::endDrag()
{
    if (m_dragging)
        m_view->unsetCursor();
    m_pressed = false;
    m_dragging = false;
}

void ChartMouse::wheel(const QWheelEvent& e)
{
    const int dy = e.angleDelta().y();
    // A turn the other way drops what was left of the last direction.
    if ((dy > 0 && m_wheelRest < 0) || (dy < 0 && m_wheelRest > 0))
        m_wheelRest = 0;
    m_wheelRest += dy;
    // Away from the user zooms in, as F2; towards zooms out, as F1.
    while (m_wheelRest >= NotchDelta) {
        m_wheelRest -= NotchDelta;
        if (m_panel.navigator().window().zoomLevel > 1)
            m_panel.zoomIn();
    }
    while (m_wheelRest <= -NotchDelta) {
        m_wheelRest += NotchDelta;
        if (m_panel.navigator().window().zoomLevel < 4)
            m_panel.zoomOut();
    }
}

} // namespace tr
