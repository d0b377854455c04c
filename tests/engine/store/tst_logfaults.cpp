// The store against faults of the file and its surroundings: empty and
// table-less files, a stop during creation, locks of another program, a full
// disk, read-only storage, damaged files, bad position rows, a second copy
// of the program. After each, every second is stored and none is lost.
#include <QtTest>

#include <csignal>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include "engine/store/LogFixtures.h"
#include "link/Line.h"
#include "meter/Meter.h"
#include "store/DataFolderLock.h"

using namespace tr;
using namespace tr::test;

namespace {

QByteArray randomBytes(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(n, 0);
    for (auto& c : b)
        c = char(rng());
    return b;
}

// A complete file with count records in slots 1..count, one a second up to
// LogStart, so that the records of a clock started there follow them.
void fileWithRecords(const QString& db, int count)
{
    const double start =
        dayCount(LogStart.date()) + timeOfDay(LogStart.time()) - (count - 1) / 86400.0;
    fillRing(
        db, count, count, [=](int s) { return start + (s - 1) / 86400.0; },
        [](int s, int) { return float(-s); });
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Extra files in the folder beside the database and its journals.
QStringList extraEntries(const QString& folder)
{
    QStringList out;
    for (const QString& e : entries(folder))
        if (!e.startsWith(QStringLiteral("Rdatabj.db")) ||
            (e != QStringLiteral("Rdatabj.db") && e != QStringLiteral("Rdatabj.db-wal") &&
             e != QStringLiteral("Rdatabj.db-shm")))
            out << e;
    return out;
}

bool isCompleteFile(const QString& db)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM pragma_table_info('pv_data')"))
                   .toInt() == 29 &&
           scalar(db, QStringLiteral("SELECT count(*) FROM sl_void")).toInt() == 1;
}

} // namespace

class tst_logfaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void emptyFilesAreInitialised_data();
    void emptyFilesAreInitialised();
    void stopDuringCreationLeavesNoEmptyFile();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void movedAsideNameIsNeverReused();
    void badPositionOnAFullRing_data();
    void badPositionOnAFullRing();
    void lockOfAnotherProgram_data();
    void lockOfAnotherProgram();
    void ticksNeverWaitOnALock();
    void fullDisk_data();
    void fullDisk();
    void readOnlyStorage_data();
    void readOnlyStorage();
    void waitingIsBoundedByTheRing();
    void statusChangesOnAFaultAndClears();
    void lackOfFileDescriptorsIsSaidAsSuch_data();
    void lackOfFileDescriptorsIsSaidAsSuch();
    void secondCopyIsRefused();
    void secondProgramDoesNotOpenTheDatabase();
    void lockNameThatIsNoFileIsRefused_data();
    void lockNameThatIsNoFileIsRefused();
    void lostLockIsTakenAgain_data();
    void lostLockIsTakenAgain();
    void lockTakenMeanwhileStopsTheWrites();
    void movedFolderIsFollowed();
    void replacedFileIsTakenUp();

private:
    QTemporaryDir m_shared;
    QString m_fullRing; // 65500 records, newest in slot 5000, position 5000
};

void tst_logfaults::initTestCase()
{
    // One full ring for every case that needs one, copied per case.
    m_fullRing = m_shared.path() + QStringLiteral("/ring.db");
    const double t0 = dayCount(LogStart.date()) + timeOfDay(LogStart.time());
    fillRing(
        m_fullRing, RingSlots, 5000,
        [=](int s) { return t0 - ((5000 - s + RingSlots) % RingSlots + 1) / 86400.0; },
        [](int s, int) { return float(s); });
    QVERIFY(isCompleteFile(m_fullRing));
    QVERIFY(!QFile::exists(m_fullRing + QStringLiteral("-wal")));
}

// ---- 0-byte and table-less files -------------------------------------------

void tst_logfaults::emptyFilesAreInitialised_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("0 bytes") << "zero";
    QTest::newRow("0 bytes beside a journal") << "zero+journal";
    QTest::newRow("a database without tables") << "no tables";
    QTest::newRow("leftover of a stopped creation") << "leftover";
}

