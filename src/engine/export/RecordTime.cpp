// This file implements the conversions of a record's time.
#include "export/RecordTime.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <QDateTime>
#include <QTimeZone>

#include "core/Numbers.h"

namespace tr {

namespace {

const qint64 FirstDay = DayZero.daysTo(QDate(1, 1, 1));     // written with four digits
const qint64 LastDay = DayZero.daysTo(QDate(9999, 12, 31)); // from here on

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void appendDigits(std::string& out, int value, int width)
{
    char buf[4];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(buf, size_t(width));
}

// Digits at text[at, at + n) as a number, or -1.
int digitsAt(QStringView text, qsizetype at, int n)
{
    int v = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

} // namespace

RecordTime::RecordTime(const QDate& date, const QTime& time)
    : m_seconds(DayZero.daysTo(date) * SecondsPerDay + time.msecsSinceStartOfDay() / 1000)
{
}

std::optional<RecordTime> RecordTime::fromStored(double date, double time)
{
    // Outside these bounds the sum below could not be a date of years 1..9999
    // anyway; inside them it is exact to far below a second.
    constexpr double Bound = 1e7;
    if (!std::isfinite(date) || !std::isfinite(time) || std::fabs(date) > Bound ||
        std::fabs(time) > Bound)
        return std::nullopt;
    // A time a hair off a whole second belongs to that second; one that rounds
    // up to 86400 seconds is the next midnight.
    const qint64 seconds = std::llround(date * SecondsPerDay + time * SecondsPerDay);
    const qint64 day = floorDiv(seconds, SecondsPerDay);
    if (day < FirstDay || day > LastDay)
        return std::nullopt;
    return RecordTime(seconds);
}

std::optional<RecordTime> RecordTime::parse(QStringView text)
{
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    const int y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    // QDate takes negative years, so a sign or a foreign digit must fail here.
    if (y < 0 || m < 0 || d < 0)
        return std::nullopt;
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    if (text.size() == 10)
        return RecordTime(date, QTime(0, 0));
    // The time of day: T or a space, hours and minutes, seconds if given.
    if ((text[10] != u'T' && text[10] != u' ') || text.size() < 16 || text[13] != u':')
        return std::nullopt;
    const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2);
    int sec = 0;
    qsizetype at = 16;
    if (text.size() > at && text[at] == u':') {
        if (text.size() < at + 3)
            return std::nullopt;
        sec = digitsAt(text, at + 1, 2);
        at += 3;
    }
    if (h < 0 || mi < 0 || sec < 0)
        return std::nullopt;
    const QTime time(h, mi, sec);
    if (!time.isValid())
        return std::nullopt;
    if (at == text.size())
        return RecordTime(date, time);
    // A zone: Z, or an offset +HH:MM or -HH:MM; the time is then taken as
    // that instant on the local clock.
    int offset = 0;
    if (text[at] == u'Z' && at + 1 == text.size()) {
        offset = 0;
    } else if ((text[at] == u'+' || text[at] == u'-') && text.size() == at + 6 &&
               text[at + 3] == u':') {
        const int oh = digitsAt(text, at + 1, 2), om = digitsAt(text, at + 4, 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 60 + om) * 60 * (text[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDateTime local = QDateTime(date, time, QTimeZone(offset)).toLocalTime();
    return RecordTime(local.date(), local.time());
}

QDate RecordTime::date() const
{
    return DayZero.addDays(floorDiv(m_seconds, SecondsPerDay));
}

QTime RecordTime::time() const
{
    const qint64 day = floorDiv(m_seconds, SecondsPerDay);
    return QTime(0, 0).addSecs(int(m_seconds - day * SecondsPerDay));
}

void RecordTime::appendText(std::string& out) const
{
    const qint64 day = floorDiv(m_seconds, SecondsPerDay);
    const QDate date = DayZero.addDays(day);
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    const int s = int(m_seconds - day * SecondsPerDay);
    if (y < 1 || y > 9999) { // only a time built from such a date, never a stored one
        out += date.toString(Qt::ISODate).toStdString();
        out += QTime(0, 0).addSecs(s).toString(QStringLiteral("'T'HH:mm:ss")).toStdString();
        return;
    }
    appendDigits(out, y, 4);
    out += '-';
    appendDigits(out, m, 2);
    out += '-';
    appendDigits(out, d, 2);
    out += 'T';
    appendDigits(out, s / 3600, 2);
    out += ':';
    appendDigits(out, s / 60 % 60, 2);
    out += ':';
    appendDigits(out, s % 60, 2);
}

QString RecordTime::text() const
{
    std::string s;
    appendText(s);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

void appendTimeWithOffset(std::string& out, const RecordTime& when)
{
    appendTimeWithOffset(out, when, QDateTime(when.date(), when.time()).offsetFromUtc());
}

int LocalOffsets::at(const RecordTime& when)
{
    const qint64 s = when.seconds();
    if (m_from <= s && s < m_to)
        return m_offset;
    const QDateTime local(when.date(), when.time());
    const int offset = local.offsetFromUtc();
    m_from = m_to = 0;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        return offset;
    const QDateTime utc = local.toUTC();
    if (zone.offsetFromUtc(utc) != offset)
        return offset; // the zone Qt reads disagrees with local time: no reuse
    constexpr qint64 Margin = 86400;
    constexpr qint64 Unbounded = std::numeric_limits<qint64>::max() / 2;
    // Wall-clock seconds of a UTC instant at this offset.
    const auto wall = [offset](const QDateTime& at) {
        const QDateTime w = at.toUTC().addSecs(offset);
        return RecordTime(w.date(), w.time()).seconds();
    };
    qint64 from = -Unbounded, to = Unbounded;
    if (zone.hasTransitions()) {
        const auto prev = zone.previousTransition(utc.addSecs(1));
        const auto next = zone.nextTransition(utc);
        if (prev.atUtc.isValid())
            from = wall(prev.atUtc) + Margin;
        if (next.atUtc.isValid())
            to = wall(next.atUtc) - Margin;
    } else if (zone.hasDaylightTime()) {
        return offset; // changes, but not said when
    }
    if (from <= s && s < to) {
        m_from = from;
        m_to = to;
        m_offset = offset;
    }
    return offset;
}

void appendTimeWithOffset(std::string& out, const RecordTime& when, int offset)
{
    when.appendText(out);
    const int minutes = (std::abs(offset) + 30) / 60;
    out += offset < 0 ? '-' : '+';
    appendDigits(out, minutes / 60 % 100, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
}

} // namespace tr
