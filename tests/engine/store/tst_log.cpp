// The sample database and the logger: ring rule, elapsed seconds, the window
// queries, the hand-over to the store, and records that survive a killed
// process.
#include <QtTest>

#include <csignal>
#include <map>
#include <random>

#include "engine/store/LogFixtures.h"

using namespace tr;
using namespace tr::test;

namespace {

// A file whose position row says pos and which holds no record.
void setPosition(const QString& db, int pos)
{
    QVERIFY(execAll(
        db, {QStringLiteral("UPDATE sl_void SET position = %1, position_copy = %1").arg(pos),
             QStringLiteral("DELETE FROM pv_data")}));
}

std::optional<int32_t> positionOf(const QString& db)
{
    SampleReader reader;
    if (!reader.open(db))
        return std::nullopt;
    return reader.readPosition();
}

} // namespace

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
    void everyRecordTakenIsAnnounced();
    void otherConnectionSeesCommits();
    void windowQueries();
    void windowSortsByDateAndTime();
    void unopenableFolderKeepsRecordsInMemory();
    void storeThreadAnnouncesAfterTheCommit();
    void commitIntervalCommitsRecordsTogether();
    void newFilesHaveSmallPagesOldOnesKeepTheirs();
    void handDrivenTicksAreStoredAtOnce();
    void killedLoggerLosesNothing();
    void restartWithinTheSecondStoresItOnce_data();
    void restartWithinTheSecondStoresItOnce();
};

void tst_log::newFileHasTablesAndPositionZero()
{
    Logging l;
    QVERIFY(!QFile::exists(l.data.dbPath()));
    l.start();
    QVERIFY(l.status().fileOpen);
    QVERIFY(l.status().ok);
    QCOMPARE(l.store->position(), 0);
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(0));
    QCOMPARE(
        scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM pragma_table_info('pv_data')"))
            .toInt(),
        29);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 1);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("PRAGMA journal_mode")).toString(),
             QStringLiteral("wal"));
    QCOMPARE(
        scalar(l.data.dbPath(),
               QStringLiteral(
                   "SELECT count(*) FROM sqlite_master WHERE type='index' AND tbl_name='pv_data'"))
            .toInt(),
        1);
    // Built under a temporary name, of which nothing is left.
    QCOMPARE(QDir(l.data.path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden),
             QStringList());
    // An existing file is opened as it is.
    l.stop();
    l.start();
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM sl_void")).toInt(), 1);

    // A reader (the chart's connection) never makes a missing file: it has
    // no records yet. The store's writer makes it complete.
    DataDir other;
    SampleReader chart;
    QVERIFY(!chart.open(other.dbPath()));
    QCOMPARE(chart.lastFault(), DbFault::None);
    QCOMPARE(chart.readPosition(), std::nullopt);
    QVERIFY(!QFileInfo::exists(other.dbPath()));
    SampleWriter writer;
    QCOMPARE(writer.open(other.dbPath()).fault, DbFault::None);
    writer.close();
    QVERIFY(chart.open(other.dbPath()));
    QCOMPARE(chart.readPosition(), std::optional<int32_t>(0));
    QCOMPARE(
        scalar(other.dbPath(), QStringLiteral("SELECT count(*) FROM pragma_table_info('pv_data')"))
            .toInt(),
        29);
}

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
    l.start();
    l.stop();
    setPosition(l.data.dbPath(), stored);
    l.start();
    QVERIFY(l.tick()); // the first tick after start stores at once
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(first));
    QCOMPARE(l.store->position(), first);
    SampleReader reader;
    QVERIFY(reader.open(l.data.dbPath()));
    QVERIFY(reader.readSlot(first).has_value());
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT position_copy FROM sl_void")).toInt(),
             first);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT month FROM sl_void")).toInt(), 12);
    QVERIFY(l.nextSecond());
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(second));
    QVERIFY(!reader.readSlot(0).has_value());
}