void tst_logfaults::emptyFilesAreInitialised()
{
    QFETCH(QString, kind);
    Logging l;
    const QString db = l.data.dbPath();
    const QByteArray journal = randomBytes(5000, 7);
    if (kind == QStringLiteral("zero")) {
        writeFile(db, {});
    } else if (kind == QStringLiteral("zero+journal")) {
        writeFile(db, {});
        writeFile(db + QStringLiteral("-wal"), journal);
    } else if (kind == QStringLiteral("no tables")) {
        QVERIFY(execAll(db, {QStringLiteral("PRAGMA user_version = 7")}));
        QVERIFY(QFileInfo(db).size() > 0);
    } else {
        // What an interrupted creation leaves: the empty name and a half-built
        // temporary file of a process that is gone.
        writeFile(db, {});
        writeFile(db + QStringLiteral(".tmp-999999-0"), randomBytes(100, 3));
    }
    l.start();
    QVERIFY(l.status().ok);
    QVERIFY(l.status().movedAside.isEmpty());
    QVERIFY(l.tick());
    QVERIFY(isCompleteFile(db));
    QCOMPARE(scalar(db, QStringLiteral("SELECT position FROM sl_void")).toInt(), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM pv_data WHERE w_id = 1")).toInt(), 1);
    const QStringList extra = extraEntries(l.data.path());
    if (kind == QStringLiteral("zero+journal")) {
        // The journal is kept, never deleted, and never applied to the new file.
        QCOMPARE(extra.size(), 1);
        QVERIFY2(extra[0].startsWith(QStringLiteral("Rdatabj.db.orphan-")) &&
                     extra[0].endsWith(QStringLiteral("-wal")),
                 qPrintable(extra[0]));
        QCOMPARE(fileHash(l.data.path() + u'/' + extra[0]),
                 QCryptographicHash::hash(journal, QCryptographicHash::Sha256));
    } else {
        QCOMPARE(extra, QStringList());
    }
}

void tst_logfaults::stopDuringCreationLeavesNoEmptyFile()
{
    DataDir data;
    const QString db = data.dbPath();
    std::mt19937 rng(4);
    int complete = 0, missing = 0;
    for (int round = 0; round < 20; ++round) {
        QFile::remove(db);
        QProcess child;
        child.start(binDir() + QStringLiteral("/logchild"), {QStringLiteral("create"), db});
        QVERIFY(child.waitForReadyRead(10000));
        QThread::usleep(std::uniform_int_distribution<unsigned>(0, 12000)(rng));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        // Either there is no file yet, or a complete one; never an empty one.
        if (!QFile::exists(db)) {
            ++missing;
            continue;
        }
        QVERIFY2(QFileInfo(db).size() > 0, qPrintable(QString::number(round)));
        QVERIFY2(isCompleteFile(db), qPrintable(QString::number(round)));
        ++complete;
    }
    qInfo("stopped creations: %d left no file, %d a complete one", missing, complete);
    // The next start builds the file and clears the stopped ones' leftovers.
    QFile::remove(db);
    Logging l;
    l.start(db);
    QVERIFY(l.tick());
    QCOMPARE(scalar(db, QStringLiteral("SELECT position FROM sl_void")).toInt(), 1);
    QCOMPARE(QDir(data.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden),
             QStringList());
}

// ---- damaged files ---------------------------------------------------------

void tst_logfaults::damagedFileIsMovedAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "junk";
    QTest::newRow("damaged header") << "header";
    QTest::newRow("random bytes in the middle") << "middle";
    QTest::newRow("missing columns") << "columns";
    QTest::newRow("another program's tables") << "foreign";
}

void tst_logfaults::damagedFileIsMovedAside()
{
    QFETCH(QString, kind);
    Logging l;
    const QString db = l.data.dbPath();
    if (kind == QStringLiteral("junk")) {
        writeFile(db, randomBytes(8192, 1));
    } else if (kind == QStringLiteral("header")) {
        fileWithRecords(db, 300);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(randomBytes(100, 2));
        f.close();
    } else if (kind == QStringLiteral("middle")) {
        fileWithRecords(db, 3000);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(f.size() / 2 / 4096 * 4096));
        f.write(randomBytes(3 * 4096, 3));
        f.close();
        // The fixture itself: SQLite finds it damaged.
        const QString copy = l.data.path() + QStringLiteral("/copy.db");
        QVERIFY(QFile::copy(db, copy));
        QVERIFY(scalar(copy, QStringLiteral("PRAGMA integrity_check")).toString() !=
                QStringLiteral("ok"));
        for (const QString& e : QDir(l.data.path()).entryList({QStringLiteral("copy.db*")}))
            QFile::remove(l.data.path() + u'/' + e);
    } else if (kind == QStringLiteral("columns")) {
        QVERIFY(execAll(db, {QStringLiteral("CREATE TABLE pv_data (w_id INTEGER, w_date REAL, "
                                            "w_time REAL, v0 REAL)"),
                             QStringLiteral("INSERT INTO pv_data VALUES (1, 46000, 0.5, 7)"),
                             QStringLiteral("CREATE TABLE sl_void (a INTEGER, b INTEGER, "
                                            "c INTEGER)"),
                             QStringLiteral("INSERT INTO sl_void VALUES (1, 1, 12)")}));
    } else {
        QVERIFY(execAll(db, {QStringLiteral("CREATE TABLE notes (t TEXT)"),
                             QStringLiteral("INSERT INTO notes VALUES ('keep me')")}));
    }
    QVERIFY(!QFile::exists(db + QStringLiteral("-wal")));
    const QByteArray before = fileHash(db);

    l.start();
    QVERIFY(l.status().ok);
    const QString aside = l.status().movedAside;
    QVERIFY2(QRegularExpression(QStringLiteral("/Rdatabj\\.db\\.damaged-\\d{8}-\\d{6}$"))
                 .match(aside)
                 .hasMatch(),
             qPrintable(aside));
    QCOMPARE(QFileInfo(aside).absolutePath(), l.data.path());
    QCOMPARE(l.status().text(), QStringLiteral("数据库已损坏，已另存为 ") + aside);
    // Kept with every byte, and nothing is written into it.
    for (int i = 0; i < 3; ++i)
        QVERIFY(i == 0 ? l.tick() : l.nextSecond());
    l.stop();
    QCOMPARE(fileHash(aside), before);
    // Logging goes on in a new file.
    QVERIFY(isCompleteFile(db));
    const std::vector<Row> rows = rowsByTime(db);
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(rows.front().slot, 1);
    QCOMPARE(gapIn(rows), QString());
}

