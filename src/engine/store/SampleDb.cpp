// This file implements the sample database over SQLite through Qt SQL.
#include "store/SampleDb.h"

#include <atomic>

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStorageInfo>
#include <QUrl>
#include <QVariant>

namespace tr {

namespace {

// Keeps measurements in pv_data as a ring of RingSlots numbered rows and the last slot written in
// sl_void, using statements prepared once for each open. open() serves a reader, whose later calls
// pass through readable() and reopen the path when another file has taken its place.
// openForStore() first checks the file, and creates it or moves it aside where needed, before it
// prepares the same statements. Storing takes the write lock, writes the records and then the
// position, and commits them together, so that a failure leaves both as they were. The serial
// number keeps the Qt connection names of several objects apart.
std::atomic<int> connectionSerial{0};

// SQLite's primary result codes that the store tells apart.
enum SqliteCode {
    Perm = 3,
    Busy = 5,
    Locked = 6,
    ReadOnly = 8,
    IoErr = 10,
    Corrupt = 11,
    Full = 13,
    CantOpen = 14,
    Auth = 23,
    NotADb = 26,
};

// Below this much room a failure to write is taken for a full disk.
constexpr qint64 NearlyFullBytes = 1 << 20;

// A quote inside the name is doubled, so a column called a"b becomes "a""b" and cannot end the
// identifier early.
QString quoted(const QString& identifier)
{
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// Column names as the file has them, in table order.
QStringList columnNames(QSqlDatabase& db, const QString& table, bool* ok = nullptr)
{
    QStringList names;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    q.addBindValue(table);
    const bool done = q.exec();
    if (done)
        while (q.next())
            names << q.value(0).toString();
    if (ok)
        *ok = done;
    q.finish();
    return names;
}

// A ring slot as the position row may hold it: a whole number 1..65500.
std::optional<int32_t> slotValue(const QVariant& v)
{
    // The type is checked before the value: text or a REAL such as 5.0 is refused even where it
    // would convert to a valid slot.
    if (v.isNull() || v.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qlonglong n = v.toLongLong();
    if (n < 1 || n > RingSlots)
        return std::nullopt;
    return int32_t(n);
}

} // namespace

DbFault faultOf(const QSqlError& error, const QString& path)
{
    // An error without a numeric code counts as Io. The mask reduces an extended result code to
    // its primary one: 522 & 0xff is 10, which is IoErr.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return DbFault::Io;
    switch (code) {
    case Busy:
    case Locked: return DbFault::Busy;
    case Full: return DbFault::Full;
    case ReadOnly: return DbFault::ReadOnly;
    case CantOpen:
    case Perm:
    case Auth: return DbFault::CantOpen;
    case Corrupt:
    case NotADb: return DbFault::Damaged;
    case IoErr: {
        // A full disk can also show up as a plain I/O error, so the free room decides: under
        // 1048576 bytes the fault is reported as Full.
        const QStorageInfo disk(QFileInfo(path).absolutePath());
        if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < NearlyFullBytes)
            return DbFault::Full;
        return DbFault::Io;
    }
    default: return DbFault::Io;
    }
}

// The verdict of inspect(), on which openForStore() acts. Damaged sends the file aside and
// NoPositionTable has the table added, while Failed means that the check itself could not be done
// and the file is left where it is.
struct SampleDb::Inspection {
    enum Kind { Good, Empty, Damaged, NoPositionTable, Failed } kind = Failed;
    DbFault fault = DbFault::None;
};

SampleDb::SampleDb() : m_name(QStringLiteral("sampledb-%1").arg(connectionSerial.fetch_add(1)))
{
}

SampleDb::~SampleDb()
{
    close();
}

// Open means that all statements were prepared, not merely that a connection exists.
bool SampleDb::isOpen() const
{
    return m_prepared;
}

// Compares the file now at the path with the one identified when the connection was made. Without
// a recorded identity the answer is false.
bool SampleDb::isCurrent() const
{
    return m_identity && identityOf(m_path) == m_identity;
}

bool SampleDb::connect(const QString& path, int busyTimeoutMs, DbFault* fault)
{
    {
        // The local handle lives in its own block, and is cleared by hand on failure, so that no
        // copy is left when removeDatabase() runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        // mode=rw: a file that is missing is an error here, never made empty.
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_URI").arg(busyTimeoutMs));
        // The path is encoded as a URL because a ? or # in a folder name would otherwise end the
        // path and be read as the start of the options.
        db.setDatabaseName(
            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            QStringLiteral("?mode=rw"));
        if (!db.open()) {
            *fault = faultOf(db.lastError(), path);
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            return false;
        }
    }
    // The false argument fetches the connection without trying to open it, as it is open already.
    m_conn = QSqlDatabase::database(m_name, false);
    m_identity = identityOf(path);
    return true;
}

bool SampleDb::open(const QString& path)
{
    close();
    m_role = Role::Reader;
    m_path = path;
    // The clock starts before anything can fail, so readable() measures its pause from this
    // attempt whatever its outcome.
    m_sinceReopen.start();
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 &&
        createSampleFile(path, false).kind == CreateResult::Failed)
        return false;
    // Opening an empty file would let SQLite drop a journal left beside it;
    // the store keeps that journal before it puts a new file in its place.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size == 0)
        return false;
    DbFault fault = DbFault::None;
    if (!connect(path, BusyTimeoutMs, &fault)) {
        m_lastFault = fault;
        return false;
    }
    // A database without the expected tables or columns is not kept half open: the connection is
    // closed, while m_lastFault keeps the reason.
    if (!prepareStatements()) {
        close();
        m_path = path;
        return false;
    }
    QSqlQuery q(m_conn);
    // FULL makes every commit durable before the next record is taken.
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    q.finish();
    return true;
}

SampleDb::Inspection SampleDb::inspect(const QString& path, int busyTimeoutMs)
{
    Inspection result;
    // The check has a connection name of its own and so cannot disturb the object's main
    // connection.
    const QString name = m_name + QStringLiteral("-check");
    {
        // A read-only connection: it never folds a journal into a file that
        // may turn out to be damaged, and never makes a missing file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1;QSQLITE_OPEN_READONLY").arg(busyTimeoutMs));
        db.setDatabaseName(path);
        // Damage that SQLite reports as an error gets the same verdict as damage found by the
        // check. Other errors, such as a lock held too long, say nothing about the contents and
        // give Failed.
        auto failed = [&](const QSqlError& e) {
            result.fault = faultOf(e, path);
            result.kind =
                result.fault == DbFault::Damaged ? Inspection::Damaged : Inspection::Failed;
        };
        if (!db.open()) {
            failed(db.lastError());
        } else {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            QStringList problems;
            // A sound file answers with the single row "ok"; otherwise the rows describe problems.
            // All of them are collected, and anything but that one row counts as damage.
            bool ok = q.exec(QStringLiteral("PRAGMA quick_check"));
            if (ok)
                while (q.next())
                    problems << q.value(0).toString();
            q.finish();
            QStringList tables;
            if (ok) {
                // SQLite ignores case in table names, so they are compared in lower case: PV_DATA
                // is found as pv_data.
                ok = q.exec(QStringLiteral("SELECT lower(name) FROM sqlite_master "
                                           "WHERE type = 'table'"));
                if (ok)
                    while (q.next())
                        tables << q.value(0).toString();
                q.finish();
            }
            bool pvOk = false, slOk = false;
            const int pvColumns =
                ok ? int(columnNames(db, QStringLiteral("pv_data"), &pvOk).size()) : 0;
            const int slColumns =
                ok ? int(columnNames(db, QStringLiteral("sl_void"), &slOk).size()) : 0;
            // The order matters: failed queries come first, because their empty lists would
            // otherwise look like missing tables. Then come the check's findings, then a file with
            // no tables, then the two tables. More columns than needed are accepted and fewer
            // count as damage.
            if (!ok)
                failed(q.lastError());
            else if (!pvOk || !slOk)
                failed(db.lastError());
            else if (problems != QStringList{QStringLiteral("ok")})
                result.kind = Inspection::Damaged;
            else if (tables.isEmpty())
                result.kind = Inspection::Empty;
            else if (!tables.contains(QStringLiteral("pv_data")) || pvColumns < PvDataColumns)
                result.kind = Inspection::Damaged;
            else if (!tables.contains(QStringLiteral("sl_void")))
                result.kind = Inspection::NoPositionTable;
            else if (slColumns < 3)
                result.kind = Inspection::Damaged;
            else
                result.kind = Inspection::Good;
            if (result.kind == Inspection::Damaged)
                result.fault = DbFault::Damaged;
        }
        db.close();
    }
    // Removed after the block, when the query and the handle that used the connection are gone.
    QSqlDatabase::removeDatabase(name);
    return result;
}

SampleDb::OpenOutcome SampleDb::openForStore(const QString& path, int busyTimeoutMs)
{
    close();
    m_role = Role::Store;
    m_path = path;
    OpenOutcome out;
    const QByteArray file = QFile::encodeName(path);
    bool addPositionTable = false;
    bool checked = false;
    // Each round makes at most one change and the next one looks at the result. A damaged file
    // takes three: it is moved aside, a new one is created at the free name, and that one is
    // inspected. The limit ends the loop if the file keeps changing underneath.
    for (int step = 0; step < 6 && !checked; ++step) {
        struct stat st;
        if (::stat(file.constData(), &st) != 0 || st.st_size == 0) {
            // Missing, or left empty by a stop during an earlier creation.
            const CreateResult made = createSampleFile(path, ::stat(file.constData(), &st) == 0);
            if (made.kind == CreateResult::Failed) {
                out.fault = made.fault;
                return out;
            }
            // The new file is not taken on trust; the next round inspects it like one that was
            // found.
            continue;
        }
        const Inspection seen = inspect(path, busyTimeoutMs);
        switch (seen.kind) {
        case Inspection::Good: checked = true; break;
        case Inspection::NoPositionTable:
            addPositionTable = true;
            checked = true;
            break;
        case Inspection::Empty: {
            // This file has bytes but no tables, so the size test above did not catch it.
            const CreateResult made = createSampleFile(path, true);
            if (made.kind == CreateResult::Failed) {
                out.fault = made.fault;
                return out;
            }
            break;
        }
        case Inspection::Damaged: {
            // The damaged file must leave its name before a new one can be made there. If it
            // cannot be moved, opening stops and the file stays in place.
            const auto aside = moveAside(path, QDateTime::currentDateTime());
            if (!aside) {
                out.fault = DbFault::Damaged;
                return out;
            }
            out.movedAside = *aside;
            break;
        }
        // A file that could not be checked, for instance because it was busy, is neither replaced
        // nor moved; the caller gets the fault.
        case Inspection::Failed: out.fault = seen.fault; return out;
        }
    }
    if (!checked) {
        out.fault = DbFault::Io;
        return out;
    }

    matchJournalAccess(path);
    if (!connect(path, busyTimeoutMs, &out.fault))
        return out;
    QSqlQuery q(m_conn);
    // After the first fault the remaining statements are skipped, so out.fault names the one that
    // started the trouble.
    auto run = [&](const QString& sql) {
        if (out.fault != DbFault::None)
            return;
        if (!q.exec(sql))
            out.fault = faultOf(q.lastError(), path);
        q.finish();
    };
    // WAL lets the chart read while the store writes; FULL makes every commit
    // durable before the next record is taken. The store folds the journal
    // back itself (checkpoint), between records.
    run(QStringLiteral("PRAGMA journal_mode=WAL"));
    run(QStringLiteral("PRAGMA synchronous=FULL"));
    run(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    if (addPositionTable) {
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS sl_void (position INTEGER, "
                           "position_copy INTEGER, month INTEGER)"));
    }
    if (out.fault == DbFault::None && !prepareStatements())
        out.fault = m_lastFault == DbFault::None ? DbFault::Io : m_lastFault;
    if (out.fault != DbFault::None) {
        close();
        m_role = Role::Store;
        m_path = path;
        return out;
    }

    // A missing position row is written back at once, from the records; a
    // row that is there is left for the next record to rewrite.
    bool rowMissing = false;
    // This look is made without the write lock and only decides whether a repair is worth trying.
    // If the query fails, rowMissing stays false and nothing is repaired.
    if (m_readPos->exec()) {
        rowMissing = !m_readPos->next();
        m_readPos->finish();
    }
    if (rowMissing && m_begin->exec()) {
        m_begin->finish();
        // The row is read again under the write lock, since another connection may have added it
        // in the meantime. In that case rowMissing turns false and the branch below rolls back
        // instead of adding a second row.
        const auto pos = positionInTransaction(&rowMissing);
        if (pos && rowMissing && writePositionRow(*pos, QDate::currentDate().month(), true) &&
            m_commit->exec()) {
            m_commit->finish();
        } else {
            // A repair that fails does not fail the open: out.fault stays None, and storeRun() can
            // still insert the row with its records.
            m_rollback->exec();
            m_rollback->finish();
        }
    }
    return out;
}

bool SampleDb::prepareStatements()
{
    QSqlDatabase& db = m_conn;
    const QStringList pv = columnNames(db, QStringLiteral("pv_data"));
    const QStringList sl = columnNames(db, QStringLiteral("sl_void"));
    // A missing table has no columns, so this test covers it too and keeps the indexes used below
    // within the lists.
    if (pv.size() < PvDataColumns || sl.size() < 3) {
        m_lastFault = faultOf(db.lastError(), m_path);
        return false;
    }
    for (int i = 0; i < 3; ++i)
        m_positionColumns[i] = quoted(sl[i]);

    bool ok = true;
    // The statements after a failed one are still tried, but the first failure is the one kept in
    // m_lastFault.
    auto make = [&](std::unique_ptr<QSqlQuery>& q, const QString& text) {
        q = std::make_unique<QSqlQuery>(db);
        q->setForwardOnly(true);
        if (!q->prepare(text)) {
            if (ok)
                m_lastFault = faultOf(q->lastError(), m_path);
            ok = false;
        }
    };

    // Columns are taken by position, so statements use the file's own names.
    QString sets, marks;
    // The loop starts at 1 because column 0 holds the slot, which an update uses in its WHERE and
    // does not change. For columns a, b and c this gives "b"=?, "c"=? while the marks are ?, ?, ?.
    // An update therefore binds the slot last and an insert binds it first.
    for (int c = 1; c < PvDataColumns; ++c)
        sets += (c > 1 ? QStringLiteral(", ") : QString()) + quoted(pv[c]) + QStringLiteral("=?");
    for (int c = 0; c < PvDataColumns; ++c)
        marks += c ? QStringLiteral(", ?") : QStringLiteral("?");
    QString names;
    for (int c = 0; c < PvDataColumns; ++c)
        names += (c ? QStringLiteral(", ") : QString()) + quoted(pv[c]);
    const QString id = quoted(pv[0]), date = quoted(pv[1]), time = quoted(pv[2]);
    const QString* p = m_positionColumns;

    make(m_readPos, QStringLiteral("SELECT * FROM sl_void"));
    make(m_findSlot, QStringLiteral("SELECT %1 FROM pv_data WHERE %1 = ? LIMIT 1").arg(id));
    make(m_insert, QStringLiteral("INSERT INTO pv_data (%1) VALUES (%2)").arg(names, marks));
    make(m_update, QStringLiteral("UPDATE pv_data SET %1 WHERE %2 = ?").arg(sets, id));
    make(m_writePos,
         QStringLiteral("UPDATE sl_void SET %1 = ?, %2 = ?, %3 = ?").arg(p[0], p[1], p[2]));
    make(m_insertPos,
         QStringLiteral("INSERT INTO sl_void (%1, %2, %3) VALUES (?, ?, ?)").arg(p[0], p[1], p[2]));
    make(m_window, QStringLiteral("SELECT * FROM pv_data WHERE %1 BETWEEN ? AND ? "
                                  "ORDER BY %2, %3")
                       .arg(id, date, time));
    // The rows outside end+1..start, written so that the index serves both ends.
    make(m_windowWrapped, QStringLiteral("SELECT * FROM pv_data WHERE %1 <= ? OR %1 >= ? "
                                         "ORDER BY %2, %3")
                              .arg(id, date, time));
    make(m_slotRow, QStringLiteral("SELECT * FROM pv_data WHERE %1 = ?").arg(id));
    // The newest record by date and time: one pass over at most 65500 rows,
    // only when the position row cannot be used.
    make(m_newest, QStringLiteral("SELECT %1, %2, %3 FROM pv_data WHERE %1 BETWEEN 1 AND %4 "
                                  "ORDER BY %2 DESC, %3 DESC LIMIT 1")
                       .arg(id, date, time)
                       .arg(RingSlots));
    make(m_anyRecord, QStringLiteral("SELECT 1 FROM pv_data LIMIT 1"));
    make(m_slotTime, QStringLiteral("SELECT %2, %3 FROM pv_data WHERE %1 = ?").arg(id, date, time));
    // IMMEDIATE takes the write lock at BEGIN. The position read afterwards then cannot be changed
    // by another writer before the commit.
    make(m_begin, QStringLiteral("BEGIN IMMEDIATE"));
    make(m_commit, QStringLiteral("COMMIT"));
    make(m_rollback, QStringLiteral("ROLLBACK"));
    m_prepared = ok;
    return ok;
}

// Takes things down in the order Qt needs: statements, then the member's handle, then the named
// connection. The path and the role stay, so that readable() can open the same file again. Calling
// it with nothing open does no harm, as the name is looked up first.
void SampleDb::close()
{
    m_prepared = false;
    for (auto* q : {&m_readPos, &m_findSlot, &m_insert, &m_update, &m_writePos, &m_insertPos,
                    &m_window, &m_windowWrapped, &m_slotRow, &m_newest, &m_anyRecord, &m_slotTime,
                    &m_begin, &m_commit, &m_rollback})
        q->reset();
    m_conn = QSqlDatabase();
    m_identity.reset();
    if (QSqlDatabase::contains(m_name)) {
        {
            // The inner block ends this handle's life before the connection is removed by name.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

// The gate in front of most reads and of store(). For a reader it may close and reopen the
// database, so references to statements must be taken after it. The store's connection is left as
// it is, and its state is just reported.
bool SampleDb::readable()
{
    if (m_role != Role::Reader || m_path.isEmpty())
        return m_prepared;
    if (m_prepared && isCurrent())
        return true;
    // Replaced under its name (a damaged file moved aside, an empty one
    // initialised): the new file at once; one that fails, once a second.
    if (!m_prepared && m_sinceReopen.isValid() && m_sinceReopen.elapsed() < 1000)
        return false;
    // open() takes its path by reference and assigns m_path itself, so it is given a separate
    // copy.
    const QString path = m_path;
    return open(path);
}

DbFault SampleDb::fail(const QSqlError& error)
{
    m_lastFault = faultOf(error, m_path);
    return m_lastFault;
}

std::optional<int32_t> SampleDb::readPosition()
{
    if (!readable())
        return std::nullopt;
    QSqlQuery& q = *m_readPos;
    std::optional<int32_t> pos;
    if (q.exec() && q.next()) {
        bool ok = false;
        // A whole number that fits 32 bits is returned as stored, even one outside the ring.
        // recoveredPosition() is the call that checks the range and falls back on the records.
        const qlonglong v = q.value(0).toLongLong(&ok);
        if (ok && v >= INT32_MIN && v <= INT32_MAX)
            pos = int32_t(v);
    } else if (q.lastError().isValid()) {
        fail(q.lastError());
    }
    q.finish();
    return pos;
}

// Finds the last slot written, from the most direct source to the least: the stored position, 0
// for a table without records, then the newest record by time, which the spare copy may correct.
// The caller must hold a transaction, or the row and the records could come from different
// moments. A return of nullopt means that a query failed, with the reason in m_lastFault.
std::optional<int32_t> SampleDb::positionInTransaction(bool* rowMissing)
{
    QSqlQuery& row = *m_readPos;
    if (!row.exec()) {
        fail(row.lastError());
        row.finish();
        return std::nullopt;
    }
    *rowMissing = !row.next();
    QVariant stored, spare;
    if (!*rowMissing) {
        // Both values are copied out because finish() below ends the row they come from.
        stored = row.value(0);
        spare = row.value(1);
    }
    row.finish();
    // A valid stored slot is believed without a look at the records, so the usual case costs one
    // small read.
    if (const auto s = slotValue(stored))
        return s;

    // Position 0 is the position of a file without records.
    QSqlQuery& any = *m_anyRecord;
    if (!any.exec()) {
        fail(any.lastError());
        any.finish();
        return std::nullopt;
    }
    // A stored 0 is not accepted as a slot above, so it gets here and is confirmed by the table
    // really being empty.
    const bool empty = !any.next();
    any.finish();
    if (empty)
        return 0;

    QSqlQuery& newest = *m_newest;
    if (!newest.exec()) {
        fail(newest.lastError());
        newest.finish();
        return std::nullopt;
    }
    if (!newest.next()) {
        newest.finish();
        return 0; // rows, but none in a ring slot
    }
    const int32_t slot = int32_t(newest.value(0).toLongLong());
    const double date = newest.value(1).toDouble(), time = newest.value(2).toDouble();
    newest.finish();

    // The spare copy wins when it names a record at least as new: among
    // records of the same second it knows which one came last.
    if (const auto s = slotValue(spare); s && *s != slot) {
        // Suppose the newest record by time is found in slot 7 and the spare copy says 8. If slot
        // 8 has the same date and time, or a later one, the result is 8; if it is older or has no
        // record, the result stays 7.
        QSqlQuery& at = *m_slotTime;
        at.bindValue(0, *s);
        if (at.exec() && at.next()) {
            const double d = at.value(0).toDouble(), t = at.value(1).toDouble();
            if (d > date || (d == date && t >= time)) {
                at.finish();
                return s;
            }
        }
        at.finish();
    }
    return slot;
}

std::optional<int32_t> SampleDb::recoveredPosition()
{
    if (!readable())
        return std::nullopt;
    // One read transaction, so that the row and the records agree.
    QSqlQuery begin(m_conn);
    if (!begin.exec(QStringLiteral("BEGIN"))) {
        fail(begin.lastError());
        return std::nullopt;
    }
    begin.finish();
    bool rowMissing = false;
    const auto pos = positionInTransaction(&rowMissing);
    // Nothing was written, so the rollback merely ends the read, also when no position was found.
    m_rollback->exec();
    m_rollback->finish();
    return pos;
}

// Writes the position and its copy with the same value, plus the month. It opens no transaction of
// its own, so the caller commits or rolls back.
bool SampleDb::writePositionRow(int32_t pos, int month, bool rowMissing)
{
    QSqlQuery& q = rowMissing ? *m_insertPos : *m_writePos;
    q.bindValue(0, pos);
    q.bindValue(1, pos);
    q.bindValue(2, month);
    const bool ok = q.exec();
    if (!ok)
        fail(q.lastError());
    // The update has no WHERE, so zero changed rows means that the table is empty. The call is
    // then repeated as an insert, and since rowMissing is true there it cannot repeat again.
    const int changed = ok ? q.numRowsAffected() : 0;
    q.finish();
    if (ok && !rowMissing && changed == 0)
        return writePositionRow(pos, month, true); // the row went missing
    return ok;
}

// Stores one record in the slot the caller chose, together with the position. False means that
// nothing was kept, and m_lastFault has the reason when a statement failed.
bool SampleDb::store(const StoredRecord& r, int month)
{
    if (!readable())
        return false;
    if (!m_begin->exec()) {
        fail(m_begin->lastError());
        m_begin->finish();
        return false;
    }
    m_begin->finish();

    // The error is taken before the rollback, which runs a statement of its own. The rollback also
    // frees the write lock for others.
    auto abort = [&](QSqlQuery& q) {
        fail(q.lastError());
        q.finish();
        m_rollback->exec();
        m_rollback->finish();
        return false;
    };

    QSqlQuery& find = *m_findSlot;
    find.bindValue(0, r.slot);
    if (!find.exec())
        return abort(find);
    // Looking first decides between update and insert, so it works whether or not the file
    // declares the slot column unique.
    const bool exists = find.next() && !find.value(0).isNull();
    find.finish();

    QSqlQuery& put = exists ? *m_update : *m_insert;
    // One counter serves both statements: an insert has the slot at index 0, while an update
    // starts with the date and has the slot after the last reading.
    int b = 0;
    if (!exists)
        put.bindValue(b++, r.slot);
    put.bindValue(b++, r.date);
    put.bindValue(b++, r.time);
    for (int k = 0; k < StoredReadings; ++k)
        put.bindValue(b++, double(r.values[size_t(k)]));
    if (exists)
        put.bindValue(b++, r.slot);
    if (!put.exec())
        return abort(put);
    put.finish();

    QSqlQuery& pos = *m_writePos;
    pos.bindValue(0, r.slot);
    pos.bindValue(1, r.slot);
    pos.bindValue(2, month);
    if (!pos.exec())
        return abort(pos);
    pos.finish();

    // A commit can fail with the transaction still open, so it goes through the same rollback as
    // the other steps.
    if (!m_commit->exec())
        return abort(*m_commit);
    m_commit->finish();
    return true;
}

// Stores the first count records of the queue in consecutive slots after the current position,
// passing over skip slots first. They share one transaction, so either the whole run is in the
// file or none of it. The queue is not changed here; the caller drops the records once the result
// shows no fault.
SampleDb::RunResult SampleDb::storeRun(const std::deque<PendingRecord>& records, int count,
                                       int32_t skip)
{
    RunResult out;
    // A count of zero or one beyond the queue stores nothing and reports no fault, while a
    // database that is not open reports Io.
    if (!m_prepared || count <= 0 || size_t(count) > records.size()) {
        out.fault = m_prepared ? DbFault::None : DbFault::Io;
        return out;
    }
    auto abort = [&](QSqlQuery& q) {
        out.fault = fail(q.lastError());
        q.finish();
        m_rollback->exec();
        m_rollback->finish();
        return out;
    };

    // The write lock first: the position read in it is the one the records follow.
    if (!m_begin->exec()) {
        out.fault = fail(m_begin->lastError());
        m_begin->finish();
        return out;
    }
    m_begin->finish();
    bool rowMissing = false;
    const auto pos = positionInTransaction(&rowMissing);
    if (!pos) {
        out.fault = m_lastFault;
        m_rollback->exec();
        m_rollback->finish();
        return out;
    }
    // A stored 65500 is followed by slot 1, like 0.
    const int32_t base = (*pos % RingSlots + skip % RingSlots) % RingSlots;
    int32_t slot = 0;
    for (int i = 0; i < count; ++i) {
        const PendingRecord& r = records[size_t(i)];
        // The base is counted from 0 and slots from 1. With position 65499 and a skip of 3 the
        // base is 2 and the first record goes to slot 3, past 65500, 1 and 2. With position 65499
        // and no skip, two records go to slots 65500 and 1.
        slot = (base + i) % RingSlots + 1;
        QSqlQuery& find = *m_findSlot;
        find.bindValue(0, slot);
        if (!find.exec())
            return abort(find);
        const bool exists = find.next() && !find.value(0).isNull();
        find.finish();

        QSqlQuery& put = exists ? *m_update : *m_insert;
        int b = 0;
        if (!exists)
            put.bindValue(b++, slot);
        put.bindValue(b++, r.date);
        put.bindValue(b++, r.time);
        for (int k = 0; k < StoredReadings; ++k)
            put.bindValue(b++, double(r.values[size_t(k)]));
        if (exists)
            put.bindValue(b++, slot);
        if (!put.exec())
            return abort(put);
        put.finish();
    }
    // The position is written once, after the loop, with the slot and month of the last record. It
    // uses the rowMissing found under the lock, so a lost row is put back here.
    if (!writePositionRow(slot, records[size_t(count - 1)].month, rowMissing)) {
        out.fault = m_lastFault;
        m_rollback->exec();
        m_rollback->finish();
        return out;
    }
    if (!m_commit->exec())
        return abort(*m_commit);
    m_commit->finish();
    // The same sum as in the loop for i = 0, so it names the slot of the first record.
    out.firstSlot = base % RingSlots + 1;
    out.position = slot;
    return out;
}

// Folds the journal back into the file, which SQLite does not do by itself here because automatic
// checkpoints are off. PASSIVE waits for no one and may leave part of the journal for a later
// call, so true means that the statement ran, not that all was folded.
bool SampleDb::checkpoint()
{
    if (!m_prepared)
        return false;
    QSqlQuery q(m_conn);
    const bool ok = q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    q.finish();
    return ok;
}

std::optional<int> SampleDb::readWindow(int32_t end, int32_t len, const RowFn& row)
{
    if (!readable())
        return std::nullopt;
    // Unwrapped: slots start+1..end. Wrapped: every slot but end+1..start.
    const int32_t start = end >= len ? end - len : end - len + RingSlots;
    // With end 500 and len 100, slots 401 to 500 are read in one range. With end 10 and len 100,
    // start is 65410, and the two ranges 1 to 10 and 65411 to 65500 make up the 100 slots. Sorting
    // by date and time puts the older range first.
    QSqlQuery& q = end >= len ? *m_window : *m_windowWrapped;
    if (end >= len) {
        q.bindValue(0, start + 1);
        q.bindValue(1, end);
    } else {
        q.bindValue(0, end);
        q.bindValue(1, start + 1);
    }
    if (!q.exec()) {
        fail(q.lastError());
        q.finish();
        return std::nullopt;
    }
    int i = 0;
    // One buffer serves all rows, so the callback must copy the values it wants to keep.
    float values[ShownReadings];
    // The limit holds even if the file has several rows for one slot. Rows are numbered from 1 in
    // time order, and the count returned is below len while the ring has gaps.
    while (i < len && q.next()) {
        ++i;
        const double date = q.value(1).toDouble();
        const double time = q.value(2).toDouble();
        for (int j = 0; j < ShownReadings; ++j)
            values[j] = q.value(3 + j).toFloat();
        row(i, date, time, values);
    }
    q.finish();
    return i;
}

// Reads one record by its slot. The result is empty both for a slot without a record and for a
// failed query, which is not noted in m_lastFault.
std::optional<StoredRecord> SampleDb::readSlot(int32_t slot)
{
    if (!readable())
        return std::nullopt;
    QSqlQuery& q = *m_slotRow;
    q.bindValue(0, slot);
    std::optional<StoredRecord> r;
    if (q.exec() && q.next()) {
        StoredRecord s;
        s.slot = q.value(0).toInt();
        s.date = q.value(1).toDouble();
        s.time = q.value(2).toDouble();
        for (int k = 0; k < StoredReadings; ++k)
            s.values[size_t(k)] = q.value(3 + k).toFloat();
        r = s;
    }
    q.finish();
    return r;
}

} // namespace tr
