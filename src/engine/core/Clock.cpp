// This file implements the production clock and its kept UTC offset.
#include "core/Clock.h"

namespace tr {

int UtcOffsetCache::systemOffset(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc();
}

int UtcOffsetCache::offsetAt(qint64 utcMs)
{
    const std::lock_guard lock(m_mutex);
    if (!m_valid || utcMs < m_from || utcMs >= m_from + ValidMs) {
        m_offset = m_lookup(utcMs);
        // The quarter hour that utcMs lies in (floor, also before 1970).
        m_from = utcMs - ((utcMs % ValidMs) + ValidMs) % ValidMs;
        m_valid = true;
    }
    return m_offset;
}

QDateTime SystemClock::now() const
{
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, m_offsets.offsetAt(utcMs));
}

} // namespace tr
