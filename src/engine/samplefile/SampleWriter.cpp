// This file implements the store's connection: the inspection and repair of
// the file, the recovery of the position, and the one path that stores records.
#include "samplefile/SampleWriter.h"

#include <sys/stat.h>

#include <QDate>
#include <QFile>
#include <QThread>

#include "core/DataPaths.h"
#include "samplefile/DbFault.h"
#include "samplefile/OwnPath.h"

namespace tr {

namespace {

// A ring slot as the position row may hold it: a whole number 1..65500.
std::optional<int32_t> slotValue(const Statement& row, int c)
{
    if (!row.isInteger(c))
        return std::nullopt;
    const int64_t n = row.integer(c);
    if (n < 1 || n > RingSlots)
        return std::nullopt;
    return int32_t(n);
}

} // namespace

struct SampleWriter::Inspection {
    enum Kind { Good, Empty, Damaged, NoPositionTable, Failed } kind = Failed;
    DbFault fault = DbFault::None;
};

SampleWriter::~SampleWriter()
{
    close();
}

void SampleWriter::assertOwner() const
{
    Q_ASSERT(m_thread == nullptr || QThread::currentThread() == m_thread);
}

bool SampleWriter::isCurrent() const
{
    return m_identity && identityOf(m_path) == m_identity;
}

SampleWriter::Whereabouts SampleWriter::whereabouts(QString* movedTo) const
{
    if (!m_identity)
        return Whereabouts::Gone;
    const auto there = identityOf(m_path);
    if (there == m_identity)
        return Whereabouts::Current;
    if (there)
        return Whereabouts::Replaced;
    const auto name = currentNameOf(*m_identity);
    if (!name)
        return Whereabouts::Gone;
    if (movedTo)
        *movedTo = *name;
    return Whereabouts::Moved;
}

void SampleWriter::letGo()
{
    assertOwner();
    if (m_prepared)
        m_conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto wal = m_walIdentity, shm = m_shmIdentity;
    m_prepared = false;
    for (Statement* s : {&m_readPos, &m_findSlot, &m_insert, &m_update, &m_writePos, &m_insertPos,
                         &m_newest, &m_anyRecord, &m_slotTime})
        *s = Statement();
    m_conn.closeLeavingJournal();
    m_identity.reset();
    m_walIdentity.reset();
    m_shmIdentity.reset();
    releaseJournalFiles(m_path, wal, shm);
}

std::optional<SampleWriter::Stamp> SampleWriter::newestStored()
{
    assertOwner();
    const auto pos = recoveredPosition();
    if (!pos || *pos == 0)
        return std::nullopt;
    Statement& at = m_slotTime;
    at.bind(1, *pos);
    std::optional<Stamp> out;
    if (at.next())
        out = Stamp{at.real(0), at.real(1)};
    at.reset();
    return out;
}

SampleWriter::Inspection SampleWriter::inspect(const QString& path, int busyTimeoutMs)
{
    Inspection result;
    // A read-only connection: it never folds a journal into a file that may
    // turn out to be damaged, and never makes a missing file.
    Connection db;
    auto failed = [&](DbFault fault) {
        result.fault = fault;
        result.kind = fault == DbFault::Damaged ? Inspection::Damaged : Inspection::Failed;
        return result;
    };
    if (!db.open(path, Connection::Mode::ReadOnly, busyTimeoutMs))
        return failed(db.fault());
    QStringList problems;
    {
        Statement q = db.prepare(QStringLiteral("PRAGMA quick_check"));
        while (q.next())
            problems << q.text(0);
        if (!q.isValid() || q.failed())
            return failed(db.faultOf(q));
    }
    QStringList tables;
    {
        Statement q = db.prepare(
            QStringLiteral("SELECT lower(name) FROM sqlite_master WHERE type = 'table'"));
        while (q.next())
            tables << q.text(0);
        if (!q.isValid() || q.failed())
            return failed(db.faultOf(q));
    }
    const auto pv = columnNamesOf(db, QStringLiteral("pv_data"));
    const auto sl = columnNamesOf(db, QStringLiteral("sl_void"));
    if (!pv || !sl)
        return failed(db.fault());
    if (problems != QStringList{QStringLiteral("ok")})
        result.kind = Inspection::Damaged;
    else if (tables.isEmpty())
        result.kind = Inspection::Empty;
    else if (!tables.contains(QStringLiteral("pv_data")) || pv->size() < PvDataColumns)
        result.kind = Inspection::Damaged;
    else if (!tables.contains(QStringLiteral("sl_void")))
        result.kind = Inspection::NoPositionTable;
    else if (sl->size() < PositionColumns)
        result.kind = Inspection::Damaged;
    else
        result.kind = Inspection::Good;
    if (result.kind == Inspection::Damaged)
        result.fault = DbFault::Damaged;
    return result;
}

SampleWriter::OpenOutcome SampleWriter::open(const QString& path, int busyTimeoutMs)
{
    close();
    m_path = path;
    m_thread = QThread::currentThread();
    OpenOutcome out;
    const QByteArray file = QFile::encodeName(path);
    // A meter's folder or the file that is a symbolic link would put the
    // records elsewhere: not followed, as the lock is not.
    if (int err = 0; !isOwnPath(path, dataDir(), &err)) {
        out.fault = faultOfErrno(err);
        return out;
    }
    bool addPositionTable = false;
    bool checked = false;
    for (int step = 0; step < 6 && !checked; ++step) {
        struct stat st;
        if (::stat(file.constData(), &st) != 0 || st.st_size == 0) {
            // Missing, or left empty by a stop during an earlier creation.
            const CreateResult made = createSampleFile(path, ::stat(file.constData(), &st) == 0);
            if (made.kind == CreateResult::Failed) {
                out.fault = made.fault;
                return out;
            }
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
            const CreateResult made = createSampleFile(path, true);
            if (made.kind == CreateResult::Failed) {
                out.fault = made.fault;
                return out;
            }
            break;
        }
        case Inspection::Damaged: {
            const auto aside = moveAside(path, QDateTime::currentDateTime());
            if (!aside) {
                out.fault = DbFault::Damaged;
                return out;
            }
            out.movedAside = *aside;
            break;
        }
        case Inspection::Failed: out.fault = seen.fault; return out;
        }
    }
    if (!checked) {
        out.fault = DbFault::Io;
        return out;
    }

