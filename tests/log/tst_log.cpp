// The sample database and the logger: ring rule, elapsed seconds, the window
// queries, faults of the file, and records that survive a killed process.
#include <QtTest>

#include <csignal>
#include <random>

#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "Numbers.h"
#include "SampleDb.h"
#include "SampleLogger.h"
#include "TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// Tests the sample logger against real SQLite files, with a clock that moves only when a test sets
// or advances it. A tick takes the last position from the file, writes the readings to the next
// ring slot and stores the new position; the tests then check this through SampleDb or through a
// separate plain connection. Faults are made by editing the file, by file permissions, or by
// running logchild as a second process that locks the database or is killed while storing. Tests
// that prepare a file from outside close the SampleDb first and open it again afterwards.
const QDateTime Start(QDate(2026, 12, 22), QTime(10, 0, 0));

// Reads a scalar with a plain connection of its own.
QVariant scalar(const QString& db, const QString& sql)
{
    QVariant v;
    {
        // The inner block ends the lifetime of the query and the connection handle.
        // removeDatabase() must come after that, because Qt warns about a connection still in use
        // and its queries stop working.
        QSqlDatabase c =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        c.setDatabaseName(db);
        if (c.open()) {
            QSqlQuery q(c);
            if (q.exec(sql) && q.next())
                v = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return v;
}

// Leaves a database that has the given position but no records. Storing one record first makes
// sure the tables and the position row exist, so the UPDATE has a row to change. Callers close
// their own SampleDb beforehand.
void setPosition(const QString& db, int pos)
{
    SampleDb d;
    d.open(db);
    StoredRecord r;
    r.slot = 1;
    d.store(r, 1); // writes slot 1 and the position row
    d.close();
    QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("set"));
    c.setDatabaseName(db);
    c.open();
    // arg() replaces both %1 places, so position and position_copy stay equal.
    QSqlQuery(c).exec(
        QStringLiteral("UPDATE sl_void SET position = %1, position_copy = %1").arg(pos));
    QSqlQuery(c).exec(QStringLiteral("DELETE FROM pv_data"));
    c.close();
    // Assigning an empty handle releases the last reference, which has to happen before the
    // connection is removed.
    c = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("set"));
}

QByteArray fileHash(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The member order matters: logger is built from state, clock and db, so they must be declared
// before it, and it is destroyed before them. The constructor does not open the database, which
// leaves a test free to prepare the file first.
struct Logging {
    DataDir data;
    MeterState state;
    FixedClock clock{Start};
    SampleDb db;
    SampleLogger logger{state, clock, db};
    Logging() { state.loggingEnabled = true; }
    bool open() { return db.open(data.dbPath()); }
};

} // namespace

// Every test creates its own data directory, so the tests do not depend on their order. ringRule()
// runs once per row of ringRule_data().
class tst_log : public QObject {
    Q_OBJECT
private slots:
    void newFileHasTablesAndPositionZero();
    void ringRule_data();
    void ringRule();
    void storesOncePerClockSecond();
    void clockSetBackStoresAtOnce();
    void recordHoldsEveryColumn();
    void slotIsOverwrittenInPlace();
    void flagOnlyWhileLoggingEnabled();
    void otherConnectionSeesCommits();
    void windowQueries();
    void windowSortsByDateAndTime();
    void unopenableFileKeepsCountingInMemory();
    void positionRowMissing();
    void fileThatIsNoDatabaseIsLeftAlone();
    void readOnlyFileIsNotWritten();
    void writeLockOfAnotherProcess();
    void killedLoggerLosesNothing();
};

void tst_log::newFileHasTablesAndPositionZero()
{
    Logging l;
    QVERIFY(!QFile::exists(l.data.dbPath()));
    QVERIFY(l.open());
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(0));
    QCOMPARE(
        scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM pragma_table_info('pv_data')"))
            .toInt(),
        29);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 1);
    // WAL mode is recorded in the database file itself, which is why an unrelated connection can
    // see it.
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("PRAGMA journal_mode")).toString(),
             QStringLiteral("wal"));
    QCOMPARE(
        scalar(l.data.dbPath(),
               QStringLiteral(
                   "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='pv_data'"))
            .toInt(),
        1);
    // An existing file is opened as it is.
    l.db.close();
    // Opening again must not seed a second position row.
    QVERIFY(l.open());
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 1);
}

