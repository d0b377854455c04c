// This file implements the logger's tick and its elapsed-seconds rule.
#include "store/SampleLogger.h"

#include <cmath>

#include "core/Numbers.h"

namespace tr {

double SampleLogger::secondsSinceLastRecord() const
{
    const QDateTime now = m_clock.now();
    const double d = dayCount(now.date()) - m_state.lastLogDate;
    const double t = timeOfDay(now.time()) - m_state.lastLogTime;
    double x = d + t;
    x = x * 24;
    x = x * 60;
    x = x * 60;
    return std::fabs(roundHalfEven(x));
}

bool SampleLogger::tick()
{
    if (secondsSinceLastRecord() < 1)
        return false;

    const QDateTime now = m_clock.now();
    m_state.lastLogTime = timeOfDay(now.time());
    m_state.lastLogDate = dayCount(now.date());

    // The readings of this moment; the store gives the record its slot.
    PendingRecord r;
    r.date = m_state.lastLogDate;
    r.time = m_state.lastLogTime;
    r.month = now.date().month();
    for (int k = 0; k < StoredReadings; ++k)
        r.values[size_t(k)] = m_state.readings[size_t(k)];
    m_sink.submit(r);
    if (m_handDriven)
        m_sink.settle();
    return true;
}

void SampleLogger::onCommitted(const StoreCommit&)
{
    // One flag for any number of records: the chart appends the newest
    // reading and reloads its window from the file every few samples.
    if (m_state.loggingEnabled)
        m_state.newSample = true;
}

} // namespace tr
