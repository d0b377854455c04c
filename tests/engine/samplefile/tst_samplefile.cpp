// The sample file's reader, writer and record cursor: a reader never makes
// or alters a file, the writer's one store path places records and the
// position row, and the cursor reads windows, ranges and keys in order.
#include <QtTest>

#include <QCryptographicHash>

#include "samplefile/RecordCursor.h"
#include "samplefile/SampleReader.h"
#include "samplefile/SampleWriter.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// Exercises reading, writing and walking a sample file, most often on a ring whose oldest records
// sit in the highest slots and whose newest sit in the lowest. That fixture stores the slot number
// as the first reading and one record per second, so a test can tell from a value or a time which
// slot it came from. Tests that promise an untouched file hash it before and after the reads. Each
// test works in a DataDir of its own, so none depends on what another left behind.
constexpr double Day = 46000;

// Slot s of the fixture's ring holds the second s after the oldest.
double instantOf(int32_t slot, int32_t last, int count)
{
    // Adding RingSlots before the remainder keeps it from going negative across the wrap. With
    // last 50 and count 100, slot 65451 gives age 99 and so Day itself, slot 65500 gives 49
    // seconds after it and slot 1 gives 50.
    const int age = (last - slot + RingSlots) % RingSlots; // 0: the newest
    return Day + double(count - 1 - age) / 86400;
}

// Gives an empty array if the file cannot be opened, so two failed reads compare equal; hash a
// file that is known to exist.
QByteArray hashOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Hidden files are listed too, so a side file left by an attempt to open would show up.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A wrapped ring of 100 records: want 65451..65500 then 1..50.
void wrappedRing(const QString& db)
{
    // Reading k of slot s is s + k/100. Reading 0 is therefore the slot number, which a float
    // holds exactly at this size; window() turns it back into a slot.
    fillRing(
        db, 100, 50, [](int s) { return instantOf(s, 50, 100); },
        [](int s, int k) { return float(s) + float(k) / 100; });
}

// Runs the cursor to its end, so it must be started again before the next call. The order is kept
// as delivered, since the order is what the tests compare.
QList<qint64> slotsOf(RecordCursor& c)
{
    QList<qint64> out;
    while (c.next())
        out.push_back(c.record().slot);
    return out;
}

// Both ends are included. It does not wrap, so a window across the ring's end is joined from two
// pieces.
QList<qint64> run(int64_t from, int64_t to)
{
    QList<qint64> out;
    for (int64_t s = from; s <= to; ++s)
        out.push_back(s);
    return out;
}

} // namespace

class tst_samplefile : public QObject {
    Q_OBJECT
private slots:
    void readerNeverMakesAMissingFile();
    void readerLeavesAnEmptyFileAndItsJournal();
    void readerNeverAltersTheFile();
    void readerFollowsAReplacedFile();
    void writerStoresWithThePositionRow();
    void window_data();
    void window();
    void rangeAndKeysInTimeOrder();
    void rowsDecodeNulls();
};

void tst_samplefile::readerNeverMakesAMissingFile()
{
    DataDir data;
    // The folder exists, so the database file is the only thing missing.
    QVERIFY(QDir().mkpath(data.path()));
    SampleReader reader;
    QVERIFY(!reader.open(data.dbPath()));
    QCOMPARE(reader.lastFault(), DbFault::None); // no records yet, not a fault
    QCOMPARE(reader.errorText(), QStringLiteral("no such file"));
    QCOMPARE(reader.readPosition(), std::nullopt);
    QVERIFY(!reader.readSlot(1));
    QVERIFY(entries(data.path()).isEmpty());
    // Once the store has made it, the next read opens it at once.
    makeSampleFile(data.dbPath());
    // No second open() is called here: the read itself tries the path again. A newly made file has
    // position 0.
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(0));
    QVERIFY(reader.isOpen());
}

void tst_samplefile::readerLeavesAnEmptyFileAndItsJournal()
{
    DataDir data;
    QVERIFY(QDir().mkpath(data.path()));
    // Opening for writing creates the file with zero bytes, which SQLite accepts as a database
    // without tables; hence the missing table below rather than a file error.
    QFile(data.dbPath()).open(QIODevice::WriteOnly);
    QFile wal(data.dbPath() + QStringLiteral("-wal"));
    QVERIFY(wal.open(QIODevice::WriteOnly));
    // SQLite may delete a journal it finds beside a zero-length database, so the hash has to prove
    // that these bytes stayed.
    wal.write(QByteArray(4096, 'j'));
    wal.close();
    const QByteArray before = hashOf(wal.fileName());
    SampleReader reader;
    QVERIFY(!reader.open(data.dbPath()));
    QCOMPARE(reader.errorText(), QStringLiteral("no such table: pv_data"));
    QCOMPARE(QFileInfo(data.dbPath()).size(), 0);
    QCOMPARE(hashOf(wal.fileName()), before);
}