void tst_logfaults::movedAsideNameIsNeverReused()
{
    Logging l;
    const QString db = l.data.dbPath();
    writeFile(db, randomBytes(4096, 5));
    const QByteArray damaged = fileHash(db);
    // Every name of the next seconds is taken already.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (int s = 0; s < 5; ++s) {
        taken << damagedName(db, now.addSecs(s));
        writeFile(taken.last(), "earlier " + QByteArray::number(s));
    }
    l.start();
    const QString aside = l.status().movedAside;
    QVERIFY2(aside.endsWith(QStringLiteral(".2")), qPrintable(aside));
    QVERIFY(!taken.contains(aside));
    QCOMPARE(fileHash(aside), damaged);
    for (int s = 0; s < 5; ++s) {
        QFile f(taken[s]);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), "earlier " + QByteArray::number(s));
    }
    QVERIFY(l.tick());
    QCOMPARE(scalar(db, QStringLiteral("SELECT position FROM sl_void")).toInt(), 1);
}

// ---- the position row ------------------------------------------------------

void tst_logfaults::badPositionOnAFullRing_data()
{
    QTest::addColumn<QString>("row"); // the position row's two first values, "" for no row
    QTest::addColumn<QString>("tie"); // a slot given the newest record's time, "" for none
    QTest::addColumn<int>("next");    // the slot the next record goes to
    QTest::newRow("NULL") << "NULL, NULL"
                          << "" << 5001;
    QTest::newRow("text") << "'abc', 'abc'"
                          << "" << 5001;
    QTest::newRow("0") << "0, 0"
                       << "" << 5001;
    QTest::newRow("-5") << "-5, -5"
                        << "" << 5001;
    QTest::newRow("70000") << "70000, 70000"
                           << "" << 5001;
    QTest::newRow("not whole") << "4000.5, 4000.5"
                               << "" << 5001;
    QTest::newRow("missing row") << ""
                                 << "" << 5001;
    QTest::newRow("spare copy names an older record") << "NULL, 3000"
                                                      << "" << 5001;
    // Slot 3000 gets the time of slot 5000: the newest by time is either;
    // the spare copy tells which came last.
    QTest::newRow("spare copy names a record as new") << "NULL, 5000"
                                                      << "3000" << 5001;
    QTest::newRow("spare copy names the other record as new") << "NULL, 3000"
                                                              << "3000" << 3001;
    QTest::newRow("a valid position is followed") << "4000, 4000"
                                                  << "" << 4001;
    QTest::newRow("65500 is followed by 1") << "65500, 65500"
                                            << "" << 1;
}

void tst_logfaults::badPositionOnAFullRing()
{
    QFETCH(QString, row);
    QFETCH(QString, tie);
    QFETCH(int, next);
    Logging l;
    const QString db = l.data.dbPath();
    QDir().mkpath(l.data.path());
    QVERIFY(QFile::copy(m_fullRing, db));
    QStringList sql = {QStringLiteral("DELETE FROM sl_void")};
    if (!row.isEmpty())
        sql << QStringLiteral("INSERT INTO sl_void VALUES (%1, 12)").arg(row);
    if (!tie.isEmpty())
        sql << QStringLiteral("UPDATE pv_data SET (w_date, w_time) = (SELECT w_date, w_time FROM "
                              "pv_data WHERE w_id = 5000) WHERE w_id = %1")
                   .arg(tie);
    QVERIFY(execAll(db, sql));
    SampleReader before;
    QVERIFY(before.open(db));
    const auto afterNext = before.readSlot(next % RingSlots + 1);
    QVERIFY(afterNext);
    before.close();

    l.start();
    QCOMPARE(l.store->position(), next == 1 ? RingSlots : next - 1);
    if (row.isEmpty()) // a missing row is written back at once
        QCOMPARE(scalar(db, QStringLiteral("SELECT position FROM sl_void")).toInt(),
                 next == 1 ? RingSlots : next - 1);
    l.state.readings[0] = -1;
    QVERIFY(l.tick());
    SampleReader reader;
    QVERIFY(reader.open(db));
    QCOMPARE(reader.readSlot(next)->values[0], -1.0f);
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(next));
    QCOMPARE(scalar(db, QStringLiteral("SELECT position_copy FROM sl_void")).toInt(), next);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 1);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), RingSlots);
    // The slot after it still holds its old record: nothing else was overwritten.
    const auto kept = reader.readSlot(next % RingSlots + 1);
    QVERIFY(kept);
    QCOMPARE(kept->values[0], afterNext->values[0]);
    QCOMPARE(kept->time, afterNext->time);
}

// ---- locks of another program ----------------------------------------------

