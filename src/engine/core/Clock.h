// This file declares the clock that the windows read the local date and time from.
#pragma once

#include <mutex>

#include <QDateTime>

namespace tr {

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0; // local date and time
    // Whether the clock's seconds pass with real time, so that a timer can
    // wait for the next one; a clock that is set by hand can jump at any
    // moment and must be looked at again and again.
    virtual bool runsInRealTime() const { return false; }
};

// The local time zone's offset from UTC, looked up once and kept for the
// quarter hour of UTC it was looked up in. Every zone's offsets are whole
// quarter hours and its changes fall on local whole or half hours, so they
// fall on UTC quarter hours too: the kept offset holds until the next one.
// A new zone file or TZ is taken at the next quarter hour. Looking the
// offset up costs a stat of /etc/localtime (glibc's tzset), which a caller
// that asks for the time every second or more often should not pay each time.
class UtcOffsetCache {
public:
    static constexpr qint64 ValidMs = 15 * 60 * 1000;
    using Lookup = int (*)(qint64 utcMs); // seconds ahead of UTC at that moment

    // The offset of the system's local time zone.
    static int systemOffset(qint64 utcMs);

    explicit UtcOffsetCache(Lookup lookup = &systemOffset) : m_lookup(lookup) {}

    // The offset at utcMs: the kept one while utcMs lies in its quarter hour
    // (a clock set back or forward leaves it and looks the offset up again).
    int offsetAt(qint64 utcMs);

private:
    Lookup m_lookup;
    std::mutex m_mutex; // guards the fields below; now() is called from several threads
    qint64 m_from = 0;  // the kept offset holds for [m_from, m_from + ValidMs)
    int m_offset = 0;
    bool m_valid = false;
};

// The system's wall clock in local time. The result carries its offset from
// UTC (Qt::OffsetFromUTC), so its date, time and arithmetic need no further
// look-ups of the time zone.
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    bool runsInRealTime() const override { return true; }

private:
    mutable UtcOffsetCache m_offsets;
};

// A clock that stands still until it is set or advanced; for tests and screenshots.
class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t = QDateTime(QDate(2026, 12, 22), QTime(12, 0, 0)))
        : m_now(std::move(t))
    {
    }
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace tr