void tst_log::storesOncePerClockSecond()
{
    Logging l;
    l.start();
    l.clock.set(LogStart.addMSecs(50));
    QCOMPARE(l.logger->msUntilDue(), 0); // the first record is due at once
    QVERIFY(l.tick());
    QCOMPARE(l.logger->secondsSinceLastRecord(), 0.0);
    QCOMPARE(l.logger->msUntilDue(), 950); // the timer waits for the next second
    for (int i = 0; i < 9; ++i) {
        l.clock.advanceMs(100);
        QVERIFY(!l.tick()); // the same clock second, up to 10:00:00.950
        QCOMPARE(l.logger->msUntilDue(), 850 - 100 * i);
    }
    l.clock.advanceMs(100); // 10:00:01.050
    QCOMPARE(l.logger->msUntilDue(), 0);
    QVERIFY(l.tick());
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(2));
    // Ticks held up for five seconds make one record, not five.
    l.clock.advanceMs(5000);
    QCOMPARE(l.logger->secondsSinceLastRecord(), 5.0);
    QVERIFY(l.tick());
    QVERIFY(!l.tick());
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(3));
    QCOMPARE(l.commits.size(), size_t(3));
}

void tst_log::clockSetBackStoresAtOnce()
{
    Logging l;
    l.start();
    QVERIFY(l.tick());
    l.clock.advanceMs(-3600 * 1000);
    QCOMPARE(l.logger->secondsSinceLastRecord(), 3600.0);
    QCOMPARE(l.logger->msUntilDue(), 0);
    QVERIFY(l.tick());
    QVERIFY(!l.tick());
    QVERIFY(l.nextSecond());
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(3));
    // Across midnight: the date counts too.
    l.clock.set(QDateTime(LogStart.date().addDays(1), QTime(0, 0, 0)));
    l.logger->setLastRecord(dayCount(LogStart.date()), timeOfDay(QTime(23, 59, 59)));
    QCOMPARE(l.logger->secondsSinceLastRecord(), 1.0);
}

void tst_log::recordHoldsEveryColumn()
{
    Logging l;
    l.start();
    for (int k = 0; k < 26; ++k)
        l.state.readings[size_t(k)] = 1000.0f + k;
    l.state.readings[26] = 77; // not stored
    l.clock.set(QDateTime(QDate(2001, 3, 12), QTime(18, 42, 0, 600)));
    QVERIFY(l.tick());
    SampleReader reader;
    QVERIFY(reader.open(l.data.dbPath()));
    const auto r = reader.readSlot(1);
    QVERIFY(r);
    QCOMPARE(r->date, 36962.0);
    QCOMPARE(r->time, (18 * 3600 + 42 * 60) / 86400.0);
    for (int k = 0; k < 26; ++k)
        QCOMPARE(r->values[size_t(k)], 1000.0f + k);
    QCOMPARE(l.logger->lastRecordDate(), 36962.0);
    QCOMPARE(l.logger->lastRecordTime(), r->time);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT month FROM sl_void")).toInt(), 3);
}

void tst_log::slotIsOverwrittenInPlace()
{
    Logging l;
    // Slots 1..10 hold records; the stored position 4 is a slot and is
    // followed as it is, into slot 5, which holds a row already.
    fillRing(
        l.data.dbPath(), 10, 10, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    QVERIFY(execAll(l.data.dbPath(),
                    {QStringLiteral("UPDATE sl_void SET position = 4, position_copy = 4")}));
    l.start();
    l.state.readings[0] = 2;
    QVERIFY(l.tick());
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data WHERE w_id = 5"))
                 .toInt(),
             1);
    QCOMPARE(scalar(l.data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), 10);
    SampleReader reader;
    QVERIFY(reader.open(l.data.dbPath()));
    QCOMPARE(reader.readSlot(5)->values[0], 2.0f);
    QCOMPARE(reader.readSlot(6)->values[0], 6.0f);
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(5));
}