    matchJournalAccess(path);
    if (!m_conn.open(path, Connection::Mode::ReadWrite, busyTimeoutMs)) {
        out.fault = m_conn.fault();
        return out;
    }
    m_identity = identityOf(path);
    m_logs.reopened();
    m_sinceTrim = 0;
    auto run = [&](const char* sql) {
        if (out.fault == DbFault::None && !m_conn.exec(sql))
            out.fault = m_conn.fault();
    };
    // WAL lets the chart read while the store writes; FULL makes every commit
    // durable before the next record is taken. The store folds the journal
    // back itself (checkpoint), between records.
    run("PRAGMA journal_mode=WAL");
    run("PRAGMA synchronous=FULL");
    run("PRAGMA wal_autocheckpoint=0");
    // A record touches a few pages, and the next record the next slot's: a
    // page cache of 256 KiB holds the tables' inner pages, where SQLite's
    // default of 2 MiB would fill with leaves that are not read again for
    // the ring's 18 hours.
    run("PRAGMA cache_size=-256");
    if (addPositionTable)
        run(CreatePositionTable);
    if (out.fault == DbFault::None && !prepareStatements())
        out.fault = m_lastFault == DbFault::None ? DbFault::Io : m_lastFault;
    if (out.fault != DbFault::None) {
        close();
        m_path = path;
        return out;
    }

    // A missing position row is written back at once, from the records; a
    // row that is there is left for the next record to rewrite.
    const bool rowMissing = !m_readPos.next() && !m_readPos.failed();
    m_readPos.reset();
    if (rowMissing) {
        Transaction t(m_conn, Transaction::Kind::Write);
        bool stillMissing = false;
        const auto pos = t.isActive() ? positionInTransaction(&stillMissing) : std::nullopt;
        if (pos && stillMissing && writePositionRow(*pos, QDate::currentDate().month(), true))
            t.commit();
    }
    // The journal files are there once the first transaction has run.
    m_walIdentity = identityOf(path + QStringLiteral("-wal"));
    m_shmIdentity = identityOf(path + QStringLiteral("-shm"));
    return out;
}