void tst_logfaults::lockOfAnotherProgram_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("atStart");
    QTest::newRow("write lock at start-up") << "lock" << true;
    QTest::newRow("exclusive lock at start-up") << "exclusive-mode" << true;
    QTest::newRow("write lock while running") << "lock" << false;
    // While the store has the file open, no one can take it in exclusive
    // locking mode; an exclusive transaction is the most another gets.
    QTest::newRow("exclusive lock while running") << "exclusive" << false;
}

void tst_logfaults::lockOfAnotherProgram()
{
    QFETCH(QString, lock);
    QFETCH(bool, atStart);
    DataDir data;
    fileWithRecords(data.dbPath(), 5);
    Pipeline p;
    std::unique_ptr<QProcess> locker;
    if (atStart) {
        locker = startLocker(lock, data.dbPath(), 2000);
        QVERIFY(locker);
        p.start(data.dbPath());
    } else {
        p.start(data.dbPath());
        p.run(500);
        QVERIFY(p.settled(3000));
        locker = startLocker(lock, data.dbPath(), 2000);
        QVERIFY(locker);
    }
    p.run(1500); // while the lock holds
    QVERIFY(p.sawFault(DbFault::Busy));
    QVERIFY2(p.mostWaiting() >= 5, qPrintable(QString::number(p.mostWaiting())));
    QVERIFY(locker->waitForFinished(5000));
    p.run(500);
    QVERIFY(p.settled(3000));
    // Every second is there, each in the slot after the one before.
    const std::vector<Row> rows = rowsByTime(data.dbPath());
    QCOMPARE(int(rows.size()), 5 + p.handed);
    QCOMPARE(rows.back().slot, 5 + p.handed);
    QCOMPARE(gapIn(rows), QString());
    // The neighbour on the same thread stored all of its own meanwhile.
    const std::vector<Row> theirs = rowsByTime(p.neighbourPath());
    QCOMPARE(int(theirs.size()), p.neighbourHanded);
    QCOMPARE(gapIn(theirs), QString());
}

void tst_logfaults::ticksNeverWaitOnALock()
{
    DataDir data;
    fileWithRecords(data.dbPath(), 5);
    Pipeline p;
    p.start(data.dbPath());
    QVERIFY(waitFor([&] { return p.store->status().fileOpen; }, 5000));
    auto locker = startLocker(QStringLiteral("exclusive"), data.dbPath(), 1500);
    QVERIFY(locker);
    qint64 longest = 0;
    for (int i = 0; i < 10; ++i) {
        p.clock.advanceMs(1000);
        QElapsedTimer t;
        t.start();
        QVERIFY(p.logger->tick());
        ++p.handed;
        longest = std::max(longest, t.elapsed());
        waitFor([] { return false; }, 50);
    }
    // The tick hands the record over; the wait for the lock is the store thread's.
    QVERIFY2(longest < 250, qPrintable(QString::number(longest)));
    QVERIFY(locker->waitForFinished(5000));
    QVERIFY(p.settled(3000));
    QCOMPARE(gapIn(rowsByTime(data.dbPath())), QString());
}

// ---- a full disk -----------------------------------------------------------

void tst_logfaults::fullDisk_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("full at start-up") << true;
    QTest::newRow("full while running") << false;
}

void tst_logfaults::fullDisk()
{
    QFETCH(bool, atStart);
    Logging l;
    SmallDisk disk(l.data.path(), 512);
    QVERIFY2(disk.isMounted(), qPrintable(QStringLiteral("mount tmpfs: %1").arg(disk.error())));
    int handed = 0;
    if (atStart) {
        disk.fill();
        l.start();
        QVERIFY(!l.status().ok);
        QCOMPARE(l.status().fault, DbFault::Full);
        QCOMPARE(l.status().text(), QStringLiteral("磁盘已满"));
        QVERIFY(!QFile::exists(l.data.dbPath())); // no empty file either
    } else {
        l.start();
        for (; handed < 5; ++handed)
            QVERIFY(handed == 0 ? l.tick() : l.nextSecond());
        QVERIFY(l.status().ok);
        disk.fill();
    }
    // Records wait while the disk is full (the journal has to grow soon).
    int waiting = 0;
    for (int i = 0; i < 20 && waiting < 3; ++i) {
        QVERIFY(handed == 0 ? l.tick() : l.nextSecond());
        ++handed;
        l.store->retry();
        waiting = l.status().waiting;
    }
    QVERIFY2(waiting >= 3, qPrintable(QString::number(waiting)));
    QCOMPARE(l.status().fault, DbFault::Full);
    disk.makeRoom();
    l.store->retry();
    QVERIFY(l.status().ok);
    QCOMPARE(l.status().waiting, 0);
    l.stop();
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
    // Every record, each second in the slot after the one before.
    const std::vector<Row> rows = rowsByTime(l.data.dbPath());
    QCOMPARE(int(rows.size()), handed);
    QCOMPARE(rows.front().slot, 1);
    QCOMPARE(rows.front().second, 0);
    QCOMPARE(rows.back().slot, handed);
    QCOMPARE(gapIn(rows), QString());
}

// ---- read-only storage -----------------------------------------------------

