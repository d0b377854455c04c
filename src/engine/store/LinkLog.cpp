// This file implements the link log.
#include "store/LinkLog.h"

#include <atomic>
#include <cmath>

#include <QFileInfo>
#include <QSqlQuery>
#include <QVariant>

namespace tr {

namespace {

// Queues link changes in m_pending and writes them to link_log one by one, each in a transaction
// that ends the open period and, for a change with a kind, starts the next. Methods that touch the
// file call ensureOpen() first, which opens the connection when it is needed and remembers in
// m_hasTable that the table is there. close() drops the connection but leaves the queue, so
// waiting changes go out with a later flush(). The serial number gives each log its own Qt
// connection name.
std::atomic<int> serial{0};

const char CreateTable[] = "CREATE TABLE IF NOT EXISTS link_log ("
                           "start_date REAL NOT NULL, start_time REAL NOT NULL, "
                           "end_date REAL, end_time REAL, kind TEXT NOT NULL)";

} // namespace

LinkLog::LinkLog(QString dbPath)
    : m_path(std::move(dbPath)), m_name(QStringLiteral("linklog-%1").arg(serial.fetch_add(1)))
{
}

LinkLog::~LinkLog()
{
    close();
}

void LinkLog::close()
{
    if (m_conn.isValid()) {
        m_conn.close();
        // The member's handle must be let go before removeDatabase(), which expects that no copy
        // of the connection is in use.
        m_conn = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    m_hasTable = false;
}

bool LinkLog::ensureOpen(bool create)
{
    if (!m_conn.isValid()) {
        if (!QFileInfo::exists(m_path))
            return false; // the store makes the file
        m_conn = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_conn.setDatabaseName(m_path);
        m_conn.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=200"));
    }
    if (!m_conn.isOpen() && !m_conn.open())
        return false;
    // A table that was not found is looked for again at the next call, so a reader notices when
    // the writer has made it.
    if (!m_hasTable) {
        QSqlQuery q(m_conn);
        if (create) {
            m_hasTable = q.exec(QString::fromLatin1(CreateTable));
        } else {
            m_hasTable =
                q.exec(QStringLiteral(
                    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'link_log'")) &&
                q.next();
        }
        q.finish();
    }
    return m_hasTable;
}

void LinkLog::note(double t, const QString& kind, bool write)
{
    // The change is queued before any write is tried, so a failed write loses nothing.
    m_pending.push_back({t, kind});
    if (write)
        flush();
}

bool LinkLog::flush()
{
    if (m_pending.empty())
        return true;
    if (!ensureOpen(true))
        return false;
    while (!m_pending.empty()) {
        const Change c = m_pending.front();
        // A time of 45000.25 is stored as date 45000 and time 0.25.
        const double date = std::floor(c.t), time = c.t - date;
        if (!m_conn.transaction())
            return false;
        // Ending the open row comes first, so a new outage follows the old one without a gap or an
        // overlap. When no row is open, nothing is changed and that is no error.
        QSqlQuery end(m_conn);
        end.prepare(QStringLiteral(
            "UPDATE link_log SET end_date = ?, end_time = ? WHERE end_date IS NULL"));
        end.addBindValue(date);
        end.addBindValue(time);
        bool ok = end.exec();
        end.finish();
        if (ok && !c.kind.isEmpty()) {
            QSqlQuery begin(m_conn);
            begin.prepare(QStringLiteral("INSERT INTO link_log (start_date, start_time, end_date, "
                                         "end_time, kind) VALUES (?, ?, NULL, NULL, ?)"));
            begin.addBindValue(date);
            begin.addBindValue(time);
            begin.addBindValue(c.kind);
            ok = begin.exec();
            begin.finish();
        }
        if (!ok || !m_conn.commit()) {
            m_conn.rollback();
            return false;
        }
        // A change leaves the queue after its commit. After a failure it stays at the front, so
        // the next flush() starts with it and the order is kept.
        m_pending.pop_front();
    }
    return true;
}

void LinkLog::closeLeftOpen()
{
    if (!ensureOpen(true))
        return;
    QSqlQuery newest(m_conn);
    // With no records to read, last stays 0. The open outage then gets the end 0, which the
    // correction below raises to its start.
    double last = 0;
    if (newest.exec(QStringLiteral(
            "SELECT w_date, w_time FROM pv_data ORDER BY w_date DESC, w_time DESC LIMIT 1")) &&
        newest.next())
        last = newest.value(0).toDouble() + newest.value(1).toDouble();
    newest.finish();
    QSqlQuery q(m_conn);
    q.prepare(QStringLiteral("UPDATE link_log SET end_date = ?, end_time = ? "
                             "WHERE end_date IS NULL"));
    // Never before the outage's own start.
    q.addBindValue(std::floor(last));
    q.addBindValue(last - std::floor(last));
    q.exec();
    q.finish();
    // An outage that began at 100.5 after a newest record at 100.4 would end before it began; this
    // gives it the end 100.5, a length of zero.
    QSqlQuery fix(m_conn);
    fix.exec(QStringLiteral("UPDATE link_log SET end_date = start_date, end_time = start_time "
                            "WHERE end_date + end_time < start_date + start_time"));
    fix.finish();
}

void LinkLog::trim()
{
    if (!ensureOpen(true))
        return;
    QSqlQuery q(m_conn);
    // Without records min() is NULL, the comparison is not true and nothing is deleted. An outage
    // still open is kept whatever its age.
    q.exec(QStringLiteral("DELETE FROM link_log WHERE end_date IS NOT NULL AND "
                          "end_date + end_time < (SELECT min(w_date + w_time) FROM pv_data)"));
    q.finish();
}

std::vector<Outage> LinkLog::read(double from, double to)
{
    std::vector<Outage> out;
    if (!ensureOpen(false))
        return out;
    QSqlQuery q(m_conn);
    q.prepare(QStringLiteral(
        "SELECT start_date + start_time, end_date + end_time, kind FROM link_log "
        "WHERE start_date + start_time <= ? AND (end_date IS NULL OR end_date + end_time >= ?) "
        "ORDER BY start_date, start_time"));
    // The bounds are bound crosswise: a period overlaps when it starts by to and ends at or after
    // from.
    q.addBindValue(to);
    q.addBindValue(from);
    if (q.exec())
        while (q.next()) {
            Outage o;
            o.start = q.value(0).toDouble();
            // A NULL end leaves the optional empty, which marks the outage as ongoing.
            if (!q.value(1).isNull())
                o.end = q.value(1).toDouble();
            o.kind = q.value(2).toString();
            out.push_back(o);
        }
    q.finish();
    return out;
}

} // namespace tr