// The position names the last slot written, and slots run from 1 to 65500. After 65499 comes
// 65500, then 1. A position outside the ring is not reduced by modulo, which would turn 99999 into
// slot 34500; it starts over at slot 1, as does a negative one.
void tst_log::ringRule_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("0") << 0 << 1 << 2;
    QTest::newRow("65499") << 65499 << 65500 << 1;
    QTest::newRow("65500") << 65500 << 1 << 2;
    QTest::newRow("beyond the ring") << 99999 << 1 << 2;
    QTest::newRow("negative starts over") << -5 << 1 << 2;
}

void tst_log::ringRule()
{
    QFETCH(int, stored);
    QFETCH(int, first);
    QFETCH(int, second);
    Logging l;
    QVERIFY(l.open());
    l.db.close();
    setPosition(l.data.dbPath(), stored);
    QVERIFY(l.open());
    QVERIFY(l.logger.tick()); // the first tick after start stores at once
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(first));
    QVERIFY(l.db.readSlot(first).has_value());
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT position_copy FROM sl_void")).toInt(),
             first);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT month FROM sl_void")).toInt(), 12);
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(second));
    // Slot 0 means "nothing stored yet" as a position and must never hold a record.
    QVERIFY(!l.db.readSlot(0).has_value());
}

// Time is compared in whole clock seconds. A record made at 10:00:00.050 blocks further ones up to
// .950, and the tick at 10:00:01.050 stores again.
void tst_log::storesOncePerClockSecond()
{
    Logging l;
    QVERIFY(l.open());
    l.clock.set(Start.addMSecs(50));
    QVERIFY(l.logger.tick());
    QCOMPARE(l.logger.secondsSinceLastRecord(), 0.0);
    for (int i = 0; i < 9; ++i) {
        l.clock.advanceMs(100);
        QVERIFY(!l.logger.tick()); // the same clock second, up to 10:00:00.950
    }
    l.clock.advanceMs(100); // 10:00:01.050
    QVERIFY(l.logger.tick());
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(2));
    // Ticks held up for five seconds make one record, not five.
    l.clock.advanceMs(5000);
    // The gap is measured from the last record, 10:00:01 to 10:00:06. The missed seconds are not
    // filled in afterwards: the position moves from 2 to 3.
    QCOMPARE(l.logger.secondsSinceLastRecord(), 5.0);
    QVERIFY(l.logger.tick());
    QVERIFY(!l.logger.tick());
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(3));
}

// The elapsed time is an absolute difference: going from 10:00 back to 9:00 counts as 3600
// seconds, not -3600. With a negative value the logger would stay silent until the clock had
// caught up an hour later.
void tst_log::clockSetBackStoresAtOnce()
{
    Logging l;
    QVERIFY(l.open());
    QVERIFY(l.logger.tick());
    l.clock.advanceMs(-3600 * 1000);
    QCOMPARE(l.logger.secondsSinceLastRecord(), 3600.0);
    QVERIFY(l.logger.tick());
    QVERIFY(!l.logger.tick());
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(3));
    // Across midnight: the date counts too.
    l.clock.set(QDateTime(Start.date().addDays(1), QTime(0, 0, 0)));
    // The times of day alone lie 86399 seconds apart here; with the day added the gap is the true
    // one second.
    l.state.lastLogDate = dayCount(Start.date());
    l.state.lastLogTime = timeOfDay(QTime(23, 59, 59));
    QCOMPARE(l.logger.secondsSinceLastRecord(), 1.0);
}

void tst_log::recordHoldsEveryColumn()
{
    Logging l;
    QVERIFY(l.open());
    for (int k = 0; k < 26; ++k)
        l.state.readings[size_t(k)] = 1000.0f + k;
    l.state.readings[26] = 77; // not stored
    // The 600 ms must vanish: the time is stored as a fraction of the day cut to the whole second,
    // 67320 / 86400 for 18:42:00.
    l.clock.set(QDateTime(QDate(2001, 3, 12), QTime(18, 42, 0, 600)));
    QVERIFY(l.logger.tick());
    const auto r = l.db.readSlot(1);
    QVERIFY(r);
    QCOMPARE(r->date, 36962.0);
    QCOMPARE(r->time, (18 * 3600 + 42 * 60) / 86400.0);
    // These values are whole numbers that a float holds exactly, so the comparison also shows that
    // no column is swapped or rounded.
    for (int k = 0; k < 26; ++k)
        QCOMPARE(r->values[size_t(k)], 1000.0f + k);
    QCOMPARE(l.state.lastLogDate, 36962.0);
    QCOMPARE(l.state.lastLogTime, r->time);
}