void tst_samplefile::readerNeverAltersTheFile()
{
    DataDir data;
    wrappedRing(data.dbPath());
    // Taken before the reader opens, so changes made by opening, reading or closing would all show
    // in the comparison after close().
    const QByteArray before = hashOf(data.dbPath());
    SampleReader reader;
    QVERIFY2(reader.open(data.dbPath()), qPrintable(reader.errorText()));
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(50));
    QCOMPARE(reader.readSlot(65451)->values[0], 65451.0f);
    QCOMPARE(reader.readWindow(50, 100, [](int, double, double, const float*) {}),
             std::optional<int>(100));
    std::optional<RecordKey> newest;
    QVERIFY(reader.newestKey(newest));
    // Newest goes by time, not by the highest number: slot 65500 is 50 seconds older than slot 50.
    QCOMPARE(newest->slot, 50);
    QCOMPARE(reader.countAfter(std::nullopt), std::optional<int64_t>(100));
    // The key itself is not counted, so nothing follows the newest record.
    QCOMPARE(reader.countAfter(newest), std::optional<int64_t>(0));
    reader.close();
    QCOMPARE(hashOf(data.dbPath()), before);
    // A read-only connection cannot write even when asked.
    Connection c;
    QVERIFY(c.open(data.dbPath(), Connection::Mode::ReadOnly, 100));
    QVERIFY(!c.exec("DELETE FROM pv_data"));
    QCOMPARE(c.fault(), DbFault::ReadOnly);
}

void tst_samplefile::readerFollowsAReplacedFile()
{
    DataDir data;
    wrappedRing(data.dbPath());
    SampleReader reader;
    QVERIFY(reader.open(data.dbPath()));
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(50));
    const QString other = data.path() + QStringLiteral("/other.db");
    fillRing(
        other, 10, 10, [](int s) { return Day + double(s) / 86400; },
        [](int, int) { return 1.0f; });
    // The C call is used because it replaces an existing target, which QFile::rename refuses to
    // do. Both paths share a folder, so the path changes over in one step while the reader still
    // holds the old file open.
    QVERIFY(::rename(QFile::encodeName(other).constData(),
                     QFile::encodeName(data.dbPath()).constData()) == 0);
    QVERIFY(!reader.isCurrent());
    // The read has to notice the replacement and open the new file by itself; the old one would
    // still answer 50.
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(10));
}

void tst_samplefile::writerStoresWithThePositionRow()
{
    DataDir data;
    SampleWriter writer;
    QCOMPARE(writer.open(data.dbPath()).fault, DbFault::None); // makes the file
    QCOMPARE(writer.recoveredPosition(), std::optional<int32_t>(0));
    std::deque<PendingRecord> records(3);
    // Value 0 is the index and the month is 4 plus the index, so a stored row or position row
    // reveals which record it came from.
    for (int i = 0; i < 3; ++i) {
        records[size_t(i)].date = Day;
        records[size_t(i)].time = double(i) / 86400;
        records[size_t(i)].month = 4 + i;
        records[size_t(i)].values[0] = float(i);
    }
    // The first two follow the position, the last record's month goes into the row.
    auto r = writer.store(records, 2);
    QCOMPARE(r.fault, DbFault::None);
    QCOMPARE(r.firstSlot, 1);
    QCOMPARE(r.position, 2);
    QCOMPARE(queryValue(data.dbPath(), QStringLiteral("SELECT position || ',' || position_copy "
                                                      "|| ',' || month FROM sl_void"))
                 .toString(),
             QStringLiteral("2,2,5"));
    // Skipped want are left out; a given slot is taken as it is.
    r = writer.store(records, 1, 3);
    // The position was 2; skipping three leaves out 3, 4 and 5.
    QCOMPARE(r.firstSlot, 6);
    r = writer.storeAt(RingSlots, records[2]);
    QCOMPARE(r.position, RingSlots);
    r = writer.store(records, 1);
    QCOMPARE(r.firstSlot, 1); // after 65500 comes 1, overwriting its row
    SampleReader reader;
    QVERIFY(reader.open(data.dbPath()));
    QCOMPARE(reader.readPosition(), std::optional<int32_t>(1));
    QCOMPARE(reader.readSlot(RingSlots)->values[0], 2.0f);
    QCOMPARE(reader.readSlot(6)->values[0], 0.0f);
    QVERIFY(!reader.readSlot(3));
    // Rows exist for slots 1, 2, 6 and 65500. Five records were stored, but the last one replaced
    // slot 1, and skipping made no rows.
    QCOMPARE(queryValue(data.dbPath(), QStringLiteral("SELECT count(*) FROM pv_data")).toInt(), 4);
}

