// This file implements the writing of the link log.
#include "samplefile/LinkLog.h"

#include <QFileInfo>
#include <QThread>
#include <QVariant>

#include "samplefile/Schema.h"

namespace tr {

namespace {

constexpr int LinkLogBusyTimeoutMs = 200;

} // namespace

LinkLog::LinkLog(QString dbPath) : m_path(std::move(dbPath))
{
}

LinkLog::~LinkLog()
{
    // Runs the thread assertion in close(), so an object whose connection is open must be
    // destroyed on the thread that opened it.
    close();
}

void LinkLog::close()
{
    // With no connection open, any thread may call this; m_thread matters only after ensureOpen()
    // has opened the file.
    Q_ASSERT(!m_conn.isOpen() || QThread::currentThread() == m_thread);
    m_conn.close();
    // The next open may find a different file at the path, so the table has to be ensured again.
    m_hasTable = false;
}

void LinkLog::letGo()
{
    m_conn.closeLeavingJournal();
    m_hasTable = false;
}

// Opens lazily and ties the connection to the calling thread. False means only that nothing can be
// written now: the next call tries again from whichever step failed, since m_hasTable stays false
// until the table statement succeeds.
bool LinkLog::ensureOpen()
{
    if (!m_conn.isOpen()) {
        if (!QFileInfo::exists(m_path))
            return false; // the store makes the file
        if (!m_conn.open(m_path, Connection::Mode::ReadWrite, LinkLogBusyTimeoutMs))
            return false;
        m_thread = QThread::currentThread();
    }
    Q_ASSERT(QThread::currentThread() == m_thread);
    if (!m_hasTable)
        m_hasTable = m_conn.exec(CreateLinkLog);
    return m_hasTable;
}

// The change is queued before any write is tried, so a failed flush() loses nothing and its result
// can be ignored here. With write false it just waits for the next flush.
void LinkLog::note(double t, const QString& kind, bool write)
{
    m_pending.push_back({t, kind});
    if (write)
        flush();
}

bool LinkLog::flush()
{
    // Returns before ensureOpen(), so a flush with nothing queued never opens the file.
    if (m_pending.empty())
        return true;
    if (!ensureOpen())
        return false;
    Statement end = m_conn.prepare(
        QStringLiteral("UPDATE link_log SET end_date = ?1, end_time = ?2 WHERE end_date IS NULL"));
    Statement begin = m_conn.prepare(
        QStringLiteral("INSERT INTO link_log (start_date, start_time, end_date, end_time, kind) "
                       "VALUES (?1, ?2, NULL, NULL, ?3)"));
    if (!end.isValid() || !begin.isValid())
        return false;
    // Each change gets its own transaction and leaves the queue only after its commit. A failure
    // at the third of five changes therefore keeps two in the file and three queued, still in
    // order, for the next call.
    while (!m_pending.empty()) {
        const Change c = m_pending.front();
        const StoredTime at = StoredTime::split(c.t);
        Transaction t(m_conn, Transaction::Kind::Write);
        if (!t.isActive())
            return false;
        // Any open row is ended first, even when a new kind follows, so at most one period is open
        // at a time and the new one starts at the instant the old one ended.
        end.bind(1, at.date);
        end.bind(2, at.time);
        bool ok = end.run();
        if (ok && !c.kind.isEmpty()) {
            begin.bind(1, at.date);
            begin.bind(2, at.time);
            begin.bind(3, c.kind);
            ok = begin.run();
        }
        if (!ok || !t.commit())
            return false;
        m_pending.pop_front();
    }
    return true;
}

void LinkLog::closeLeftOpen()
{
    if (!ensureOpen())
        return;
    // Stays 0 when pv_data has no rows; the open period then gets an end before its start, which
    // the last statement here raises to the start. Likewise a period begun at 100.5 with a newest
    // record at 100.25 ends at 100.5, with zero length.
    double last = 0;
    {
        Statement newest = m_conn.prepare(QStringLiteral(
            "SELECT w_date, w_time FROM pv_data ORDER BY w_date DESC, w_time DESC LIMIT 1"));
        if (newest.next())
            last = newest.real(0) + newest.real(1);
    }
    const StoredTime at = StoredTime::split(last);
    Statement q = m_conn.prepare(
        QStringLiteral("UPDATE link_log SET end_date = ?1, end_time = ?2 WHERE end_date IS NULL"));
    q.bind(1, at.date);
    q.bind(2, at.time);
    q.run();
    // Never before the outage's own start.
    m_conn.exec("UPDATE link_log SET end_date = start_date, end_time = start_time "
                "WHERE end_date + end_time < start_date + start_time");
}

void LinkLog::trim()
{
    if (!ensureOpen())
        return;
    // Open periods are kept whatever their age, and so is one that ends exactly at the oldest
    // record. With pv_data empty, min() is NULL, the comparison is not true and nothing is
    // deleted.
    m_conn.exec("DELETE FROM link_log WHERE end_date IS NOT NULL AND "
                "end_date + end_time < (SELECT min(w_date + w_time) FROM pv_data)");
}

// Forgetting the state also forgets the last parameters, so the first fresh record afterwards
// writes a meter_log row even if nothing changed.
void RecordLogWriter::reopened()
{
    m_tables = false;
    m_state = State();
}

// Binds the values in order to ?1, ?2 and so on. Anything that is not null, a double or a string
// is bound as a 32-bit integer.
bool RecordLogWriter::run(const QString& sql, std::initializer_list<QVariant> values)
{
    Statement q = m_conn.prepare(sql);
    if (!q.isValid())
        return false;
    int i = 1;
    for (const QVariant& v : values) {
        if (v.isNull())
            q.bindNull(i);
        else if (v.typeId() == QMetaType::Double)
            q.bind(i, v.toDouble());
        else if (v.typeId() == QMetaType::QString)
            q.bind(i, v.toString());
        else
            q.bind(i, int32_t(v.toInt()));
        ++i;
    }
    return q.run();
}

bool RecordLogWriter::begin()
{
    // The batch works on a copy that becomes m_state only in committed(). If the transaction is
    // abandoned, the next begin() discards the copy and starts again from what the file really
    // holds.
    m_work = m_state;
    if (!m_tables)
        m_tables = m_conn.exec(CreateLinkLog) && m_conn.exec(CreateMeterLog);
    if (!m_tables)
        return false;
    if (m_work.started)
        return true;
    // The newest record by time takes a pass over the whole ring, in this
    // write transaction (the first after a lock is the catch-up's): it is
    // looked for only when a period was left open.
    bool leftOpen = false;
    {
        Statement q =
            m_conn.prepare(QStringLiteral("SELECT 1 FROM link_log WHERE end_date IS NULL LIMIT 1"));
        if (!q.isValid())
            return false;
        leftOpen = q.next();
        if (q.failed())
            return false;
    }
    if (leftOpen) {
        double newest = 0;
        {
            Statement q = m_conn.prepare(
                QStringLiteral("SELECT w_date + w_time FROM pv_data ORDER BY w_date DESC, "
                               "w_time DESC LIMIT 1"));
            if (!q.isValid())
                return false;
            if (q.next())
                newest = q.real(0);
            if (q.failed())
                return false;
        }
        const StoredTime at = StoredTime::split(newest);
        if (!run(QStringLiteral("UPDATE link_log SET end_date = ?1, end_time = ?2 WHERE "
                                "end_date IS NULL"),
                 {at.date, at.time}))
            return false;
        m_work.last = newest;
    }
    // Never before the period's own start.
    if (!m_conn.exec("UPDATE link_log SET end_date = start_date, end_time = start_time "
                     "WHERE end_date + end_time < start_date + start_time"))
        return false;
    m_work.started = true;
    m_work.openKind.clear(); // the first record of the batch opens its own period
    return true;
}

// Records must come in the order stored, because a period's end is taken from the record before.
// With kinds "", "a", "a", "" at 10, 11, 12 and 13, the record at 11 inserts a period starting at
// 11, and the one at 13 ends it at 12. A direct change from "a" to "b" ends one period and begins
// the next in the same call.
bool RecordLogWriter::add(const PendingRecord& r)
{
    if (r.link != m_work.openKind) {
        if (!m_work.openKind.isEmpty()) {
            const StoredTime end = StoredTime::split(m_work.last);
            if (!run(QStringLiteral("UPDATE link_log SET end_date = ?1, end_time = ?2 "
                                    "WHERE end_date IS NULL"),
                     {end.date, end.time}))
                return false;
        }
        if (!r.link.isEmpty() &&
            !run(QStringLiteral("INSERT INTO link_log (start_date, start_time, end_date, "
                                "end_time, kind) VALUES (?1, ?2, NULL, NULL, ?3)"),
                 {r.date, r.time, r.link}))
            return false;
        m_work.openKind = r.link;
    }
    // Set after the period handling above, which still needs the previous record's instant.
    m_work.last = r.date + r.time;
    if (r.fresh()) {
        const Params p{r.inputType, r.decimals, r.relays[0] ? 1 : 0, r.relays[1] ? 1 : 0};
        // An empty m_work.params equals no value, so the first fresh record is logged; after that
        // a row is added only when one of the four values differs. Records that are not fresh are
        // passed over and leave the row in force as it is.
        if (p != m_work.params) {
            if (!run(QStringLiteral("INSERT INTO meter_log (date, time, input_type, "
                                    "decimal_point, relay1, relay2) VALUES (?1, ?2, ?3, ?4, "
                                    "?5, ?6)"),
                     {r.date, r.time, p.inputType, p.decimals, p.relay1, p.relay2}))
                return false;
            m_work.params = p;
        }
    }
    return true;
}

bool RecordLogWriter::trim()
{
    if (!m_tables)
        return true;
    // The meter_log row in force at the oldest record must survive. With rows at 10, 20 and 30 and
    // the oldest record at 25, the inner query finds 20, so only the row at 10 goes. If no row is
    // that old, the maximum is NULL and nothing is deleted.
    return m_conn.exec("DELETE FROM link_log WHERE end_date IS NOT NULL AND "
                       "end_date + end_time < (SELECT min(w_date + w_time) FROM pv_data)") &&
           m_conn.exec("DELETE FROM meter_log WHERE date + time < (SELECT max(date + time) "
                       "FROM meter_log WHERE date + time <= (SELECT min(w_date + w_time) "
                       "FROM pv_data))");
}

} // namespace tr
