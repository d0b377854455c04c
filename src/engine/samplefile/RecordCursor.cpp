// This file implements the record cursor.
#include "samplefile/RecordCursor.h"

namespace tr {

// Turns each kind of read into one or two prepared statements whose rows are all decoded into the
// same record. The constructor prepares the SQL once; a start method binds it through begin(),
// next() steps and decodes one row at a time, and finish() resets the statement. Where a kind has
// two statements, m_active remembers which one the current read uses, so a start has to come
// before next().
RecordCursor::RecordCursor(Connection& c, const PvColumns& pv, Kind kind) : m_kind(kind)
{
    const QString &id = pv.id, &date = pv.date, &time = pv.time;
    switch (kind) {
    case Kind::Slot:
        m_stmts[0] = c.prepare(QStringLiteral("SELECT * FROM pv_data WHERE %1 = ?1").arg(id));
        break;
    case Kind::SlotWindow:
        m_stmts[0] = c.prepare(
            QStringLiteral("SELECT * FROM pv_data WHERE %1 BETWEEN ?1 AND ?2 ORDER BY %2, %3")
                .arg(id, date, time));
        // The rows outside end+1..start, written so that the index serves both ends.
        if (m_stmts[0].isValid())
            m_stmts[1] = c.prepare(
                QStringLiteral("SELECT * FROM pv_data WHERE %1 <= ?1 OR %1 >= ?2 ORDER BY %2, %3")
                    .arg(id, date, time));
        // isValid() looks at the first statement alone, so a failed second one clears the first to
        // make the whole cursor invalid.
        if (!m_stmts[1].isValid())
            m_stmts[0] = Statement();
        break;
    case Kind::TimeRange:
        // A bound left NULL switches its test off. With a bound set, a row without date or time
        // drops out, because its sum is NULL; with neither set it is returned too.
        m_stmts[0] = c.prepare(QStringLiteral("SELECT * FROM pv_data WHERE (?1 IS NULL OR %2 + %3 "
                                              ">= ?1) AND (?2 IS NULL OR %2 + %3 <= ?2) "
                                              "ORDER BY %2, %3, %1")
                                   .arg(id, date, time));
        break;
    case Kind::AfterKey: {
        const QString order = QStringLiteral("%1, %2, %3").arg(date, time, id);
        m_stmts[0] = c.prepare(
            QStringLiteral("SELECT * FROM pv_data WHERE (%1) > (?1, ?2, ?3) ORDER BY %1 LIMIT ?4")
                .arg(order));
        // Without a key nothing is compared, and SQLite sorts nulls first, so they are filtered
        // out here. The limit stays ?4 so that startAfter() binds it alike for both statements.
        if (m_stmts[0].isValid())
            m_stmts[1] = c.prepare(QStringLiteral("SELECT * FROM pv_data WHERE %1 IS NOT NULL AND "
                                                  "%2 IS NOT NULL ORDER BY %3 LIMIT ?4")
                                       .arg(date, time, order));
        if (!m_stmts[1].isValid())
            m_stmts[0] = Statement();
        break;
    }
    case Kind::SlotRange:
        m_stmts[0] = c.prepare(
            QStringLiteral("SELECT * FROM pv_data WHERE %1 BETWEEN ?1 AND ?2 ORDER BY %1").arg(id));
        break;
    case Kind::Keys:
        m_stmts[0] =
            c.prepare(QStringLiteral("SELECT %1, %2, %3 FROM pv_data").arg(id, date, time));
        break;
    }
}

Statement& RecordCursor::begin(int variant)
{
    // Has to run before m_active changes: it resets the statement of the previous read, which may
    // be the other variant.
    finish();
    m_active = variant;
    m_failed = false;
    return m_stmts[variant];
}

void RecordCursor::startSlot(int32_t slot)
{
    Q_ASSERT(m_kind == Kind::Slot);
    begin(0).bind(1, slot);
}

void RecordCursor::startWindow(int32_t end, int32_t len)
{
    Q_ASSERT(m_kind == Kind::SlotWindow);
    // Unwrapped: slots start+1..end. Wrapped: every slot but end+1..start.
    const int32_t start = end >= len ? end - len : end - len + RingSlots;
    if (end >= len) {
        Statement& s = begin(0);
        s.bind(1, start + 1);
        s.bind(2, end);
    } else {
        // With end 3 and len 10, start is RingSlots - 7: slots 1..3 and RingSlots-6..RingSlots, 3
        // + 7 = 10 in all.
        Statement& s = begin(1);
        s.bind(1, end);
        s.bind(2, start + 1);
    }
}

void RecordCursor::startRange(std::optional<double> from, std::optional<double> to)
{
    Q_ASSERT(m_kind == Kind::TimeRange);
    Statement& s = begin(0);
    from ? s.bind(1, *from) : s.bindNull(1);
    to ? s.bind(2, *to) : s.bindNull(2);
}

void RecordCursor::startAfter(const std::optional<RecordKey>& after, int limit)
{
    Q_ASSERT(m_kind == Kind::AfterKey);
    Statement& s = begin(after ? 0 : 1);
    if (after) {
        s.bind(1, after->date);
        s.bind(2, after->time);
        s.bind(3, after->slot);
    }
    s.bind(4, limit);
}

void RecordCursor::startSlots(int64_t first, int64_t last)
{
    Q_ASSERT(m_kind == Kind::SlotRange);
    Statement& s = begin(0);
    s.bind(1, first);
    s.bind(2, last);
}

void RecordCursor::startKeys()
{
    Q_ASSERT(m_kind == Kind::Keys);
    begin(0);
}

bool RecordCursor::next()
{
    Statement& s = m_stmts[m_active];
    if (!s.next()) {
        // The end of the rows and an error both return false; only this flag tells them apart.
        m_failed = s.failed();
        return false;
    }
    CursorRecord& r = m_record;
    // Columns are read by position, so pv_data must begin with slot, date and time; the Keys
    // statement selects them in that order.
    r.slot = s.integer(0);
    r.date = s.real(1);
    r.time = s.real(2);
    r.timed = !s.isNull(1) && !s.isNull(2);
    r.numericTime = s.isNumber(1) && s.isNumber(2);
    // A Keys row has just these three columns, so the readings keep their defaults.
    if (m_kind == Kind::Keys)
        return true;
    for (int k = 0; k < StoredReadings; ++k) {
        const int c = FirstReadingColumn + k;
        r.isNull[size_t(k)] = s.isNull(c);
        r.values[size_t(k)] = s.real(c);
    }
    return true;
}

void RecordCursor::finish()
{
    m_stmts[m_active].reset();
}

} // namespace tr