void tst_log::everyRecordTakenIsAnnounced()
{
    Logging l;
    l.start();
    QSignalSpy taken(l.logger.get(), &SampleLogger::sampleTaken);
    l.state.readings[0] = 2205;
    l.state.readings[25] = -3;
    QVERIFY(l.tick());
    QCOMPARE(taken.count(), 1);
    const auto r = taken.last().at(0).value<PendingRecord>();
    QCOMPARE(r.values[0], 2205.0f);
    QCOMPARE(r.values[25], -3.0f);
    QCOMPARE(r.date, dayCount(LogStart.date()));
    QCOMPARE(r.time, timeOfDay(LogStart.time()));
    QCOMPARE(positionOf(l.data.dbPath()), std::optional<int32_t>(1));
    QVERIFY(!l.tick()); // the same second: nothing taken, nothing announced
    QCOMPARE(taken.count(), 1);
    QVERIFY(l.nextSecond());
    QCOMPARE(taken.count(), 2);
    QCOMPARE(taken.last().at(0).value<PendingRecord>().time, timeOfDay(LogStart.time().addSecs(1)));
}

void tst_log::otherConnectionSeesCommits()
{
    Logging l;
    l.start();
    SampleReader reader;
    QVERIFY(reader.open(l.data.dbPath()));
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(0));
    QVERIFY(l.tick());
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(1));
    QVERIFY(reader.readSlot(1).has_value());
}

void tst_log::windowQueries()
{
    DataDir data;
    // A full ring on its second lap, newest record in slot 100, one per second.
    const double t0 = dayCount(QDate(2026, 12, 1));
    auto when = [&](int s) { return t0 + ((s + RingSlots - 101) % RingSlots) / 86400.0; };
    auto value = [](int s, int k) { return float(s + k); };
    fillRing(data.dbPath(), RingSlots, 100, when, value);
    SampleReader db;
    QVERIFY(db.open(data.dbPath()));
    std::vector<int> got;
    auto collect = [&](int, double, double, const float* v) { got.push_back(int(v[0])); };

    auto rows = db.readWindow(5000, 241, collect);
    QCOMPARE(rows, std::optional<int>(241));
    QCOMPARE(got.front(), 4760);
    QCOMPARE(got.back(), 5000);
    QVERIFY(std::is_sorted(got.begin(), got.end()));

    // Wrapped: the top of the ring first (it was stored earlier here).
    got.clear();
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
    SampleReader db;
    QVERIFY(db.open(data.dbPath()));
    std::vector<int> got;
    db.readWindow(20, 20, [&](int, double, double, const float* v) { got.push_back(int(v[0])); });
    QCOMPARE(got.size(), size_t(20));
    QCOMPARE(got.front(), 11);
    QCOMPARE(got[9], 20);
    QCOMPARE(got[10], 1);
}

void tst_log::unopenableFolderKeepsRecordsInMemory()
{
    Logging l;
    // The folder cannot exist: its parent is a plain file.
    const QString blocker = l.data.path() + QStringLiteral("/plain");
    writeFile(blocker, "x");
    const QString path = blocker + QStringLiteral("/Rdatabj.db");
    l.start(path);
    QVERIFY(!l.status().ok);
    QCOMPARE(l.status().fault, DbFault::CantOpen);
    QCOMPARE(l.status().text(), QStringLiteral("无法打开数据库"));
    QSignalSpy taken(l.logger.get(), &SampleLogger::sampleTaken);
    for (int i = 1; i <= 3; ++i) {
        l.state.readings[0] = float(i);
        QVERIFY(i == 1 ? l.tick() : l.nextSecond());
        // Taken and announced as taken, though it waits in memory.
        QCOMPARE(taken.count(), i);
        QCOMPARE(taken.last().at(0).value<PendingRecord>().values[0], float(i));
        QCOMPARE(l.store->position(), i); // counts on in memory
        QCOMPARE(l.status().waiting, i);
        l.store->retry(); // the store thread's retry, once a second
    }
    QCOMPARE(l.announced, false); // nothing is stored, nothing announced
    QVERIFY(l.commits.empty());

    // Once the folder can be made, the three records are stored in their
    // slots, each with its own time.
    QVERIFY(QFile::remove(blocker));
    l.store->retry();
    QVERIFY(l.status().ok);
    QCOMPARE(l.status().waiting, 0);
    QCOMPARE(l.announced, true);
    const std::vector<Row> rows = rowsByTime(path);
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(rows.front().slot, 1);
    QCOMPARE(rows.front().second, 0);
    QCOMPARE(rows.back().value0, 3.0f);
    QCOMPARE(gapIn(rows), QString());
    QCOMPARE(positionOf(path), std::optional<int32_t>(3));
}