void tst_logfaults::readOnlyStorage_data()
{
    QTest::addColumn<bool>("folderToo");
    // SQLite cannot even read a WAL file whose folder it cannot write.
    QTest::newRow("read-only folder") << true;
    // SQLite opens a read-only file read-only; only a new connection writes.
    QTest::newRow("read-only file") << false;
}

void tst_logfaults::readOnlyStorage()
{
    QFETCH(bool, folderToo);
    DataDir data;
    const QString db = data.dbPath();
    fileWithRecords(db, 3);
    QVERIFY(!QFile::exists(db + QStringLiteral("-wal")));
    openUp(data.path());
    QFile::setPermissions(db, QFileDevice::Permissions(0x4444));
    QFile::setPermissions(data.path(), QFileDevice::Permissions(folderToo ? 0x5555 : 0x7777));
    const QByteArray before = fileHash(db);

    // A plain user (root writes anywhere) runs the logger on it.
    QProcess child;
    child.start(binDir() + QStringLiteral("/logchild"), {QStringLiteral("user-run"), db, "8"});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    auto waitForLine = [&](const std::function<bool(const QByteArray&)>& ok, int ms) {
        return waitFor(
            [&] {
                out += child.readAllStandardOutput();
                for (const QByteArray& line : out.split('\n'))
                    if (ok(line))
                        return true;
                return false;
            },
            ms);
    };
    // The records wait: the status says so, and the file is untouched.
    QVERIFY2(waitForLine([](const QByteArray& l) { return l == "status 0 3"; }, 10000),
             out.constData());
    QCOMPARE(fileHash(db), before);
    QVERIFY(!out.contains("committed"));

    // Writable again: the waiting records are stored, each second in its slot.
    QFile::setPermissions(data.path(), QFileDevice::Permissions(0x7777));
    QFile::setPermissions(db, QFileDevice::Permissions(0x6666));
    QVERIFY2(child.waitForFinished(20000), out.constData());
    out += child.readAllStandardOutput();
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(out.count("committed "), 8);
    const std::vector<Row> rows = rowsByTime(db);
    QCOMPARE(rows.size(), size_t(11));
    QCOMPARE(rows.back().slot, 11);
    QCOMPARE(gapIn(rows), QString());
}

// ---- the wait is bounded by the ring ---------------------------------------

void tst_logfaults::waitingIsBoundedByTheRing()
{
    Logging l;
    // The file starts at position 100 of a file whose folder is blocked for
    // a while (its name leads nowhere: a plain file stands in its folder's way).
    const QString folder = l.data.path() + QStringLiteral("/late");
    const QString db = folder + QStringLiteral("/Rdatabj.db");
    const QString real = l.data.path() + QStringLiteral("/ready.db");
    fillRing(
        real, 100, 100, [](int s) { return 40000 + s / 86400.0; },
        [](int s, int) { return float(-s); });
    writeFile(folder, "x");
    l.start(db);
    QVERIFY(!l.status().ok);
    const int extra = 10;
    for (int i = 0; i < RingSlots + extra; ++i) {
        l.state.readings[0] = float(i);
        QVERIFY(i == 0 ? l.tick() : l.nextSecond());
    }
    QCOMPARE(l.status().waiting, RingSlots);
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::rename(real, db));
    l.store->retry();
    QVERIFY(l.status().ok);
    QCOMPARE(l.status().waiting, 0);
    // The slots are those each record would have had: record i in slot
    // 100 + i + 1; the first ten were overwritten by the last ten in the ring.
    SampleReader reader;
    QVERIFY(reader.open(db));
    const int32_t last = (100 + RingSlots + extra - 1) % RingSlots + 1;
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(last));
    QCOMPARE(reader.readSlot(last)->values[0], float(RingSlots + extra - 1));
    QCOMPARE(reader.readSlot(101 + extra)->values[0], float(extra));
    QCOMPARE(reader.readSlot(101)->values[0], float(RingSlots));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), RingSlots);
    // Taken by time, the ring holds the last 65500 seconds without a gap.
    const std::vector<Row> rows = rowsByTime(db);
    QCOMPARE(gapIn(rows), QString());
    QCOMPARE(rows.front().slot, 101 + extra);
    QCOMPARE(rows.front().second, extra);
    QCOMPARE(rows.back().slot, last);
}

// ---- the status the UI can show --------------------------------------------

