// This file implements the read-only connection to the sample database.
#include "samplefile/SampleReader.h"

#include <QFileInfo>

namespace tr {

// Keeps a read-only connection to the sample database and answers queries for the position, single
// slots, windows, the newest key and counts. open() checks the file, finds the columns of pv_data
// and prepares the statements. Each query first calls readable(), which opens the file again when
// the name has come to lead to another one, and resets its statement when done. Failures end up in
// m_lastFault and m_error through fail().
SampleReader::SampleReader(int busyTimeoutMs) : m_busyTimeoutMs(busyTimeoutMs)
{
}

// Returns false so that a caller can record the fault and leave in one statement. A later
// successful read does not clear it; only a successful open() does.
bool SampleReader::fail(DbFault fault, const QString& why)
{
    m_lastFault = fault;
    m_error = why;
    return false;
}

void SampleReader::noteFailure(const Statement& s)
{
    fail(m_conn.faultOf(s), m_conn.errorText());
}

bool SampleReader::open(const QString& path)
{
    close();
    // Path and timer are set before the checks, so that after a failed open readable() knows what
    // to retry and when.
    m_path = path;
    m_sinceReopen.start();
    const QFileInfo info(path);
    // No records yet: the store makes the file.
    m_missing = !info.exists();
    // A missing file is no fault, only a reason why nothing can be read; an empty one is treated
    // the same below.
    if (m_missing)
        return fail(DbFault::None, QStringLiteral("no such file"));
    if (info.isDir())
        return fail(DbFault::CantOpen, QStringLiteral("is a folder"));
    if (info.size() == 0)
        return fail(DbFault::None, QStringLiteral("no such table: pv_data"));
    if (!m_conn.open(path, Connection::Mode::ReadOnly, m_busyTimeoutMs))
        return fail(m_conn.fault(), m_conn.errorText());
    m_identity = identityOf(path);
    int count = 0;
    const auto pv = pvColumnsOf(m_conn, &count);
    if (!pv) {
        // A count of 0 is reported with the connection's own fault; another count means the table
        // was read but has the wrong shape.
        if (count == 0)
            fail(m_conn.fault(), m_conn.errorText());
        else
            fail(DbFault::Damaged,
                 QStringLiteral("pv_data has %1 columns, not %2").arg(count).arg(PvDataColumns));
        m_conn.close();
        return false;
    }
    m_pv = *pv;
    const QString timed =
        QStringLiteral("%1 IS NOT NULL AND %2 IS NOT NULL").arg(m_pv.date, m_pv.time);
    const QString order = QStringLiteral("%1, %2, %3").arg(m_pv.date, m_pv.time, m_pv.id);
    // Compares as a key, left to right: after (5, 0.5, 7) come (5, 0.5, 8) and (5, 0.6, 1), but
    // not (5, 0.5, 7) itself.
    const QString after = QStringLiteral("(%1) > (?1, ?2, ?3)").arg(order);
    m_readPos = m_conn.prepare(QStringLiteral("SELECT * FROM sl_void"));
    m_newest = m_conn.prepare(QStringLiteral("SELECT %1, %2, %3 FROM pv_data WHERE %4 "
                                             "ORDER BY %1 DESC, %2 DESC, %3 DESC LIMIT 1")
                                  .arg(m_pv.date, m_pv.time, m_pv.id, timed));
    m_countAfter =
        m_conn.prepare(QStringLiteral("SELECT count(*) FROM pv_data WHERE %1").arg(after));
    m_countAll = m_conn.prepare(QStringLiteral("SELECT count(*) FROM pv_data WHERE %1").arg(timed));
    // cursor() builds its SQL from m_pv, which therefore has to be set by now.
    m_slot = cursor(RecordCursor::Kind::Slot);
    m_window = cursor(RecordCursor::Kind::SlotWindow);
    // A file without sl_void has no position, but its records can be read.
    if (!m_newest.isValid() || !m_countAfter.isValid() || !m_countAll.isValid() ||
        !m_slot.isValid() || !m_window.isValid()) {
        // The fault is taken from the connection before close() lets it go.
        fail(m_conn.fault(), m_conn.errorText());
        close();
        m_path = path;
        return false;
    }
    m_ready = true;
    m_lastFault = DbFault::None;
    m_error.clear();
    return true;
}

void SampleReader::close()
{
    m_ready = false;
    // Statements go before the connection, since SQLite does not fully close one that still has
    // prepared statements. The path and the last fault are kept.
    m_slot = RecordCursor();
    m_window = RecordCursor();
    for (Statement* s : {&m_readPos, &m_newest, &m_countAfter, &m_countAll})
        *s = Statement();
    m_conn.close();
    m_identity.reset();
}

bool SampleReader::isCurrent() const
{
    // Also false when the name leads nowhere any more, as identityOf() then gives nothing.
    return m_identity && identityOf(m_path) == m_identity;
}

bool SampleReader::readable()
{
    if (m_path.isEmpty())
        return false;
    if (m_ready && isCurrent())
        return true;
    // Replaced under its name (a damaged file moved aside, an empty one
    // initialised) or made by the store since: the new file at once; one
    // that fails, once a second.
    const bool appeared = m_missing && QFileInfo::exists(m_path);
    // After a failed open, a call 400 ms later gives up here and one at 1000 ms tries again. A
    // reader that was ready but lost its file skips this wait.
    if (!m_ready && !appeared && m_sinceReopen.isValid() && m_sinceReopen.elapsed() < 1000)
        return false;
    const QString path = m_path;
    return open(path);
}

RecordCursor SampleReader::cursor(RecordCursor::Kind kind)
{
    return RecordCursor(m_conn, m_pv, kind);
}

std::optional<int32_t> SampleReader::readPosition()
{
    // The position statement may be invalid in an open file, so it is checked separately. No row,
    // a null or a value beyond 32 bits also gives no position, but notes no fault.
    if (!readable() || !m_readPos.isValid())
        return std::nullopt;
    std::optional<int32_t> pos;
    if (m_readPos.next()) {
        if (!m_readPos.isNull(0)) {
            const int64_t v = m_readPos.integer(0);
            if (v >= INT32_MIN && v <= INT32_MAX)
                pos = int32_t(v);
        }
    } else if (m_readPos.failed()) {
        noteFailure(m_readPos);
    }
    m_readPos.reset();
    return pos;
}

std::optional<StoredRecord> SampleReader::readSlot(int32_t slot)
{
    if (!readable())
        return std::nullopt;
    m_slot.startSlot(slot);
    std::optional<StoredRecord> out;
    if (m_slot.next()) {
        const CursorRecord& r = m_slot.record();
        StoredRecord s;
        s.slot = int32_t(r.slot);
        s.date = r.date;
        s.time = r.time;
        // Narrowed to float; the null flags are not passed on, so a null reading arrives as 0.
        for (int k = 0; k < StoredReadings; ++k)
            s.values[size_t(k)] = float(r.values[size_t(k)]);
        out = s;
    } else if (m_slot.failed()) {
        noteFailure(m_slot.statement());
    }
    m_slot.finish();
    return out;
}

std::optional<int> SampleReader::readWindow(int32_t end, int32_t len, const RowFn& row)
{
    if (!readable())
        return std::nullopt;
    m_window.startWindow(end, len);
    int i = 0;
    // One buffer serves all rows: the callback must copy what it wants to keep.
    float values[ShownReadings];
    while (i < len && m_window.next()) {
        ++i;
        const CursorRecord& r = m_window.record();
        for (int j = 0; j < ShownReadings; ++j)
            values[j] = float(r.values[size_t(j)]);
        row(i, r.date, r.time, values);
    }
    const bool failed = m_window.failed();
    if (failed)
        noteFailure(m_window.statement());
    m_window.finish();
    // On a failure the callback may already have received rows, which the caller has to discard.
    // Otherwise the count can be below len when slots have no row.
    return failed ? std::nullopt : std::optional<int>(i);
}

bool SampleReader::newestKey(std::optional<RecordKey>& key)
{
    if (!readable())
        return false;
    Statement& s = m_newest;
    const bool row = s.next();
    // No timed row is a success that empties key; a failure leaves key as it was.
    if (row)
        key = RecordKey{s.real(0), s.real(1), s.integer(2)};
    else if (!s.failed())
        key.reset();
    const bool ok = row || !s.failed();
    if (!ok)
        noteFailure(s);
    s.reset();
    return ok;
}

std::optional<int64_t> SampleReader::countAfter(const std::optional<RecordKey>& after)
{
    if (!readable())
        return std::nullopt;
    Statement& s = after ? m_countAfter : m_countAll;
    if (after) {
        s.bind(1, after->date);
        s.bind(2, after->time);
        s.bind(3, after->slot);
    }
    std::optional<int64_t> n;
    if (s.next())
        n = s.integer(0);
    else
        noteFailure(s);
    s.reset();
    return n;
}

} // namespace tr
