// This file implements the logger's store cycle and its elapsed-seconds rule.
#include "SampleLogger.h"

#include <cmath>

#include "Helpers.h"

namespace tr {

double SampleLogger::okitime() const
{
    const QDateTime now = m_clock.now();
    const double d = dayCount(now.date()) - m_state.LastLogDate;
    const double t = timeOfDay(now.time()) - m_state.LastLogTime;
    double x = d + t;
    x = x * 24;
    x = x * 60;
    x = x * 60;
    return std::fabs(roundHalfEven(x));
}

bool SampleLogger::tick()
{
    if (const auto p = m_db.readPosition())
        LogPos = *p;
    // A position beyond the ring, or one that no slot can follow, starts the ring over.
    if (LogPos >= RingSlots || LogPos < 0)
        LogPos = 0;
    if (okitime() < 1)
        return false;
    ++LogPos;

    const QDateTime now = m_clock.now();
    m_state.LastLogTime = timeOfDay(now.time());
    m_state.LastLogDate = dayCount(now.date());

    StoredRecord r;
    r.slot = LogPos;
    r.date = m_state.LastLogDate;
    r.time = m_state.LastLogTime;
    for (int k = 0; k < RecordReadings; ++k)
        r.values[size_t(k)] = m_state.Readings[size_t(k)];
    if (m_db.store(r, now.date().month()))
        lastCommitted = LogPos;

    if (isSet(m_state.LoggingEnabled))
        m_state.NewSampleFlag = True;
    return true;
}

} // namespace tr