void tst_logfaults::statusChangesOnAFaultAndClears()
{
    DataDir data;
    fileWithRecords(data.dbPath(), 5);
    FixedClock clock(LogStart);
    Line line(clock, LineOptions{{}, std::make_shared<RecordingLink>(), false, {}, {}});
    Meter meter(line, clock, MeterOptions{data.dbPath()});
    bool announced = false; // a commit was announced
    QObject::connect(&meter, &Meter::recordsCommitted, [&] { announced = true; });
    clock.advanceMs(1000); // a second after the file's last record
    QSignalSpy spy(&meter, &Meter::storeStatusChanged);
    line.start();
    meter.start();
    QVERIFY(waitFor([&] { return meter.storeStatus().fileOpen && announced; }, 5000));
    QVERIFY(meter.storeStatus().ok);
    QCOMPARE(meter.storeStatus().text(), QString());

    auto locker = startLocker(QStringLiteral("lock"), data.dbPath(), 1500);
    QVERIFY(locker);
    announced = false;
    clock.advanceMs(1000); // the logger's timer makes the next record
    QVERIFY(waitFor([&] { return !meter.storeStatus().ok; }, 3000));
    QCOMPARE(meter.storeStatus().fault, DbFault::Busy);
    QCOMPARE(meter.storeStatus().text(), QStringLiteral("数据库被锁定"));
    QCOMPARE(meter.storeStatus().waiting, 1);
    QCOMPARE(announced, false); // not announced before it is stored
    QVERIFY(spy.count() >= 2);
    const StoreStatus failing = spy.last().at(0).value<StoreStatus>();
    QVERIFY(!failing.ok);

    QVERIFY(locker->waitForFinished(5000));
    QVERIFY(waitFor([&] { return meter.storeStatus().ok; }, 3000));
    QCOMPARE(meter.storeStatus().waiting, 0);
    QCOMPARE(meter.storeStatus().text(), QString());
    QVERIFY(spy.last().at(0).value<StoreStatus>().ok);
    QVERIFY(waitFor([&] { return announced; }, 1000));
    QCOMPARE(gapIn(rowsByTime(data.dbPath())), QString());
    QCOMPARE(rowsByTime(data.dbPath()).back().slot, 7);
}

// ---- one program per data folder -------------------------------------------

// ---- no file descriptor left ----------------------------------------------

void tst_logfaults::lackOfFileDescriptorsIsSaidAsSuch_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("a file to open") << true;
    QTest::newRow("a file to make") << false;
}

// A process out of file descriptors is told so, not that the database cannot
// be opened; its records wait and go in once descriptors are free again.
void tst_logfaults::lackOfFileDescriptorsIsSaidAsSuch()
{
    QFETCH(bool, fileExists);
    Logging l;
    if (fileExists)
        fileWithRecords(l.data.dbPath(), 3);
    struct rlimit was {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &was), 0);
    // The lowest free descriptor as the limit: every descriptor below it is
    // in use, so the next open fails with EMFILE.
    const int lowest = ::dup(0);
    QVERIFY(lowest >= 0);
    ::close(lowest);
    struct rlimit low = was;
    low.rlim_cur = rlim_t(lowest);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    l.start();
    l.nextSecond();
    l.nextSecond();
    const StoreStatus during = l.status();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &was), 0);
    QVERIFY(!during.ok);
    QCOMPARE(during.fault, DbFault::NoFiles);
    QCOMPARE(during.text(), QStringLiteral("打开的文件过多，无法打开数据库"));
    QCOMPARE(during.waiting, 2);
    l.store->retry();
    QVERIFY(l.status().ok);
    QCOMPARE(int(rowsByTime(l.data.dbPath()).size()), (fileExists ? 3 : 0) + 2);
}

void tst_logfaults::secondCopyIsRefused()
{
    DataDir data;
    auto other = [&](int ms) {
        auto p = std::make_unique<QProcess>();
        p->start(binDir() + QStringLiteral("/logchild"),
                 {QStringLiteral("holdlock"), data.path(), QString::number(ms)});
        p->waitForReadyRead(5000);
        return p;
    };
    {
        DataFolderLock mine(data.path());
        QCOMPARE(mine.acquire(), DataFolderLock::Result::Held);
        QVERIFY(QFile::exists(mine.lockPath()));
        auto p = other(0);
        QCOMPARE(p->readLine().trimmed(), QByteArray("busy"));
        QVERIFY(p->waitForFinished(5000));
    }
    // Released with its holder; and a holder in another process keeps it from us.
    auto p = other(1500);
    QCOMPARE(p->readLine().trimmed(), QByteArray("held"));
    DataFolderLock mine(data.path());
    QCOMPARE(mine.acquire(), DataFolderLock::Result::HeldByOther);
    // The refused one is told who holds the folder.
    QCOMPARE(mine.holderProgram(), QStringLiteral("logchild"));
    QCOMPARE(mine.holderPid(), p->processId());
    QVERIFY2(mine.errorText().endsWith(
                 QStringLiteral(" is held by logchild (pid %1)").arg(p->processId())),
             qPrintable(mine.errorText()));
    QVERIFY(p->waitForFinished(5000));
    // A holder that ends, in any way, leaves the folder free.
    QCOMPARE(mine.acquire(), DataFolderLock::Result::Held);
}

void tst_logfaults::secondProgramDoesNotOpenTheDatabase()
{
    DataDir data;
    auto program = [&] {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(binDir() + QStringLiteral("/tr8420p"), QStringList{});
        return p;
    };
    // With the folder held by another copy, the program stops at its message
    // and never makes the database.
    QProcess holder;
    holder.start(binDir() + QStringLiteral("/logchild"),
                 {QStringLiteral("holdlock"), data.path(), QStringLiteral("60000")});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    auto second = program();
    QVERIFY(second->waitForStarted());
    QTest::qWait(3000);
    QVERIFY(!QFile::exists(data.dbPath()));
    second->kill();
    second->waitForFinished();
    holder.kill();
    holder.waitForFinished();
    // Alone, the same program makes it after its splash.
    auto first = program();
    QVERIFY(first->waitForStarted());
    QVERIFY(waitFor([&] { return QFile::exists(data.dbPath()); }, 8000));
    first->kill();
    first->waitForFinished();
}

