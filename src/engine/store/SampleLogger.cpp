// This file implements the logger's tick and its elapsed-seconds rule.
#include "store/SampleLogger.h"

#include <cmath>

#include <QThread>

#include "core/Numbers.h"

namespace tr {

double SampleLogger::secondsSinceLastRecord() const
{
    const QDateTime now = m_clock.now();
    const double d = dayCount(now.date()) - m_lastDate;
    const double t = timeOfDay(now.time()) - m_lastTime;
    double x = d + t;
    x = x * 24;
    x = x * 60;
    x = x * 60;
    return std::fabs(roundHalfEven(x));
}

int SampleLogger::msUntilDue() const
{
    if (secondsSinceLastRecord() >= 1)
        return 0;
    return 1000 - m_clock.now().time().msec();
}

QString SampleLogger::labelNow() const
{
    const int64_t at = m_state.readingsAt;
    if (at != 0 && steadyMs() - at <= m_state.freshMs)
        return {};
    if (at == 0 && !m_outage)
        return QLatin1String(outageKindKey(OutageKind::Waiting));
    // The link says it answers, but the measurements have not come in time.
    return QLatin1String(outageKindKey(m_outage.value_or(OutageKind::Timeout)));
}

bool SampleLogger::tick()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (secondsSinceLastRecord() < 1)
        return false;

    const QDateTime now = m_clock.now();
    m_lastTime = timeOfDay(now.time());
    m_lastDate = dayCount(now.date());

    // The readings of this moment; the store gives the record its slot.
    PendingRecord r;
    r.date = m_lastDate;
    r.time = m_lastTime;
    r.month = now.date().month();
    for (int k = 0; k < StoredReadings; ++k)
        r.values[size_t(k)] = m_state.readings[size_t(k)];
    r.link = labelNow();
    r.inputType = m_state.paramRegs[size_t(slotOf(HoldingRegister::InputType))];
    r.decimals = m_state.paramRegs[size_t(slotOf(HoldingRegister::DecimalPoint))];
    r.relays = m_state.relays;
    m_sink.submit(r);
    // Announced before a hand-driven tick settles, so that listeners hear of
    // the record before its commit, as they do when the store thread commits.
    emit sampleTaken(r);
    if (m_handDriven)
        m_sink.settle();
    return true;
}

} // namespace tr
