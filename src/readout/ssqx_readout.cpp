// This file implements the main window's refresh tick (readings, parameter
// mirror, relays, Y-axis labels) and its one-second clock.
#include <QLabel>
#include <QTimer>

#include "Helpers.h"
#include "Program.h"
#include "Readout.h"
#include "ssqx.h"

namespace tr {

namespace {

constexpr uint32_t ClockBack = 0x80FF80;
constexpr uint32_t ValueBack = 0xFFC0FF;
constexpr uint32_t RelayClosed = 0xFFC0C0;
constexpr uint32_t RelayOpen = 0xC0FFFF;

void showRelay(QLabel* l, int32_t bit, const QString& closed, const QString& open)
{
    if (!l)
        return;
    l->setText(bit != 0 ? closed : open);
    setBackColor(l, rgb(bit != 0 ? RelayClosed : RelayOpen));
}

void setText(QLabel* l, const QString& text)
{
    if (l && l->text() != text)
        l->setText(text);
}

} // namespace

// The Y-axis label i (0 at the bottom) for a full scale.
int yAxisLabel(int16_t yScaleMax, int i)
{
    const float s = float(yScaleMax / 6.0);
    const float product = float((i + 1) * double(s));
    return int(roundHalfEven(double(product)));
}

void ssqx::Timer1_Timer()
{
    // 1. Normal colours, unless the ruler has painted its own.
    if (!isSet(RulerMode)) {
        for (int i : {9, 10})
            if (QLabel* l = Label2(i))
                setBackColor(l, rgb(ClockBack));
        for (int i = 0; i < 3; ++i)
            if (QLabel* l = D_3W(i))
                setBackColor(l, rgb(ValueBack));
    }
    // 2. Y-axis labels.
    for (int i = 0; i < 6; ++i)
        setText(Label5(i), QString::number(yAxisLabel(m_state.YScaleMax, i)));
    // 3. A stored record goes to the chart.
    if (isSet(m_state.NewSampleFlag))
        AppendLiveSample();
    // 4. Readings.
    for (int i = 0; i < 3; ++i)
        setText(D_3W(i), singleText(m_state.Readings[size_t(i)]));
    // 5. Parameters; the window has no fields for registers 11..13.
    for (int i = 0; i < ParamRegCount; ++i)
        setText(D_4W(i), QString::number(m_state.ParamRegs[size_t(i)]));
    // 6-7. Alarm relays.
    showRelay(D_2R(0), m_state.AlarmBits[0], QStringLiteral("报警1闭合"),
              QStringLiteral("报警1断开"));
    showRelay(D_2R(1), m_state.AlarmBits[1], QStringLiteral("报警2闭合"),
              QStringLiteral("报警2断开"));
    // 8. The hidden label keeps the zoom scale.
    setText(Label19, singleText(win.XScale));
}

void ssqx::Timer3_Timer()
{
    setText(D_3W(ModelSlot), QString::number(m_state.InputRegs[ModelSlot]));
    if (isSet(RulerMode))
        return;
    const QDateTime now = m_program.clock().now();
    setText(Label2(9), clockDateText(now.date()));
    setText(Label2(10), clockTimeText(now.time()));
}

} // namespace tr