bool SampleWriter::prepareStatements()
{
    const auto pv = pvColumnsOf(m_conn);
    const auto sl = positionNamesOf(m_conn);
    if (!pv || !sl) {
        m_lastFault = m_conn.fault();
        return false;
    }
    bool ok = true;
    auto make = [&](Statement& s, const QString& text) {
        s = m_conn.prepare(text);
        if (!s.isValid() && ok) {
            m_lastFault = m_conn.fault();
            ok = false;
        }
    };

    // Columns are taken by position, so statements use the file's own names.
    QString sets, marks;
    for (int c = 1; c < PvDataColumns; ++c)
        sets += (c > 1 ? QStringLiteral(", ") : QString()) + pv->all[c] + QStringLiteral("=?");
    for (int c = 0; c < PvDataColumns; ++c)
        marks += c ? QStringLiteral(", ?") : QStringLiteral("?");
    const QString names = pv->all.join(QStringLiteral(", "));
    const QString &id = pv->id, &date = pv->date, &time = pv->time;
    const auto& p = sl->names;

    make(m_readPos, QStringLiteral("SELECT * FROM sl_void"));
    make(m_findSlot, QStringLiteral("SELECT %1 FROM pv_data WHERE %1 = ? LIMIT 1").arg(id));
    make(m_insert, QStringLiteral("INSERT INTO pv_data (%1) VALUES (%2)").arg(names, marks));
    make(m_update, QStringLiteral("UPDATE pv_data SET %1 WHERE %2 = ?").arg(sets, id));
    make(m_writePos,
         QStringLiteral("UPDATE sl_void SET %1 = ?, %2 = ?, %3 = ?").arg(p[0], p[1], p[2]));
    make(m_insertPos,
         QStringLiteral("INSERT INTO sl_void (%1, %2, %3) VALUES (?, ?, ?)").arg(p[0], p[1], p[2]));
    // The newest record by date and time: one pass over at most 65500 rows,
    // only when the position row cannot be used.
    make(m_newest, QStringLiteral("SELECT %1, %2, %3 FROM pv_data WHERE %1 BETWEEN 1 AND %4 "
                                  "ORDER BY %2 DESC, %3 DESC LIMIT 1")
                       .arg(id, date, time)
                       .arg(RingSlots));
    make(m_anyRecord, QStringLiteral("SELECT 1 FROM pv_data LIMIT 1"));
    make(m_slotTime, QStringLiteral("SELECT %2, %3 FROM pv_data WHERE %1 = ?").arg(id, date, time));
    m_prepared = ok;
    return ok;
}

void SampleWriter::close()
{
    m_prepared = false;
    for (Statement* s : {&m_readPos, &m_findSlot, &m_insert, &m_update, &m_writePos, &m_insertPos,
                         &m_newest, &m_anyRecord, &m_slotTime})
        *s = Statement();
    m_conn.close();
    m_identity.reset();
    m_walIdentity.reset();
    m_shmIdentity.reset();
}

DbFault SampleWriter::fail(const Statement& s)
{
    m_lastFault = m_conn.faultOf(s);
    return m_lastFault;
}

std::optional<int32_t> SampleWriter::positionInTransaction(bool* rowMissing)
{
    Statement& row = m_readPos;
    *rowMissing = !row.next();
    if (row.failed()) {
        fail(row);
        row.reset();
        return std::nullopt;
    }
    std::optional<int32_t> stored, spare;
    if (!*rowMissing) {
        stored = slotValue(row, 0);
        spare = slotValue(row, 1);
    }
    row.reset();
    if (stored)
        return stored;

    // Position 0 is the position of a file without records.
    // A reset keeps the result of the step before it.
    const bool empty = !m_anyRecord.next();
    m_anyRecord.reset();
    if (m_anyRecord.failed()) {
        fail(m_anyRecord);
        return std::nullopt;
    }
    if (empty)
        return 0;

    Statement& newest = m_newest;
    if (!newest.next()) {
        newest.reset();
        if (newest.failed()) {
            fail(newest);
            return std::nullopt;
        }
        return 0; // rows, but none in a ring slot
    }
    const int32_t slot = int32_t(newest.integer(0));
    const double date = newest.real(1), time = newest.real(2);
    newest.reset();

    // The spare copy wins when it names a record at least as new: among
    // records of the same second it knows which one came last.
    if (spare && *spare != slot) {
        Statement& at = m_slotTime;
        at.bind(1, *spare);
        bool newer = false;
        if (at.next()) {
            const double d = at.real(0), t = at.real(1);
            newer = d > date || (d == date && t >= time);
        }
        at.reset();
        if (newer)
            return spare;
    }
    return slot;
}

