// This file implements the logger's store cycle and its elapsed-seconds rule.
#include "SampleLogger.h"

#include <cmath>

#include "Numbers.h"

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
    if (const auto p = m_db.readPosition())
        position = *p;
    // A position beyond the ring, or one that no slot can follow, starts the ring over.
    if (position >= RingSlots || position < 0)
        position = 0;
    if (secondsSinceLastRecord() < 1)
        return false;
    ++position;

    const QDateTime now = m_clock.now();
    m_state.lastLogTime = timeOfDay(now.time());
    m_state.lastLogDate = dayCount(now.date());

    StoredRecord r;
    r.slot = position;
    r.date = m_state.lastLogDate;
    r.time = m_state.lastLogTime;
    for (int k = 0; k < StoredReadings; ++k)
        r.values[size_t(k)] = m_state.readings[size_t(k)];
    if (m_db.store(r, now.date().month()))
        lastCommitted = position;

    if (m_state.loggingEnabled)
        m_state.newSample = true;
    return true;
}

} // namespace tr