// Sends the logger to slot 1 repeatedly by setting the stored position back to 0. The logger
// object lives on and has already counted to 1, so landing in slot 1 again also shows that the
// file's position wins over the one in memory.
void tst_log::slotIsOverwrittenInPlace()
{
    Logging l;
    QVERIFY(l.open());
    l.state.readings[0] = 1;
    QVERIFY(l.logger.tick());
    l.db.close();
    setPosition(l.data.dbPath(), 0);
    QVERIFY(l.open());
    l.state.readings[0] = 1; // refill slot 1 twice through the ring
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    l.db.close();
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rw"));
        c.setDatabaseName(l.data.dbPath());
        c.open();
        QSqlQuery(c).exec(QStringLiteral("UPDATE sl_void SET position = 0"));
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rw"));
    QVERIFY(l.open());
    l.state.readings[0] = 2;
    // The last log time lives in l.state and survives closing the database, so without this step
    // the tick would store nothing.
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data WHERE w_id = 1"))
                 .toInt(),
             1);
    QCOMPARE(l.db.readSlot(1)->values[0], 2.0f);
}

// loggingEnabled controls the newSample flag and not the storing: with it off, the record is
// written and the position advances all the same.
void tst_log::flagOnlyWhileLoggingEnabled()
{
    Logging l;
    QVERIFY(l.open());
    l.state.loggingEnabled = false;
    QVERIFY(l.logger.tick());
    QCOMPARE(l.state.newSample, false);
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(1));
    l.state.loggingEnabled = true;
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    QCOMPARE(l.state.newSample, true);
}

void tst_log::otherConnectionSeesCommits()
{
    Logging l;
    QVERIFY(l.open());
    SampleDb reader;
    QVERIFY(reader.open(l.data.dbPath()));
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(0));
    QVERIFY(l.logger.tick());
    // The reader stays open across the commit. It sees the new position because its earlier read
    // left no transaction open, which in WAL mode would pin the old snapshot.
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(1));
    QVERIFY(reader.readSlot(1).has_value());
}

void tst_log::windowQueries()
{
    DataDir data;
    // A full ring on its second lap, newest record in slot 100, one per second.
    const double t0 = dayCount(QDate(2026, 12, 1));
    // Slot 101 is the oldest with offset 0, slot 65500 has 65399, slot 1 has 65400 and slot 100 is
    // the newest with 65499. That is below 86400 seconds, so the whole ring fits in one day.
    auto when = [&](int s) { return t0 + ((s + RingSlots - 101) % RingSlots) / 86400.0; };
    auto value = [](int s, int k) { return float(s + k); };
    fillRing(data.dbPath(), RingSlots, 100, when, value);
    SampleDb db;
    QVERIFY(db.open(data.dbPath()));
    std::vector<int> got;
    auto collect = [&](int, double, double, const float* v) { got.push_back(int(v[0])); };

    // The window ends at the given slot and reaches back over 241 slots: 5000 - 240 = 4760.
    auto rows = db.readWindow(5000, 241, collect);
    QCOMPARE(rows, std::optional<int>(241));
    QCOMPARE(got.front(), 4760);
    QCOMPARE(got.back(), 5000);
    QVERIFY(std::is_sorted(got.begin(), got.end()));

    // Wrapped: the top of the ring first (it was stored earlier here).
    got.clear();
    // Going back 240 slots from 100 passes the start of the ring: 100 - 240 + 65500 = 65360. Slots
    // 65360 to 65500 are 141 rows, at indexes 0 to 140, and slot 1 follows at 141.
    rows = db.readWindow(100, 241, collect);
    QCOMPARE(rows, std::optional<int>(241));
    QCOMPARE(got.front(), 65360);
    QCOMPARE(got[140], 65500);
    QCOMPARE(got[141], 1);
    QCOMPARE(got.back(), 100);
}

void tst_log::windowSortsByDateAndTime()
{
    DataDir data;
    // Slots 1..10 at 12:00:0s; then the clock went back an hour for 11..20.
    const double d = dayCount(QDate(2026, 12, 22));
    auto when = [&](int s) { return d + (s <= 10 ? 12 * 3600 + s : 11 * 3600 + s) / 86400.0; };
    auto value = [](int s, int) { return float(s); };
    fillRing(data.dbPath(), 20, 20, when, value);
    SampleDb db;
    QVERIFY(db.open(data.dbPath()));
    std::vector<int> got;
    // Slots 11 to 20 carry times from 11:00:11 and slots 1 to 10 times from 12:00:01, so rows
    // sorted by time start with slot 11 and reach slot 1 at index 10.
    db.readWindow(20, 20, [&](int, double, double, const float* v) { got.push_back(int(v[0])); });
    QCOMPARE(got.size(), size_t(20));
    QCOMPARE(got.front(), 11);
    QCOMPARE(got[9], 20);
    QCOMPARE(got[10], 1);
}