void tst_logfaults::lockNameThatIsNoFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file elsewhere") << "link";
    QTest::newRow("a link to nothing") << "dangling";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
}

void tst_logfaults::lockNameThatIsNoFileIsRefused()
{
    QFETCH(QString, kind);
    const auto fileText = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    DataDir data;
    QTemporaryDir elsewhere;
    const QString precious = elsewhere.path() + QStringLiteral("/precious");
    {
        QFile f(precious);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own\n");
    }
    const QString absent = elsewhere.path() + QStringLiteral("/absent");
    DataFolderLock lock(data.path());
    QVERIFY(QDir().mkpath(data.path()));
    const QByteArray name = QFile::encodeName(lock.lockPath());
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(precious, lock.lockPath()));
    else if (kind == QLatin1String("dangling"))
        QVERIFY(QFile::link(absent, lock.lockPath()));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(lock.lockPath()));
    else
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);

    QCOMPARE(lock.acquire(), DataFolderLock::Result::NotAFile);
    QVERIFY(!lock.isHeld());
    QVERIFY2(lock.errorText().contains(QStringLiteral("is not a regular file")),
             qPrintable(lock.errorText()));
    // Nothing outside the folder was written or made.
    QCOMPARE(fileText(precious), QByteArray("the user's own\n"));
    QVERIFY(!QFileInfo::exists(absent));

    // The headless program says what is wrong, not that another copy runs.
    // Were it to start, its port 1 would lead nowhere real.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TR8420P_DEVICE_DIR"), elsewhere.path());
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/tr8420p"),
            {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("1"),
             QStringLiteral("--address"), QStringLiteral("1")});
    const bool ended = p.waitForFinished(10000);
    if (!ended)
        p.kill();
    QVERIFY(ended);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains(lock.lockPath() + QStringLiteral(" is not a regular file")),
             qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("another copy")), qPrintable(err));
    QCOMPARE(fileText(precious), QByteArray("the user's own\n"));
    QVERIFY(!QFile::exists(data.dbPath()));
}

// ---- the folder, the lock and the file changed under a running store -------

namespace {

// The store thread of a program that holds its data folder, ticked by hand.
struct HeldPipeline {
    DataDir data;
    DataFolderLock lock{data.path()};
    Pipeline p;
    bool start()
    {
        if (lock.acquire() != DataFolderLock::Result::Held)
            return false;
        p.start(data.dbPath());
        p.logger->setHandDriven(true);
        return true;
    }
    void records(int n)
    {
        for (int i = 0; i < n; ++i) {
            p.clock.advanceMs(1000);
            for (int k = 0; k < StoredReadings; ++k)
                p.state.readings[size_t(k)] = float(p.handed + 1);
            if (p.logger->tick())
                ++p.handed;
        }
    }
    QByteArray otherTakes(const QString& folder)
    {
        QProcess other;
        other.start(binDir() + QStringLiteral("/logchild"),
                    {QStringLiteral("holdlock"), folder, QStringLiteral("0")});
        other.waitForReadyRead(5000);
        const QByteArray answer = other.readLine().trimmed();
        other.waitForFinished(5000);
        return answer;
    }
};

int rowCount(const QString& db)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM pv_data")).toInt();
}

} // namespace

void tst_logfaults::lostLockIsTakenAgain_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("note");
    QTest::newRow("lock file deleted") << "lock"
                                       << "锁文件曾被删除，已重新锁定数据文件夹";
    QTest::newRow("folder deleted") << "folder"
                                    << "数据文件夹曾被删除，已重新建立并锁定";
}

// Without its lock file the folder is free for a second program: the running
// one notices by itself, takes it again and says so.
void tst_logfaults::lostLockIsTakenAgain()
{
    QFETCH(QString, how);
    QFETCH(QString, note);
    HeldPipeline h;
    QVERIFY(h.start());
    h.records(3);
    QVERIFY(h.p.settled(5000));
    if (how == QStringLiteral("lock"))
        QVERIFY(QFile::remove(h.lock.lockPath()));
    else
        QVERIFY(QDir(h.data.path()).removeRecursively());
    // No record is taken: the store notices between records.
    QVERIFY(waitFor([&] { return QFile::exists(h.lock.lockPath()); }, 6000));
    QCOMPARE(h.otherTakes(h.data.path()), QByteArray("busy"));
    QVERIFY(waitFor([&] { return h.p.store->status().folderNote == note; }, 3000));
    QVERIFY(h.p.store->status().ok);
    QCOMPARE(h.p.store->status().text(), note);
    h.records(2);
    QVERIFY(h.p.settled(5000));
    QCOMPARE(rowCount(h.data.dbPath()), how == QStringLiteral("lock") ? 5 : 2);
}

