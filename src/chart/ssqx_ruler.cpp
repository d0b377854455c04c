// This file implements zoom in and out, the ruler mode and the cursor that
// reads the chart buffers back under the slider.
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "Helpers.h"
#include "PictureBox.h"
#include "ssqx.h"

namespace tr {

namespace {

// Zoom buttons change win.ZoomLevel and redraw from the buffers already loaded. Command5 toggles
// the ruler: switching it on enables the slider and stops the refresh timer, and switching it off
// restarts the timer and reloads the live window. While the ruler is on, hc_Change moves the
// overlay line and copies the buffer slot under it into the labels, panning first when the slider
// reaches a value just past either end.
constexpr uint32_t RulerOnColor = 0xFFFF00;
constexpr uint32_t FollowColor = 0xC000C0;
constexpr uint32_t RulerOffColor = 0x00FF00;
constexpr uint32_t ReadoutBack = 0xFFFF00;

} // namespace

void ssqx::setCursorLine(uint32_t color, double x1, double y1, double x2, double y2)
{
    PictureBox::OverlayLine l;
    l.color = color;
    l.width = 2;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    pt->setOverlayLine(l);
}

static void setSliderSteps(QSlider* hc, float xScale)
{
    // One key step should move about one slot, but a slider takes whole steps, so a fractional
    // scale is only approximated.
    if (const auto step = roundToInt32(double(xScale))) {
        hc->setSingleStep(*step);
        hc->setPageStep(*step);
    }
}

void ssqx::Command3_Click()
{
    pt->clear();
    DrawGrid();
    if (const auto z = roundToInt16(double(win.ZoomLevel) - 1))
        win.ZoomLevel = *z;
    // Switching each button off at its end keeps the level within 1 to 4 when it starts there.
    if (win.ZoomLevel <= 1)
        Command3->setEnabled(false);
    if (win.ZoomLevel < 4)
        Command4->setEnabled(true);
    // This must follow the level change and precede the next two calls, which use the new scale.
    ApplyZoom();
    setSliderSteps(hc, win.XScale);
    DrawCurves();
}

void ssqx::Command4_Click()
{
    pt->clear();
    DrawGrid();
    if (const auto z = roundToInt16(double(win.ZoomLevel) + 1))
        win.ZoomLevel = *z;
    if (win.ZoomLevel > 1)
        Command3->setEnabled(true);
    if (win.ZoomLevel >= 4)
        Command4->setEnabled(false);
    ApplyZoom();
    setSliderSteps(hc, win.XScale);
    DrawCurves();
}

void ssqx::Command5_Click()
{
    if (!isSet(RulerMode)) {
        hc->setValue(0);
        hc->setFocus(); // no effect while the slider is still disabled
        setCursorLine(RulerOnColor, 1, 0, 1, 330);
        hc->setEnabled(true);
        RulerMode = True;
        // A disabled widget cannot take focus, so it is requested again now that the slider is
        // enabled.
        hc->setFocus();
        setRefreshRunning(false);
        Command5->setText(QStringLiteral("F4 复原"));
        return;
    }
    hc->setValue(0);
    hc->setFocusPolicy(Qt::ClickFocus); // out of the tab order
    setCursorLine(RulerOffColor, 0, 0, 0, 330);
    RulerMode = False;
    hc->setEnabled(false);
    Command5->setFocus();
    Command5->setText(QStringLiteral("F4 标尺"));
    setRefreshRunning(true);
    // No samples were appended by the timer while the ruler was on, so the buffers are read
    // afresh.
    ResetToLiveEnd();
}

void ssqx::hc_Change(int v)
{
    // Panning comes before the readout so that the labels show values from the newly loaded
    // window.
    if (v == -1 && !isSet(win.PanLimit))
        PanOlder();
    if (v == 12001 && win.PanSteps > 0)
        PanNewer();
    setCursorLine(FollowColor, v, 0, v, 7500);

    const auto s = cursorSlot(win, v);
    // Outside the buffers the labels keep their last texts, though the line has already moved.
    if (!s)
        return;
    const size_t slot = size_t(*s);
    if (QLabel* l = Label2(9)) {
        l->setText(dateTimeText(chart.ChartDate[slot]));
        setBackColor(l, rgb(ReadoutBack));
    }
    if (QLabel* l = Label2(10)) {
        l->setText(dateTimeText(chart.ChartTime[slot]));
        setBackColor(l, rgb(ReadoutBack));
    }
    for (int k = 0; k < DrawnValues; ++k) {
        if (QLabel* l = D_3W(k)) {
            l->setText(singleText(chart.ChartValue[slot][size_t(k)]));
            setBackColor(l, rgb(ReadoutBack));
        }
    }
}

} // namespace tr