std::optional<int32_t> SampleWriter::recoveredPosition()
{
    assertOwner();
    if (!m_prepared)
        return std::nullopt;
    // One read transaction, so that the row and the records agree.
    Transaction t(m_conn, Transaction::Kind::Read);
    if (!t.isActive()) {
        m_lastFault = m_conn.fault();
        return std::nullopt;
    }
    bool rowMissing = false;
    return positionInTransaction(&rowMissing);
}

bool SampleWriter::writePositionRow(int32_t pos, int month, bool rowMissing)
{
    Statement& q = rowMissing ? m_insertPos : m_writePos;
    q.bind(1, pos);
    q.bind(2, pos);
    q.bind(3, month);
    const bool ok = q.run();
    if (!ok)
        fail(q);
    const int changed = ok ? q.changes() : 0;
    if (ok && !rowMissing && changed == 0)
        return writePositionRow(pos, month, true); // the row went missing
    return ok;
}

bool SampleWriter::putRecord(int32_t slot, const PendingRecord& r)
{
    Statement& find = m_findSlot;
    find.bind(1, slot);
    const bool exists = find.next() && !find.isNull(0);
    const bool findFailed = find.failed();
    if (findFailed)
        fail(find);
    find.reset();
    if (findFailed)
        return false;

    Statement& put = exists ? m_update : m_insert;
    int b = 1;
    if (!exists)
        put.bind(b++, slot);
    put.bind(b++, r.date);
    put.bind(b++, r.time);
    for (int k = 0; k < StoredReadings; ++k)
        put.bind(b++, double(r.values[size_t(k)]));
    if (exists)
        put.bind(b++, slot);
    if (!put.run()) {
        fail(put);
        return false;
    }
    return true;
}

SampleWriter::RunResult SampleWriter::store(const std::deque<PendingRecord>& records, int count,
                                            int32_t skip, std::optional<int32_t> firstSlot)
{
    assertOwner();
    RunResult out;
    if (!m_prepared || count <= 0 || size_t(count) > records.size()) {
        out.fault = m_prepared ? DbFault::None : DbFault::Io;
        return out;
    }
    // The write lock first: the position read in it is the one the records follow.
    Transaction t(m_conn, Transaction::Kind::Write);
    if (!t.isActive()) {
        out.fault = m_lastFault = m_conn.fault();
        return out;
    }
    bool rowMissing = false;
    const auto pos = positionInTransaction(&rowMissing);
    if (!pos) {
        out.fault = m_lastFault;
        return out;
    }
    // A stored 65500 is followed by slot 1, like 0.
    const int32_t base = firstSlot ? (*firstSlot - 1) % RingSlots
                                   : (*pos % RingSlots + skip % RingSlots) % RingSlots;
    auto logsFailed = [&] {
        out.fault = m_lastFault = m_conn.fault() == DbFault::None ? DbFault::Io : m_conn.fault();
        return out;
    };
    if (!m_logs.begin())
        return logsFailed();
    int32_t slot = 0;
    for (int i = 0; i < count; ++i) {
        slot = (base + i) % RingSlots + 1;
        if (!putRecord(slot, records[size_t(i)])) {
            out.fault = m_lastFault;
            return out;
        }
        if (!m_logs.add(records[size_t(i)]))
            return logsFailed();
    }
    // The logs keep what the ring's records need, about every ten minutes.
    const bool trim = m_sinceTrim + count >= TrimRecords;
    if (trim && !m_logs.trim())
        return logsFailed();
    if (!writePositionRow(slot, records[size_t(count - 1)].month, rowMissing)) {
        out.fault = m_lastFault;
        return out;
    }
    if (!t.commit()) {
        out.fault = m_lastFault = m_conn.fault();
        return out;
    }
    m_logs.committed();
    m_sinceTrim = trim ? 0 : m_sinceTrim + count;
    out.firstSlot = base % RingSlots + 1;
    out.position = slot;
    return out;
}

SampleWriter::RunResult SampleWriter::storeAt(int32_t slot, const PendingRecord& r)
{
    return store(std::deque<PendingRecord>{r}, 1, 0, slot);
}

bool SampleWriter::checkpoint()
{
    assertOwner();
    return m_prepared && m_conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
}

} // namespace tr
