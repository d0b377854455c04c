// This file implements the clock panel.
#include "ui/readout/ClockPanel.h"

#include <QLabel>
#include <QTimer>

#include "core/Numbers.h"
#include "ui/common/Look.h"

namespace tr {

namespace {

constexpr uint32_t ClockBack = 0x80FF80;
constexpr uint32_t ReadoutBack = 0xFFFF00;
constexpr int Left = 12750; // the panel's place in the window, in twips

} // namespace

// Both references are kept and read again on each tick, so the state and the clock must outlive
// the panel.
ClockPanel::ClockPanel(const MeterState& state, const Clock& clock, QWidget* parent)
    : QWidget(parent), m_state(state), m_clock(clock)
{
    place(this, Left, 0, ClientWidth - Left, 675);
    const QFont clockFont = uiFont(10.5, true, true, QStringLiteral("Arial"));
    auto field = [&](const char* name, const char* text, int x, int w) {
        // The x values are given in window coordinates, while a child is placed within the panel:
        // 14010 - 12750 = 1260 for the time field.
        auto* l = makeValueLabel(this, x - Left, 30, w, 285, ClockBack, clockFont);
        l->setObjectName(QString::fromLatin1(name));
        l->setText(QString::fromUtf8(text));
        setTextColor(l, rgb(0xFF0000));
        l->setAlignment(Qt::AlignCenter);
        return l;
    };
    // These texts only fill the fields until the first tick or record replaces them.
    m_date = field("dateField", "2001-03-12", 12750, 1245);
    m_time = field("timeField", "18：42：00", 14010, 1305);
    makeLabel(this, tr("型号"), 13890 - Left, 420, 465, 195);
    m_model = makeValueLabel(this, 14400 - Left, 390, 750, 285, 0xFFC0FF, uiFont(9, false, true));
    m_model->setObjectName(QStringLiteral("modelField"));

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("clockTimer"));
    m_timer->setInterval(IntervalMs);
    connect(m_timer, &QTimer::timeout, this, &ClockPanel::onClockTick);
}

void ClockPanel::start()
{
    // The first tick comes one interval after this call, not at once.
    m_timer->start();
}

void ClockPanel::onClockTick()
{
    // The model is refreshed before the held test, so it follows the meter even while the ruler
    // holds the date and time.
    setTextIfChanged(m_model, QString::number(m_state.modelCode));
    if (m_held)
        return;
    // Read once for both fields: two readings around midnight could pair the old date with the new
    // time.
    const QDateTime now = m_clock.now();
    setTextIfChanged(m_date, clockDateText(now.date()));
    setTextIfChanged(m_time, clockTimeText(now.time()));
}

void ClockPanel::showRecordTime(double date, double time)
{
    // Unless the panel is held, the next tick replaces these texts with the clock's.
    m_date->setText(dateTimeText(date));
    m_time->setText(dateTimeText(time));
}

void ClockPanel::showCursorTime(double date, double time)
{
    showRecordTime(date, time);
    // The colour stays until resetColours() is called; neither a tick nor setHeld(false) takes it
    // back.
    setBackColor(m_date, rgb(ReadoutBack));
    setBackColor(m_time, rgb(ReadoutBack));
}

void ClockPanel::resetColours()
{
    setBackColor(m_date, rgb(ClockBack));
    setBackColor(m_time, rgb(ClockBack));
}

} // namespace tr
