// This file declares the time of a record as the export writes and reads it:
// the local date and time to the second, with its UTC offset or without.
#pragma once

#include <optional>
#include <string>

#include <QDate>
#include <QString>
#include <QStringView>
#include <QTime>

namespace tr {

// Whole seconds since 1899-12-30T00:00:00 on the local wall clock, the count
// the file's day numbers and fractions of a day stand for. No zone or
// daylight-saving rule applies: a record taken at 02:30 is 02:30.
class RecordTime {
public:
    RecordTime() = default;
    RecordTime(const QDate& date, const QTime& time); // milliseconds are dropped

    // The time a stored w_date and w_time stand for, rounded to whole seconds;
    // nullopt when the values are not finite or fall outside the years 1..9999.
    static std::optional<RecordTime> fromStored(double date, double time);

    // "2026-12-21T10:00:00", or "2026-12-21" for its midnight; a space for
    // the T, minutes without seconds ("2026-12-21 10:00"), and an offset
    // ("+01:00", "-05:30") or "Z" after the time, which then names that
    // instant and gives its local time; nothing else.
    static std::optional<RecordTime> parse(QStringView text);

    qint64 seconds() const { return m_seconds; }
    QDate date() const;
    QTime time() const;

    // ISO 8601 without zone: 2026-12-22T14:30:05.
    void appendText(std::string& out) const;
    QString text() const;

    auto operator<=>(const RecordTime&) const = default;

private:
    explicit RecordTime(qint64 seconds) : m_seconds(seconds) {}
    qint64 m_seconds = 0; // seconds since 1899-12-30T00:00:00
};

// The record's local time with the UTC offset the system's time zone has at
// that wall-clock time: 2026-12-22T14:30:05+08:00 (+00:00 for UTC). The
// digits before the offset are RecordTime's text.
void appendTimeWithOffset(std::string& out, const RecordTime& when);
// The same with the offset in seconds east of UTC given.
void appendTimeWithOffset(std::string& out, const RecordTime& when, int offset);

// The offsets appendTimeWithOffset gives, found once for a stretch of
// wall-clock time between two of the time zone's transitions and reused for
// the records inside it (a day's margin is kept from each transition, where
// a wall-clock time may fall in a gap or an overlap). For a batch of
// records: a change of the system's zone is seen by the next one.
class LocalOffsets {
public:
    int at(const RecordTime& when);

private:
    qint64 m_from = 0, m_to = 0; // RecordTime seconds, [from, to), where m_offset holds
    int m_offset = 0;
};

} // namespace tr