// Runs store cycles in a child that cannot write where root could.
static QStringList runTicks(const QString& db, int n)
{
    QProcess child;
    child.start(binDir() + QStringLiteral("/logchild"),
                {QStringLiteral("ticks"), db, QString::number(n)});
    child.waitForFinished(20000);
    return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Grants read and search rights to others on dir and its parents, stopping below the shared temp
// folder so that its own permissions stay as they are.
static void openUp(const QString& dir)
{
    // The unprivileged child must reach the folder.
    for (QString d = dir; d.startsWith(QDir::tempPath()) && d != QDir::tempPath();
         d = QFileInfo(d).absolutePath())
        QFile::setPermissions(d, QFileDevice::Permissions(0x7755));
}

// When the file cannot be created, ticks still succeed, count from 1 in memory and set the flag.
// The folder must stay empty, without even a leftover journal.
void tst_log::unopenableFileKeepsCountingInMemory()
{
    Logging l;
    const QString folder = l.data.path() + QStringLiteral("/locked");
    QDir().mkpath(folder);
    openUp(l.data.path());
    QFile::setPermissions(folder, QFileDevice::Permissions(0x5555));
    const QString path = folder + QStringLiteral("/Rdatabj.db");
    const QStringList out = runTicks(path, 3);
    QCOMPARE(out, (QStringList{"open 0", "pos 1 flag 1", "pos 2 flag 1", "pos 3 flag 1"}));
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    // A folder that cannot exist (its parent is a file) fails the same way.
    QFile file(l.data.path() + QStringLiteral("/plain"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!l.db.open(file.fileName() + QStringLiteral("/Rdatabj.db")));
    QVERIFY(l.logger.tick());
    QCOMPARE(l.logger.position, 1);
    QCOMPARE(l.state.newSample, true);
}

// Without a position row the logger falls back to its counter in memory and still writes the
// records. It does not create the row again, as the final count of 0 shows.
void tst_log::positionRowMissing()
{
    Logging l;
    QVERIFY(l.open());
    l.db.close();
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rw"));
        c.setDatabaseName(l.data.dbPath());
        c.open();
        QSqlQuery(c).exec(QStringLiteral("DELETE FROM sl_void"));
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rw"));
    QVERIFY(l.open());
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(l.logger.tick());
        l.clock.advanceMs(1000);
    }
    QCOMPARE(l.logger.position, 3);
    QVERIFY(l.db.readSlot(3).has_value()); // records still go to the counted got
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 0);
}

void tst_log::fileThatIsNoDatabaseIsLeftAlone()
{
    Logging l;
    QDir().mkpath(l.data.path());
    QFile f(l.data.dbPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    std::mt19937 rng(1);
    QByteArray junk(8192, 0);
    for (auto& c : junk)
        c = char(rng());
    f.write(junk);
    f.close();
    const QByteArray before = fileHash(l.data.dbPath());
    // The result is not checked because SQLite opens a file without reading its header and notices
    // the wrong format at the first access. What counts are the ticks and the unchanged hash.
    l.open();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(l.logger.tick());
        l.clock.advanceMs(1000);
    }
    QCOMPARE(l.logger.position, 3);
    l.db.close();
    QCOMPARE(fileHash(l.data.dbPath()), before);
}

void tst_log::readOnlyFileIsNotWritten()
{
    Logging l;
    QVERIFY(l.open());
    QVERIFY(l.logger.tick());
    l.db.close();
    // Fold the journal back into the file, then make file and folder read-only.
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).toInt(), 0);
    // openUp() has to come first, because it makes the data folder writable and would undo the
    // read-only mode set below.
    openUp(l.data.path());
    QFile::setPermissions(l.data.dbPath(), QFileDevice::Permissions(0x4444));
    // The folder is locked as well because WAL mode creates its side files next to the database.
    QFile::setPermissions(l.data.path(), QFileDevice::Permissions(0x5555));
    const QByteArray before = fileHash(l.data.dbPath());
    const QStringList out = runTicks(l.data.dbPath(), 3);
    // One "open" line and three ticks; whether the open itself succeeds is left to the platform.
    QCOMPARE(out.size(), 4);
    QVERIFY(out.last().startsWith(QStringLiteral("pos ")));
    QCOMPARE(fileHash(l.data.dbPath()), before);
    // Removing files needs write permission on their folder, so it is given back before the data
    // directory goes away.
    QFile::setPermissions(l.data.path(), QFileDevice::Permissions(0x7700));
}