void tst_log::storeThreadAnnouncesAfterTheCommit()
{
    DataDir data;
    Pipeline p;
    p.start(data.dbPath());
    // Whenever the GUI thread hears of a commit, another connection finds
    // the record and the position row that names it.
    SampleReader reader;
    int checked = 0, found = 0;
    QObject::connect(p.store.get(), &StoreThread::committed, p.store.get(),
                     [&](const StoreCommit& c) {
                         if (!reader.isOpen())
                             reader.open(data.dbPath());
                         ++checked;
                         if (reader.readSlot(c.lastSlot()) &&
                             reader.readPosition() == std::optional<int32_t>(c.lastSlot()))
                             ++found;
                     });
    p.announced = false;
    QVERIFY(p.logger->tick());
    ++p.handed;
    // The record is on its way, not yet announced: the tick does not wait.
    QCOMPARE(p.announced, false);
    QVERIFY(waitFor([&] { return p.announced; }, 5000));
    p.run(500);
    QVERIFY(p.settled(5000));
    QVERIFY(checked >= 3);
    QCOMPARE(found, checked);
    QCOMPARE(gapIn(rowsByTime(data.dbPath())), QString());
}

// With a commit interval of N seconds the records of N seconds go in one
// commit, in order; what is held when the store settles (a stop) goes in then.
void tst_log::commitIntervalCommitsRecordsTogether()
{
    DataDir data;
    Pipeline p;
    p.start(data.dbPath(), 5);
    std::vector<int> counts;
    QObject::connect(p.store.get(), &StoreThread::committed, p.store.get(),
                     [&](const StoreCommit& c) { counts.push_back(c.count); });
    for (int i = 0; i < 12; ++i) {
        p.clock.advanceMs(1000);
        QVERIFY(p.logger->tick());
        ++p.handed;
    }
    QVERIFY(waitFor([&] { return p.committed >= 10; }, 5000));
    QCOMPARE(counts, (std::vector<int>{5, 5}));
    // Two held: in memory only, counted as not stored, not as waiting.
    QCOMPARE(p.store->unstored(), 2);
    QCOMPARE(p.store->status().waiting, 0);
    QCOMPARE(int(rowsByTime(data.dbPath()).size()), 10);
    p.store->settle();
    QCOMPARE(p.committed, 12);
    QCOMPARE(p.store->unstored(), 0);
    const std::vector<Row> rows = rowsByTime(data.dbPath());
    QCOMPARE(int(rows.size()), 12);
    QCOMPARE(gapIn(rows), QString());
    // Held records go in once the interval has passed, however few came.
    p.clock.advanceMs(1000);
    QVERIFY(p.logger->tick());
    ++p.handed;
    QVERIFY(waitFor([&] { return p.committed == 13; }, 10000));
    QCOMPARE(counts.back(), 1);
}