void tst_samplefile::window_data()
{
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("len");
    QTest::addColumn<QList<qint64>>("want");
    QTest::newRow("inside the first lap") << 30 << 10 << run(21, 30);
    // Fifteen slots ending at 5 are 1 to 5 and the ten before the wrap, 65491 to 65500, oldest
    // first.
    QList<qint64> wrapped = run(65491, 65500);
    for (int64_t s = 1; s <= 5; ++s)
        wrapped.push_back(s);
    QTest::newRow("through the wrap") << 5 << 15 << wrapped;
    QTest::newRow("at the ring's end") << 65500 << 5 << run(65496, 65500);
    // Asking for 321 slots yields just the 100 that have records, with nothing in place of the
    // empty ones.
    QList<qint64> whole = run(65451, 65500);
    for (int64_t s = 1; s <= 50; ++s)
        whole.push_back(s);
    QTest::newRow("longer than the records") << 50 << 321 << whole;
}

void tst_samplefile::window()
{
    QFETCH(int, end);
    QFETCH(int, len);
    QFETCH(QList<qint64>, want);
    DataDir data;
    wrappedRing(data.dbPath());
    SampleReader reader;
    QVERIFY(reader.open(data.dbPath()));
    RecordCursor c = reader.cursor(RecordCursor::Kind::SlotWindow);
    QVERIFY(c.isValid());
    c.startWindow(end, len);
    QCOMPARE(slotsOf(c), want);
    // A short list alone could also mean that reading broke off, so the error state is checked as
    // well.
    QVERIFY(!c.failed());
    // The chart's read gives the same rows with their readings.
    QList<qint64> chart;
    reader.readWindow(end, len,
                      [&](int, double, double, const float* v) { chart.push_back(int64_t(v[0])); });
    QCOMPARE(chart, want);
}

void tst_samplefile::rangeAndKeysInTimeOrder()
{
    DataDir data;
    wrappedRing(data.dbPath());
    // Two records of the same second: the slot decides.
    QVERIFY(execSql(data.dbPath(), {QStringLiteral("UPDATE pv_data SET w_time = "
                                                   "(SELECT w_time FROM pv_data WHERE w_id = 3) "
                                                   "WHERE w_id = 4")}));
    SampleReader reader;
    QVERIFY(reader.open(data.dbPath()));
    RecordCursor range = reader.cursor(RecordCursor::Kind::TimeRange);
    // Both bounds are included: seconds 48 to 51 of the fixture are slots 65499, 65500, 1 and 2.
    // Ordering by slot number would put 1 and 2 first.
    range.startRange(instantOf(65499, 50, 100), instantOf(2, 50, 100));
    QCOMPARE(slotsOf(range), (QList<qint64>{65499, 65500, 1, 2}));
    range.startRange(std::nullopt, std::nullopt);
    QCOMPARE(slotsOf(range).size(), size_t(100));
    RecordCursor after = reader.cursor(RecordCursor::Kind::AfterKey);
    const auto two = reader.readSlot(2);
    QVERIFY(two);
    // The key is built from the stored date and time of slot 2, and reading starts strictly behind
    // it, with at most 3 records. Slots 3 and 4, equal in time, must both come, in slot order.
    after.startAfter(RecordKey{two->date, two->time, 2}, 3);
    QCOMPARE(slotsOf(after), (QList<qint64>{3, 4, 5}));
    // Without a key reading begins at the oldest record, which is slot 65451.
    after.startAfter(std::nullopt, 2);
    QCOMPARE(slotsOf(after), (QList<qint64>{65451, 65452}));
}

void tst_samplefile::rowsDecodeNulls()
{
    DataDir data;
    wrappedRing(data.dbPath());
    QVERIFY(
        execSql(data.dbPath(),
                {QStringLiteral("UPDATE pv_data SET w_date = NULL, v5 = NULL WHERE w_id = 7")}));
    SampleReader reader;
    QVERIFY(reader.open(data.dbPath()));
    RecordCursor c = reader.cursor(RecordCursor::Kind::Slot);
    c.startSlot(7);
    QVERIFY(c.next());
    const CursorRecord& r = c.record();
    QCOMPARE(r.slot, 7);
    // Only the date was cleared; a time without a date is not enough to count as timed.
    QVERIFY(!r.timed);
    QVERIFY(r.isNull[5]);
    QVERIFY(!r.isNull[4]);
    // Reading 4 beside the cleared one keeps its value, 7 + 4/100, compared as a float widened to
    // double.
    QCOMPARE(r.values[4], double(7.04f));
    QVERIFY(!c.next());
    // Without a date it has no place in time order after a key.
    RecordCursor after = reader.cursor(RecordCursor::Kind::AfterKey);
    // The limit is far above the 100 records, so the one missing from the result was left out for
    // its date and not cut off by the limit.
    after.startAfter(std::nullopt, 1000);
    const QList<qint64> want = slotsOf(after);
    QCOMPARE(want.size(), size_t(99));
    QVERIFY(std::find(want.begin(), want.end(), 7) == want.end());
}

QTEST_GUILESS_MAIN(tst_samplefile)
#include "tst_samplefile.moc"