void tst_log::writeLockOfAnotherProcess()
{
    Logging l;
    QVERIFY(l.open());
    QVERIFY(l.logger.tick());
    QProcess locker;
    locker.start(binDir() + QStringLiteral("/logchild"),
                 {QStringLiteral("lock"), l.data.dbPath(), QStringLiteral("2000")});
    // The child prints "locked" after it has the write lock. Ticking without waiting for that line
    // could store records before the lock exists.
    QVERIFY(locker.waitForReadyRead(5000));
    QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));
    // While the lock holds, ticks give up quickly and keep the window alive.
    qint64 longest = 0;
    for (int i = 0; i < 5; ++i) {
        l.clock.advanceMs(1000);
        QElapsedTimer t;
        t.start();
        l.logger.tick();
        longest = std::max(longest, t.elapsed());
    }
    // Five ticks below 250 ms take less than 1250 ms, well within the 2000 ms for which the lock
    // is held.
    QVERIFY2(longest < 250, qPrintable(QString::number(longest)));
    // In WAL mode a writer does not block readers, so the position can be read during the lock.
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(1)); // still readable
    QVERIFY(locker.waitForFinished(5000));
    l.clock.advanceMs(1000);
    QVERIFY(l.logger.tick());
    // The five refused ticks used up no slots: the next record goes to 2 and not to 7.
    QCOMPARE(l.db.readPosition(), std::optional<int32_t>(2)); // resumes at the next slot
    QVERIFY(l.db.readSlot(2).has_value());
}

// Kills a storing child 25 times on the same database. A slot that the child has reported was
// committed before, so it must be readable afterwards with the values that valueOf() in the child
// derives from the slot number.
void tst_log::killedLoggerLosesNothing()
{
    DataDir data;
    std::mt19937 rng(20261222);
    std::map<int, int> reported; // slot -> order of its report
    int newest = 0;
    const int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        // The start argument moves each child's clock 100000 seconds further, so later rounds
        // carry later times.
        child.start(binDir() + QStringLiteral("/logchild"),
                    {QStringLiteral("log"), data.dbPath(), QString::number(round * 100000)});
        QVERIFY(child.waitForStarted());
        // Kill at a random moment once it is storing (start-up time varies).
        QVERIFY(child.waitForReadyRead(10000));
        QTest::qWait(int(std::uniform_int_distribution<int>(5, 200)(rng)));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("committed "))
                continue;
            // "committed " has ten characters, so mid(10) leaves the slot number.
            newest = line.mid(10).toInt();
            reported[newest] = round;
        }
    }
    // Guards against a test that passes because the kills came before much was stored.
    QVERIFY2(reported.size() > 100, qPrintable(QString::number(reported.size())));
    QCOMPARE(scalar(data.dbPath(), QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
    SampleDb db;
    QVERIFY(db.open(data.dbPath()));
    for (const auto& [slot, round] : reported) {
        const auto r = db.readSlot(slot);
        QVERIFY2(r, qPrintable(QString::number(slot)));
        // Checks the first and the last stored reading of the row. Slot 12345 would give 2345 and
        // 2351.25, both exact in a float.
        QCOMPARE(r->values[0], float(slot % 10000));
        QCOMPARE(r->values[25], float(slot % 10000) + 25.0f / 4);
    }
    // The position names the newest record: the last one reported, or one
    // that was committed in the instant before the kill and is stored too.
    const auto pos = db.readPosition();
    QVERIFY(pos);
    QVERIFY2(*pos == newest || *pos == newest + 1, qPrintable(QString::number(*pos)));
    QVERIFY(db.readSlot(*pos).has_value());
    // Count and position agree only on the first lap of the ring, while fewer than 65500 records
    // exist. A record whose report was cut off by a kill is counted too, since the next child
    // continues after it.
    QCOMPARE(scalar(data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), *pos);
    qInfo("kill test: %d rounds, %d records reported, position %d", rounds, int(reported.size()),
          *pos);
}

// No widgets are used here, so a core application without a display is enough for the SQL driver
// and QProcess.
QTEST_GUILESS_MAIN(tst_log)
#include "tst_log.moc"