// A file the store makes has small pages; one made before keeps its own.
void tst_log::newFilesHaveSmallPagesOldOnesKeepTheirs()
{
    DataDir data;
    const QString made = data.dbPath();
    const QString older = data.path() + QStringLiteral("/older.db");
    fillRing(
        older, 3, 3, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    // As earlier versions made it: SQLite's default page size.
    QVERIFY(execAll(older, {QStringLiteral("PRAGMA journal_mode=DELETE"),
                            QStringLiteral("PRAGMA page_size=4096"), QStringLiteral("VACUUM"),
                            QStringLiteral("PRAGMA journal_mode=WAL")}));
    QCOMPARE(scalar(older, QStringLiteral("PRAGMA page_size")).toInt(), 4096);
    for (const QString& path : {made, older}) {
        Logging l;
        l.start(path);
        QVERIFY(l.nextSecond());
        QVERIFY(l.nextSecond());
        QVERIFY(l.status().ok);
        l.stop();
    }
    QCOMPARE(scalar(made, QStringLiteral("PRAGMA page_size")).toInt(), NewFilePageSize);
    QCOMPARE(scalar(made, QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), 2);
    QCOMPARE(scalar(older, QStringLiteral("PRAGMA page_size")).toInt(), 4096);
    QCOMPARE(scalar(older, QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), 5);
}

void tst_log::handDrivenTicksAreStoredAtOnce()
{
    DataDir data;
    Pipeline p;
    p.start(data.dbPath());
    p.logger->setHandDriven(true);
    for (int i = 1; i <= 3; ++i) {
        p.announced = false;
        p.clock.advanceMs(1000);
        QVERIFY(p.logger->tick());
        // Stored and announced when the tick returns, without an event loop.
        QCOMPARE(p.announced, true);
        QCOMPARE(positionOf(data.dbPath()), std::optional<int32_t>(i));
    }
}

void tst_log::killedLoggerLosesNothing()
{
    DataDir data;
    const double epoch = dayCount(QDate(2026, 1, 1));
    std::mt19937 rng(20261222);
    std::map<int, qint64> reported; // slot -> second of its record
    int newest = 0;
    const int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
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
            const QList<QByteArray> f = line.split(' ');
            if (f.size() != 3 || f[0] != "committed")
                continue;
            newest = f[1].toInt();
            reported[newest] = f[2].toLongLong();
        }
    }
    QVERIFY2(reported.size() > 100, qPrintable(QString::number(reported.size())));
    QCOMPARE(scalar(data.dbPath(), QStringLiteral("PRAGMA integrity_check")).toString(),
             QStringLiteral("ok"));
    SampleReader db;
    QVERIFY(db.open(data.dbPath()));
    for (const auto& [slot, second] : reported) {
        const auto r = db.readSlot(slot);
        QVERIFY2(r, qPrintable(QString::number(slot)));
        // The very record reported for this slot: its second and its values.
        QCOMPARE(qint64(std::llround((r->date - epoch) * 86400 + r->time * 86400)), second);
        QCOMPARE(r->values[0], float(second % 10000));
        QCOMPARE(r->values[25], float(second % 10000) + 25.0f / 4);
    }
    // The position names the newest record: the last one reported, or one
    // that was committed in the instant before the kill and is stored too.
    const auto pos = db.readPosition();
    QVERIFY(pos);
    QVERIFY2(*pos == newest || *pos == newest + 1, qPrintable(QString::number(*pos)));
    QVERIFY(db.readSlot(*pos).has_value());
    QCOMPARE(scalar(data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), *pos);
    qInfo("kill test: %d rounds, %d records reported, position %d", rounds, int(reported.size()),
          *pos);
}

// A program restarted at once meets its predecessor's last second on the
// clock: that second is in the ring already and is not stored twice.
void tst_log::restartWithinTheSecondStoresItOnce_data()
{
    QTest::addColumn<int>("laterMs"); // the second run's first tick after the first run's last
    QTest::addColumn<int>("rows");    // records in the file after the second run's first tick
    QTest::newRow("the same instant") << 0 << 3;
    QTest::newRow("later in the same second") << 400 << 3;
    QTest::newRow("the next second") << 1000 << 4;
}

void tst_log::restartWithinTheSecondStoresItOnce()
{
    QFETCH(int, laterMs);
    QFETCH(int, rows);
    Logging l;
    l.start();
    QVERIFY(l.tick());
    QVERIFY(l.nextSecond());
    QVERIFY(l.nextSecond());
    l.stop();
    QCOMPARE(rowsByTime(l.data.dbPath()).size(), size_t(3));

    l.clock.advanceMs(laterMs);
    l.start();
    QVERIFY(l.tick()); // the new run's logger takes its first record
    QCOMPARE(rowsByTime(l.data.dbPath()).size(), size_t(rows));
    QCOMPARE(l.store->waiting(), 0);
    QVERIFY(l.nextSecond());
    const auto all = rowsByTime(l.data.dbPath());
    QCOMPARE(all.size(), size_t(rows + 1));
    QCOMPARE(gapIn(all), QString());
    l.stop();
}

QTEST_GUILESS_MAIN(tst_log)
#include "tst_log.moc"