// A program that got the folder while the lock file was gone holds it: the
// first one writes nothing into the ring, keeps its records in memory, says
// why, and writes them once the other has let go.
void tst_logfaults::lockTakenMeanwhileStopsTheWrites()
{
    HeldPipeline h;
    QVERIFY(h.start());
    h.records(3);
    QVERIFY(h.p.settled(5000));
    // The other program's lock file takes the name at once.
    QTemporaryDir elsewhere;
    QProcess other;
    other.start(binDir() + QStringLiteral("/logchild"),
                {QStringLiteral("holdlock"), elsewhere.path(), QStringLiteral("60000")});
    QVERIFY(other.waitForReadyRead(5000));
    QCOMPARE(other.readLine().trimmed(), QByteArray("held"));
    QVERIFY(::rename(QFile::encodeName(elsewhere.path() + QStringLiteral("/tr8420p.lock")),
                     QFile::encodeName(h.lock.lockPath())) == 0);
    h.records(4);
    h.p.store->settle();
    QCOMPARE(rowCount(h.data.dbPath()), 3);
    QVERIFY(!h.p.store->status().ok);
    QVERIFY(!h.p.store->status().folderHeld);
    QCOMPARE(h.p.store->status().waiting, 4);
    QCOMPARE(
        h.p.store->status().text(),
        QStringLiteral("另一个程序正在使用数据文件夹 %1，记录暂存在内存中").arg(h.data.path()));

    other.kill();
    QVERIFY(other.waitForFinished(5000));
    QVERIFY(h.p.settled(6000));
    QCOMPARE(rowCount(h.data.dbPath()), 7);
    QCOMPARE(gapIn(rowsByTime(h.data.dbPath())), QString());
    QCOMPARE(h.otherTakes(h.data.path()), QByteArray("busy"));
}

// A folder renamed under the program takes the history with it: the store
// keeps writing the file it has open and says where it is; no new, empty
// file starts at the old name.
void tst_logfaults::movedFolderIsFollowed()
{
    HeldPipeline h;
    QVERIFY(h.start());
    h.records(3);
    QVERIFY(h.p.settled(5000));
    const QString moved = h.data.path() + QStringLiteral(".old");
    QVERIFY(QDir().rename(h.data.path(), moved));
    h.records(4);
    QVERIFY(h.p.settled(5000));
    QVERIFY(!QFile::exists(h.data.dbPath()));
    const QString file = moved + QStringLiteral("/Rdatabj.db");
    QCOMPARE(rowCount(file), 7);
    QCOMPARE(gapIn(rowsByTime(file)), QString());
    QCOMPARE(h.p.store->status().movedTo, file);
    QVERIFY(waitFor([&] { return !h.p.store->status().folderNote.isEmpty(); }, 3000));
    QCOMPARE(h.p.store->status().text(),
             QStringLiteral("数据文件夹已被移到 %1，继续写入其中的数据库").arg(moved));
    // The lock went with it: the moved folder is still held.
    QCOMPARE(h.otherTakes(moved), QByteArray("busy"));
}

// Another database put in place of the file with mv: the old journal neither
// hides it nor is folded into it; the new file keeps every record it had and
// takes the new ones after them.
void tst_logfaults::replacedFileIsTakenUp()
{
    HeldPipeline h;
    QVERIFY(h.start());
    h.records(3);
    QVERIFY(h.p.settled(5000));
    h.records(2);
    QVERIFY(h.p.settled(5000));
    QVERIFY(QFile::exists(h.data.dbPath() + QStringLiteral("-wal")));

    constexpr int N = 2000;
    const QString other = h.data.path() + QStringLiteral("/other.db");
    const double t0 = dayCount(LogStart.date()) + timeOfDay(LogStart.time()) - 1;
    fillRing(
        other, N, N, [=](int s) { return t0 + s / 86400.0; },
        [](int s, int k) { return float(s * 100 + k); });
    const QByteArray before = fileHash(other);
    QVERIFY(::rename(QFile::encodeName(other), QFile::encodeName(h.data.dbPath())) == 0);
    h.records(4);
    QVERIFY(h.p.settled(5000));
    h.p.store.reset(); // the program ends: its connections close

    const QString db = h.data.dbPath();
    QVERIFY(fileHash(db) != before);
    QCOMPARE(rowCount(db), N + 4);
    SqlFile f(db);
    const auto kept = f.rows(QStringLiteral("SELECT w_id, v0 FROM pv_data WHERE w_id <= %1 "
                                            "ORDER BY w_id")
                                 .arg(N));
    QCOMPARE(int(kept.size()), N);
    bool same = true;
    for (const auto& r : kept)
        same = same && r[1].toFloat() == float(r[0].toInt() * 100);
    QVERIFY(same);
    QCOMPARE(scalar(db, QStringLiteral("SELECT position FROM sl_void")).toInt(), N + 4);
    QCOMPARE(
        scalar(db, QStringLiteral("SELECT min(v0) FROM pv_data WHERE w_id > %1").arg(N)).toFloat(),
        6.f);
}

QTEST_GUILESS_MAIN(tst_logfaults)
#include "tst_logfaults.moc"
