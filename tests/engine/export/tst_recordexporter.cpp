// The record export: rows, order and times of rings wrapped anywhere, values
// as the file holds them, time ranges, the CSV and JSON Lines forms, extra
// columns, and files that cannot be read or written.
#include <QtTest>

#include <cstring>

#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "engine/export/ExportFixture.h"
#include "export/RecordExporter.h"
#include "export/RecordTime.h"
#include "export/RecordWriter.h"

using namespace tr;
using namespace tr::test;

namespace {

// Written out here rather than taken from the code under test.
const QByteArray Header =
    "time,measured,retransmission,frequency,input4,input5,input6,input7,input8,"
    "reading8,reading9,reading10,reading11,reading12,reading13,reading14,reading15,reading16,"
    "reading17,reading18,reading19,reading20,reading21,reading22,reading23,reading24,reading25";

// The header's 27 names, time and 26 readings, in the order of the columns.
QStringList headerNames()
{
    return QString::fromLatin1(Header).split(u',');
}

// Runs statements on a plain read-write connection of its own.
bool execute(const QString& path, const QStringList& statements)
{
    return execSql(path, statements);
}

// A column that counts the records it sees and can fail on the way.
class CountingColumn : public ExtraColumn {
public:
    // Goes on counting over several exports with the same object. A test that exports twice and
    // wants the same failure has to set it back to 0.
    int seen = 0;
    int failAt = 0; // fail on this record (1-based); 0 never
    bool failPrepare = false;
    bool finished = false;
    // Called from within fill(), while the exporter is still reading, so a test can do something
    // to the database in the middle of an export.
    std::function<void(int)> onRecord;

    std::string name() const override { return "count"; }
    bool prepare(sqlite3*) override { return !failPrepare; }
    bool fill(const ExportedRecord&, Cell& cell) override
    {
        ++seen;
        if (onRecord)
            onRecord(seen);
        // seen is at least 1 here, which is why a failAt of 0 does not match.
        if (seen == failAt)
            return false;
        cell.setNumber(seen);
        return true;
    }
    // Leaves a mark so that a test can see whether the exporter called it, also after a failure.
    void finish() override { finished = true; }
    // Both texts begin with "gave up", which is what failingColumnLeavesNoFile() looks for in
    // either case.
    QString errorText() const override
    {
        return failPrepare ? QStringLiteral("gave up before the first record")
                           : QStringLiteral("gave up at record %1").arg(seen);
    }
};

} // namespace

class tst_recordexporter : public QObject {
    Q_OBJECT
private slots:
    void ringInTimeOrder_data();
    void ringInTimeOrder();
    void clockSetBackSortsByTime();
    void oddRowsAreWrittenAsStored();
    void jsonLinesMatchCsv();
    void range_data();
    void range();
    void reversedRangeIsRefused();
    void connectionIsReadOnly();
    void loggingGoesOnDuringExport();
    void extraColumnsFollowReadings();
    void linkColumnLabelsByTheCoveringPeriod_data();
    void linkColumnLabelsByTheCoveringPeriod();
    void failingColumnLeavesNoFile_data();
    void failingColumnLeavesNoFile();
    void badDatabase_data();
    void badDatabase();
    void outputThatIsTheDatabaseIsRefused();
    void outputInMissingFolderFails();
    void fileBetweenTwoTimes();
};

// last is the slot of the newest record, count the number of records, one a second up to newest.
// 65500 records ending at 08:00:00 start at 13:48:21 the day before.
void tst_recordexporter::ringInTimeOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("newest");
    // Every ring spans a midnight; the full ones are 18 hours long.
    QTest::newRow("full ring wrapped at 5000") << RingSlots << 5000 << "2026-12-22T08:00:00";
    // The newest record is in the last slot, so slot order and time order agree and nothing wraps.
    QTest::newRow("full ring ending at 65500") << RingSlots << 65500 << "2026-12-22T08:00:00";
    // The other extreme: the newest record is in slot 1 and the oldest right after it in slot 2.
    QTest::newRow("full ring wrapped at 1") << RingSlots << 1 << "2026-12-22T08:00:00";
    // The newest is 99 seconds after midnight in slot 100, so slot 1 holds 00:00:00 and slot 65500
    // the second before it. The day changes just where the ring wraps.
    QTest::newRow("midnight at the wrap") << RingSlots << 100 << "2026-12-22T00:01:39";
    // A ring not yet full: only slots 1 to 100 exist, from 23:58:51 to 00:00:30.
    QTest::newRow("fresh ring of 100") << 100 << 100 << "2026-12-22T00:00:30";
}

// Exports the ring, then checks each line twice: against the time computed from the ring, and
// against the row as it stands in the file.
void tst_recordexporter::ringInTimeOrder()
{
    QFETCH(int, count);
    QFETCH(int, last);
    QFETCH(QString, newest);
    DataDir data;
    const Ring ring{count, last, at(newest)};
    // Guards the table above: a ring that stayed within one day would not test the change of date.
    QVERIFY(ring.timeAt(0).date() != ring.timeAt(count - 1).date());
    writeRing(data.dbPath(), ring);

    ExportResult r;
    const QByteArray out = exported(data.dbPath(), {}, &r);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, qint64(count));
    // Equal counts mean that each line feed has a carriage return before it.
    QCOMPARE(out.count('\n'), out.count("\r\n")); // CRLF everywhere
    const QList<QByteArray> lines = csvLines(out);
    QCOMPARE(lines.size(), count + 1);
    QCOMPARE(lines[0], Header);

    // The file's own rows, keyed by slot, so that the values expected do not come from the
    // exporter.
    const std::map<int, FileRow> rows = fileRows(data.dbPath());
    QCOMPARE(int(rows.size()), count);
    for (int i = 0; i < count; ++i) {
        const QList<QByteArray> fields = lines[i + 1].split(',');
        QCOMPARE(fields.size(), 1 + StoredReadings);
        // From the row in time order to the slot. With 65500 records ending in slot 5000, row 0 is
        // slot 5001, row 60499 is slot 65500 and row 60500 is slot 1.
        const int32_t slot = ring.slotAt(i);
        const FileRow& f = rows.at(slot);
        QCOMPARE(fields[0], isoText(ring.timeAt(i)).toLatin1());
        // The same time as the file's day count and fraction of a day say.
        const QDateTime stored(QDate(1899, 12, 30).addDays(qint64(f.date)),
                               QTime(0, 0).addSecs(int(std::lround(f.time * 86400))), Qt::UTC);
        // Now from the file's side: days counted from 1899-12-30 and the fraction of the day
        // rounded to a whole second.
        QCOMPARE(fields[0], isoText(stored).toLatin1());
        for (int k = 0; k < StoredReadings; ++k) {
            bool ok = false;
            // The text of each reading must give back the value stored in the file when it is read
            // as a float.
            const float v = floatOf(fields[1 + k], &ok);
            QVERIFY(ok);
            QCOMPARE(double(v), f.values[size_t(k)].toDouble());
        }
    }
}

// When the clock goes back, slot order is no longer time order. An export that just walked the
// ring from its oldest slot would put 10:00 before 09:00.
void tst_recordexporter::clockSetBackSortsByTime()
{
    DataDir data;
    // Slots 1..60 from 10:00:00; then the clock is set back an hour and slots
    // 61..100 follow from 09:00:00.
    auto when = [](int slot) {
        // Slot 60 is at 10:00:59 and slot 61 at 09:00:00, so the later slots hold the earlier
        // times.
        return dayNumber(slot <= 60 ? at(QStringLiteral("2026-12-22T10:00:00")).addSecs(slot - 1)
                                    : at(QStringLiteral("2026-12-22T09:00:00")).addSecs(slot - 61));
    };
    fillRing(data.dbPath(), 100, 100, when, ringValue);
    const QList<QByteArray> lines = csvLines(exported(data.dbPath()));
    QCOMPARE(lines.size(), 101);
    for (int i = 0; i < 100; ++i) {
        // The first 40 rows are slots 61 to 100, then come slots 1 to 60: row 39 is slot 100, row
        // 40 is slot 1 and row 99 is slot 60.
        const int slot = i < 40 ? 61 + i : i - 39;
        const QList<QByteArray> fields = lines[i + 1].split(',');
        const QDateTime expected =
            slot > 60 ? at(QStringLiteral("2026-12-22T09:00:00")).addSecs(slot - 61)
                      : at(QStringLiteral("2026-12-22T10:00:00")).addSecs(slot - 1);
        QCOMPARE(fields[0], isoText(expected).toLatin1());
        // The reading depends on the slot, so it shows that the time and the values of a row come
        // from the same record.
        QCOMPARE(floatOf(fields[1]), ringValue(slot, 0));
    }
}

// Rows that a running ring would not hold, put in by hand to pin down rounding, number forms,
// missing values and sorting.
void tst_recordexporter::oddRowsAreWrittenAsStored()
{
    DataDir data;
    // Zeros for the 23 readings after the first three. With slot, date and time before them, a row
    // comes to the table's 29 columns.
    QString zeros;
    for (int k = 3; k < StoredReadings; ++k)
        zeros += QStringLiteral(", 0");
    makeSampleFile(data.dbPath());
    // Slot 1: just under noon, a whole value, a double that is no float, a
    // missing value, a float. Slot 2: a time that rounds to the next midnight.
    // Slot 3: no date. Slot 0: all zero, as a slot that was never logged.
    QVERIFY(
        execute(data.dbPath(),
                {QStringLiteral("INSERT INTO pv_data VALUES (1, 46378, %1, 2205, 0.1, NULL%2)")
                     .arg((43200 - 1e-6) / 86400, 0, 'g', 17)
                     .arg(zeros),
                 QStringLiteral("INSERT INTO pv_data VALUES (2, 46378, 0.99999999, %1, -0.5, "
                                "1e-7%2)")
                     .arg(double(0.1f), 0, 'g', 17)
                     .arg(zeros),
                 QStringLiteral("INSERT INTO pv_data VALUES (3, NULL, 0.5, 1, 2, 3%1)").arg(zeros),
                 QStringLiteral("INSERT INTO pv_data VALUES (0, 0, 0, 0, 0, 0%1)").arg(zeros)}));
    const QByteArray rest = QByteArray(",0").repeated(StoredReadings - 3);
    // The order is by time, not by slot. Noon less a microsecond is rounded up, where cutting off
    // would give 11:59:59. 0.99999999 of a day is 86399.999136 seconds, which rounds to the next
    // midnight. The double 0.1 and the widened float 0.1 are both written as 0.1, and a NULL is an
    // empty field.
    const QList<QByteArray> expected = {
        Header,
        ",1,2,3" + rest, // no date sorts first
        "1899-12-30T00:00:00,0,0,0" + rest,
        "2026-12-22T12:00:00,2205,0.1," + rest,
        "2026-12-23T00:00:00,0.1,-0.5,1e-07" + rest,
    };
    QCOMPARE(csvLines(exported(data.dbPath())), expected);

    ExportOptions jsonl;
    jsonl.format = ExportFormat::JsonLines;
    const QList<QByteArray> objects = exported(data.dbPath(), jsonl).split('\n');
    QCOMPARE(objects.size(), 5); // four lines and what follows the last line feed
    QVERIFY(objects[4].isEmpty());
    const QJsonObject noDate = QJsonDocument::fromJson(objects[0]).object();
    // value() gives undefined and not null for a key that is absent, so this also demands that the
    // time is written, as null.
    QVERIFY(noDate.value(QStringLiteral("time")).isNull());
    QCOMPARE(noDate.value(QStringLiteral("frequency")).toDouble(), 3.0);
    const QJsonObject noon = QJsonDocument::fromJson(objects[2]).object();
    QCOMPARE(noon.value(QStringLiteral("time")).toString(), QStringLiteral("2026-12-22T12:00:00"));
    QVERIFY(noon.value(QStringLiteral("frequency")).isNull());
    QCOMPARE(noon.value(QStringLiteral("retransmission")).toDouble(), 0.1);

    // The range is taken on the rounded times: slot 1 is at noon, slot 2 at
    // the next midnight; a row without a date is in no range.
    ExportOptions range;
    range.from = RecordTime::parse(u"2026-12-22T12:00:00");
    range.to = RecordTime::parse(u"2026-12-22T23:59:59");
    // Slot 2 has the date of the 22nd in the file, but its rounded time is past 23:59:59, so only
    // the row at noon is left.
    QCOMPARE(csvLines(exported(data.dbPath(), range)), (QList<QByteArray>{Header, expected[3]}));
    // One second more, midnight of the 23rd, lets slot 2 in.
    range.to = RecordTime::parse(u"2026-12-23");
    QCOMPARE(csvLines(exported(data.dbPath(), range)),
             (QList<QByteArray>{Header, expected[3], expected[4]}));
}

// Writes the same ring in both forms and compares them field by field, and both with the ring they
// were made from.
void tst_recordexporter::jsonLinesMatchCsv()
{
    DataDir data;
    // From 23:57:01 to 00:02:00, so that the JSON form crosses a midnight too.
    const Ring ring{300, 300, at(QStringLiteral("2026-12-22T00:02:00"))};
    writeRing(data.dbPath(), ring);
    const QList<QByteArray> csv = csvLines(exported(data.dbPath()));
    ExportOptions options;
    options.format = ExportFormat::JsonLines;
    ExportResult r;
    const QByteArray jsonl = exported(data.dbPath(), options, &r);
    QVERIFY(r.ok());
    QCOMPARE(r.records, 300);
    QVERIFY(!jsonl.contains('\r'));
    QVERIFY(jsonl.endsWith('\n'));
    // The last line feed is taken off first, as split() would otherwise add an empty line after
    // it.
    const QList<QByteArray> lines = jsonl.chopped(1).split('\n');
    QCOMPARE(lines.size(), 300);
    QCOMPARE(csv.size(), 301);
    const QStringList names = headerNames();
    // QJsonObject gives its keys in sorted order, whatever their order in the text, so the names
    // are sorted before comparing.
    QStringList sortedNames = names;
    sortedNames.sort();
    for (int i = 0; i < 300; ++i) {
        // The parsed object has lost the order of the fields, so that time comes first is checked
        // on the text itself.
        QVERIFY(lines[i].startsWith("{\"time\":\""));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(doc.isObject());
        const QJsonObject o = doc.object();
        QCOMPARE(o.keys(), sortedNames);
        const QList<QByteArray> fields = csv[i + 1].split(',');
        QCOMPARE(o.value(QStringLiteral("time")).toString().toLatin1(), fields[0]);
        QCOMPARE(o.value(QStringLiteral("time")).toString(), isoText(ring.timeAt(i)));
        for (int k = 0; k < StoredReadings; ++k) {
            const QJsonValue v = o.value(names[1 + k]);
            QVERIFY(v.isDouble());
            QCOMPARE(float(v.toDouble()), floatOf(fields[1 + k]));
            // The ring's own value is the third witness: two forms that agreed on a wrong number
            // would fail here.
            QCOMPARE(float(v.toDouble()), ringValue(ring.slotAt(i), k));
        }
    }
}

// first and count say which rows of the ring are expected, row 0 being the oldest.
void tst_recordexporter::range_data()
{
    QTest::addColumn<QString>("from"); // empty: no bound
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("first"); // row of the ring
    QTest::addColumn<int>("count");
    // The ring of range(): 23:51:40 .. 00:08:19, midnight at row 500, the
    // wrap from slot 65500 to slot 1 between rows 599 and 600.
    QTest::newRow("both ends included") << "2026-12-21T23:55:00"
                                        << "2026-12-21T23:56:00" << 200 << 61;
    // From row 500 to the last row, 999, there are 500 records.
    QTest::newRow("a date alone is its midnight") << "2026-12-22"
                                                  << "" << 500 << 500;
    // Rows 0 to 500, the record at midnight included, are 501. The end of the range is not the end
    // of that day.
    QTest::newRow("up to a date alone") << ""
                                        << "2026-12-22" << 0 << 501;
    // 00:01:35 is 95 seconds after midnight, so row 595. The ten rows take slots 65496 to 65500
    // and then slots 1 to 5.
    QTest::newRow("across the wrap") << "2026-12-22T00:01:35"
                                     << "2026-12-22T00:01:44" << 595 << 10;
    QTest::newRow("the oldest record") << ""
                                       << "2026-12-21T23:51:40" << 0 << 1;
    QTest::newRow("the newest record") << "2026-12-22T00:08:19"
                                       << "" << 999 << 1;
    QTest::newRow("one second") << "2026-12-22T00:00:00"
                                << "2026-12-22T00:00:00" << 500 << 1;
    // The range ends one second before the oldest record, so a bound that is off by one would let
    // a row in.
    QTest::newRow("before every record") << "2026-12-20"
                                         << "2026-12-21T23:51:39" << 0 << 0;
    // Likewise one second after the newest record.
    QTest::newRow("after every record") << "2026-12-22T00:08:20"
                                        << "" << 0 << 0;
    QTest::newRow("the whole ring") << "2026-12-21"
                                    << "2026-12-23" << 0 << 1000;
}

// Turns the texts into bounds, exports, and compares the rows with the stretch of the ring that
// the table names.
void tst_recordexporter::range()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, first);
    QFETCH(int, count);
    DataDir data;
    const Ring ring{1000, 400, at(QStringLiteral("2026-12-22T00:08:19"))};
    // Holds the ring to what the table assumes: with 400 records in slots 1 to 400, the 600 before
    // them end at the last slot.
    QCOMPARE(ring.slotAt(599), RingSlots);
    writeRing(data.dbPath(), ring);

    ExportOptions options;
    if (!from.isEmpty())
        options.from = RecordTime::parse(from);
    if (!to.isEmpty())
        options.to = RecordTime::parse(to);
    // A text that could not be read would leave the bound unset, and the export would quietly
    // cover too much. So a bound must be there just when a text was given.
    QCOMPARE(options.from.has_value(), !from.isEmpty());
    QCOMPARE(options.to.has_value(), !to.isEmpty());
    ExportResult r;
    const QByteArray out = exported(data.dbPath(), options, &r);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, qint64(count));
    if (count == 0) {
        // A range with no records is a success, and the CSV form still has its header.
        QCOMPARE(out, Header + "\r\n");
        return;
    }
    const QList<QByteArray> lines = csvLines(out);
    QCOMPARE(lines.size(), count + 1);
    for (int j = 0; j < count; ++j) {
        const QList<QByteArray> fields = lines[j + 1].split(',');
        QCOMPARE(fields[0], isoText(ring.timeAt(first + j)).toLatin1());
        QCOMPARE(floatOf(fields[1]), ringValue(ring.slotAt(first + j), 0));
    }
}

// The ends are reversed by one second. Both ways of exporting must refuse with the same status.
void tst_recordexporter::reversedRangeIsRefused()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    ExportOptions options;
    options.from = RecordTime::parse(u"2026-12-22T10:00:01");
    options.to = RecordTime::parse(u"2026-12-22T10:00:00");
    ExportResult r;
    // Not even the header is written.
    QCOMPARE(exported(data.dbPath(), options, &r), QByteArray());
    QCOMPARE(r.status, ExportResult::Status::BadRequest);
    QVERIFY(r.message.contains(QStringLiteral("2026-12-22T10:00:01")));
    const QString out = data.path() + QStringLiteral("/out.csv");
    QCOMPARE(RecordExporter(data.dbPath()).writeFile(out, options).status,
             ExportResult::Status::BadRequest);
    // The refusal must come before the output file is made.
    QVERIFY(!QFile::exists(out));
}

// The exporter hands its connection to the columns, so the test uses one to try to write. SQLite
// itself has to refuse, and the file must not change.
void tst_recordexporter::connectionIsReadOnly()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{50, 50, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QByteArray before = fileHash(data.dbPath());
    const QDateTime modified = QFileInfo(data.dbPath()).lastModified();

    // A column that tries to write through the exporter's own connection.
    class Writing : public ExtraColumn {
    public:
        // -1 is no SQLite result, so the later checks fail if prepare() was not called.
        int createResult = -1, updateResult = -1;
        std::string name() const override { return "writes"; }
        bool prepare(sqlite3* db) override
        {
            createResult = sqlite3_exec(db, "CREATE TABLE extra (a)", nullptr, nullptr, nullptr);
            updateResult =
                sqlite3_exec(db, "UPDATE sl_void SET position = 7", nullptr, nullptr, nullptr);
            // The refused writes are not reported as a failure, so the export goes on and can be
            // checked to the end.
            return true;
        }
        bool fill(const ExportedRecord&, Cell& cell) override
        {
            cell.setNull();
            return true;
        }
    };
    // The exporter shares the column, and this pointer lets the test read the two results after
    // the export.
    auto writing = std::make_shared<Writing>();
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(writing);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const ExportResult r = exporter.write(out);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, 50);
    QCOMPARE(writing->createResult, SQLITE_READONLY);
    QCOMPARE(writing->updateResult, SQLITE_READONLY);
    QCOMPARE(fileHash(data.dbPath()), before);
    // The hash would miss a rewrite with the same bytes; the time of the last change would show
    // it.
    QCOMPARE(QFileInfo(data.dbPath()).lastModified(), modified);
}

// Checks two meetings with a writer: a record committed in the middle of an export, and a
// transaction still open when an export begins.
void tst_recordexporter::loggingGoesOnDuringExport()
{
    DataDir data;
    const Ring ring{500, 500, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    // The program's own connection stores a record while the export reads.
    SampleWriter logger;
    QCOMPARE(logger.open(data.dbPath()).fault, DbFault::None);
    PendingRecord next;
    next.month = 12;
    // The whole days go into date and what is left into time, the same split the file uses.
    next.date = std::floor(dayNumber(ring.newest));
    next.time = dayNumber(ring.newest.addSecs(1)) - next.date;
    // 7.5 is exact as a float, so the export below writes just those digits.
    next.values.fill(7.5f);
    bool stored = false;
    auto counting = std::make_shared<CountingColumn>();
    // At the tenth record the export is under way, and the logger stores slot 501 from its own
    // connection. The result is kept in stored, as a check inside the callback could not end the
    // test.
    counting->onRecord = [&](int n) {
        if (n == 10)
            stored = logger.storeAt(501, next).fault == DbFault::None;
    };
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(counting);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ExportResult r = exporter.write(out, storedForm({}));
    QVERIFY2(r.ok(), qPrintable(r.message));
    QVERIFY(stored);
    // The export holds the records committed when it began.
    QCOMPARE(r.records, 500);
    QVERIFY(csvLines(out.data()).last().startsWith("2026-12-22T10:00:00,"));
    QVERIFY(counting->finished);

    // Another writer's open transaction neither blocks the export nor shows in it.
    {
        SqlFile c(data.dbPath());
        QVERIFY(c.isOpen());
        QVERIFY(c.exec(QStringLiteral("BEGIN")));
        QVERIFY(c.exec(QStringLiteral("DELETE FROM pv_data")));
        const QList<QByteArray> lines = csvLines(exported(data.dbPath()));
        // 500 records, the one stored above and the header. The DELETE is not committed, so the
        // export must not see it.
        QCOMPARE(lines.size(), 502);
        QVERIFY(lines.last().startsWith("2026-12-22T10:00:01,7.5,7.5,"));
        // Ends the transaction without keeping the DELETE.
        QVERIFY(c.exec(QStringLiteral("ROLLBACK")));
    }
}

// One period, closed, runs from 10:00:10 to 10:00:50, and a shorter one inside it, timeout, from
// 10:00:20 to 10:00:30.
void tst_recordexporter::linkColumnLabelsByTheCoveringPeriod_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QByteArray>("link");
    QTest::newRow("before both") << "10:00:05" << QByteArray("ok");
    // 10:00:25 lies in both, and the period that began last gives the label.
    QTest::newRow("in both: the later one") << "10:00:25" << QByteArray("timeout");
    // The later period ended already; the earlier, longer one covers it (the
    // chart shades it too).
    QTest::newRow("in the longer one only") << "10:00:40" << QByteArray("closed");
    QTest::newRow("after both") << "10:00:55" << QByteArray("ok");
}

// Periods may lie within one another, so looking only at the last one that began is not enough: at
// 10:00:40 it is over, while the one before still runs.
void tst_recordexporter::linkColumnLabelsByTheCoveringPeriod()
{
    QFETCH(QString, time);
    QFETCH(QByteArray, link);
    DataDir data;
    // One record a second from 10:00:00 to 10:00:59, so each time in the table has its row.
    writeRing(data.dbPath(), Ring{60, 60, at(QStringLiteral("2026-12-22T10:00:59"))});
    auto instant = [](const char* t) {
        return dayNumber(at(QStringLiteral("2026-12-22T") + QLatin1String(t)));
    };
    // Makes the statement for one period, with date and time of day in separate columns. 17
    // significant digits are enough for a double to come back unchanged from its text.
    auto period = [&](const char* from, const char* to, const char* kind) {
        const StoredTime s = StoredTime::split(instant(from)), e = StoredTime::split(instant(to));
        return QStringLiteral("INSERT INTO link_log VALUES (%1, %2, %3, %4, '%5')")
            .arg(s.date, 0, 'g', 17)
            .arg(s.time, 0, 'g', 17)
            .arg(e.date, 0, 'g', 17)
            .arg(e.time, 0, 'g', 17)
            .arg(QLatin1String(kind));
    };
    // The table is created first, then the longer period goes in before the shorter one.
    QVERIFY(execute(data.dbPath(),
                    {QString::fromLatin1(CreateLinkLog), period("10:00:10", "10:00:50", "closed"),
                     period("10:00:20", "10:00:30", "timeout")}));
    ExportResult r;
    const QList<QByteArray> lines = csvLines(exported(data.dbPath(), {}, &r, true));
    QVERIFY2(r.ok(), qPrintable(r.message));
    // The stored form writes no offset, so the comma follows the seconds directly and the prefix
    // fits one line only.
    const QByteArray prefix = "2026-12-22T" + time.toLatin1() + ',';
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const QByteArray& l) { return l.startsWith(prefix); });
    // Without this check a missing line would be read through the end iterator.
    QVERIFY(line != lines.end());
    // The link is the last field here because this form has no frequency_hz after it.
    QCOMPARE(line->split(',').last(), link);
}

// Two columns show what an ExtraColumn can do: Marks looks up another table through the exporter's
// connection, Notes makes text that needs quoting. Both forms are then written with one exporter.
void tst_recordexporter::extraColumnsFollowReadings()
{
    DataDir data;
    const Ring ring{60, 60, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    QVERIFY(execute(data.dbPath(), {QStringLiteral("CREATE TABLE marks (slot INTEGER)"),
                                    QStringLiteral("INSERT INTO marks VALUES (3), (30), (60)")}));

    // Marks from another table of the file, read on the exporter's connection.
    class Marks : public ExtraColumn {
    public:
        std::vector<ExportedRecord> seen;
        std::string name() const override { return "mark"; }
        // The statement belongs to the exporter's connection, so it has to be given back in
        // finish(), before that connection goes.
        bool prepare(sqlite3* db) override
        {
            return sqlite3_prepare_v2(db, "SELECT 1 FROM marks WHERE slot = ?", -1, &m_find,
                                      nullptr) == SQLITE_OK;
        }
        bool fill(const ExportedRecord& r, Cell& cell) override
        {
            seen.push_back(r);
            sqlite3_bind_int(m_find, 1, r.slot);
            const int rc = sqlite3_step(m_find);
            // The reset must come before the next record, since SQLite refuses to bind to a
            // statement that has been stepped and not reset. The result of the step is already
            // kept in rc.
            sqlite3_reset(m_find);
            cell.setBoolean(rc == SQLITE_ROW);
            // Finding no row is a normal answer, a mark of false. Only other results make the
            // export fail.
            return rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
        // The pointer is cleared because the same object is prepared again for the second export.
        void finish() override
        {
            sqlite3_finalize(m_find);
            m_find = nullptr;
        }

    private:
        sqlite3_stmt* m_find = nullptr;
    };
    class Notes : public ExtraColumn {
    public:
        std::string name() const override { return "note"; }
        bool fill(const ExportedRecord& r, Cell& cell) override
        {
            // Odd slots have no note, which gives an empty field in CSV and null in JSON.
            if (r.slot % 2) {
                cell.setNull();
            } else {
                cell.kind = Cell::Kind::Text;
                // The comma and the quotes are there on purpose, as both forms have to protect
                // them.
                cell.text = "slot " + std::to_string(r.slot) + ", \"even\"";
            }
            return true;
        }
    };
    auto marks = std::make_shared<Marks>();
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(marks);
    exporter.addColumn(std::make_shared<Notes>());
    // The 27 names of the header and the two columns added.
    QCOMPARE(exporter.columnNames(storedForm({})).size(), size_t(29));
    // After them only the fields that came later: a consumer of the older
    // columns finds each where it was.
    const std::vector<std::string> names = exporter.columnNames();
    // The default form puts frequency_hz behind the added columns, so note is the last but one.
    QCOMPARE(names.back(), std::string("frequency_hz"));
    QCOMPARE(names[names.size() - 2], std::string("note"));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(exporter.write(out, storedForm({})).ok());
    const QList<QByteArray> lines = csvLines(out.data());
    QCOMPARE(lines.size(), 61);
    QCOMPARE(lines[0], Header + ",mark,note");
    // fill() ran once for each record. Checked before the JSON export, which makes the same object
    // see 60 more.
    QCOMPARE(int(marks->seen.size()), 60);
    for (int i = 0; i < 60; ++i) {
        const int slot = ring.slotAt(i);
        QCOMPARE(marks->seen[size_t(i)].slot, slot);
        QCOMPARE(marks->seen[size_t(i)].when->text(), isoText(ring.timeAt(i)));
        // The marked slots are 3, 30 and 60. Among 1 to 60, the last two are the ones divisible by
        // 30.
        const QByteArray mark = slot % 30 == 0 || slot == 3 ? ",true," : ",false,";
        // In CSV a quote inside a quoted field is doubled, so slot 4 gives "slot 4, ""even""" with
        // the quotes around it.
        const QByteArray note =
            slot % 2 ? QByteArray() : "\"slot " + QByteArray::number(slot) + ", \"\"even\"\"\"";
        QVERIFY2(lines[i + 1].endsWith(mark + note), lines[i + 1].constData());
        // split() knows nothing of quotes, so the comma within an even slot's note adds one field:
        // 30 instead of 29.
        QCOMPARE(lines[i + 1].split(',').size(), 1 + StoredReadings + 2 + (slot % 2 ? 0 : 1));
    }

    ExportOptions jsonl;
    jsonl.format = ExportFormat::JsonLines;
    QBuffer objects;
    objects.open(QIODevice::WriteOnly);
    QVERIFY(exporter.write(objects, jsonl).ok());
    const QList<QByteArray> rows = objects.data().chopped(1).split('\n');
    QCOMPARE(rows.size(), 60);
    // Rows count from 0 and slots from 1, so row 2 is slot 3, which is marked and odd. The row
    // after it is slot 4, unmarked and even.
    const QJsonObject third = QJsonDocument::fromJson(rows[2]).object();
    QCOMPARE(third.value(QStringLiteral("mark")).toBool(), true);
    QVERIFY(third.value(QStringLiteral("note")).isNull());
    const QJsonObject fourth = QJsonDocument::fromJson(rows[3]).object();
    QCOMPARE(fourth.value(QStringLiteral("mark")).toBool(), false);
    QCOMPARE(fourth.value(QStringLiteral("note")).toString(), QStringLiteral("slot 4, \"even\""));
    // Matched on the text, because the parsed object does not keep the order of the keys. The four
    // backslashes stand for one in the output, the one before each quote of the note.
    QVERIFY2(
        QRegularExpression(QStringLiteral(",\"mark\":false,\"note\":\"slot 4, \\\\\"even\\\\\"\","
                                          "\"frequency_hz\":[0-9.e+-]+}$"))
            .match(QString::fromUtf8(rows[3]))
            .hasMatch(),
        rows[3].constData());
}

// The two ways a column can fail, each with and without an earlier file under the output's name.
void tst_recordexporter::failingColumnLeavesNoFile_data()
{
    QTest::addColumn<bool>("failPrepare");
    QTest::addColumn<bool>("fileExisted");
    QTest::newRow("fails at record 5000, new file") << false << false;
    QTest::newRow("fails at record 5000, file there") << false << true;
    QTest::newRow("fails to prepare, new file") << true << false;
    QTest::newRow("fails to prepare, file there") << true << true;
}

// By record 5000 a good part of the output has already been written somewhere. None of it may show
// up under the final name, and an earlier file must keep its text.
void tst_recordexporter::failingColumnLeavesNoFile()
{
    QFETCH(bool, failPrepare);
    QFETCH(bool, fileExisted);
    DataDir data;
    writeRing(data.dbPath(), Ring{6000, 6000, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QString path = data.path() + QStringLiteral("/out.csv");
    if (fileExisted) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("what was there\n");
    }
    const QStringList before = outputsIn(data.path());
    auto failing = std::make_shared<CountingColumn>();
    failing->failAt = 5000; // far beyond the first chunk written
    failing->failPrepare = failPrepare;
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(failing);
    const ExportResult r = exporter.writeFile(path);
    QCOMPARE(r.status, ExportResult::Status::ColumnFailed);
    // The message gives the column's name and then its own errorText().
    QVERIFY2(r.message.startsWith(QStringLiteral("column count: gave up ")), qPrintable(r.message));
    // finish() is called although the export failed, and even when prepare() did, so a column can
    // free there what it holds.
    QVERIFY(failing->finished);
    QCOMPARE(outputsIn(data.path()), before);
    QCOMPARE(fileText(path), fileExisted ? QByteArray("what was there\n") : QByteArray());

    // Written to a device, the failure is told all the same.
    failing->seen = 0;
    // seen was set back just above. Otherwise it would go on from 5000, not meet failAt again, and
    // the second export would succeed.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(exporter.write(out).status, ExportResult::Status::ColumnFailed);
}

// The reasons are complete here, as badDatabase() compares the whole message.
void tst_recordexporter::badDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("folder") << "folder"
                            << "is a folder";
    QTest::newRow("text file") << "text"
                               << "file is not a database";
    // No bytes at all count as an empty database for SQLite, so this fails like the next row, for
    // want of the table.
    QTest::newRow("empty file") << "empty"
                                << "no such table: pv_data";
    QTest::newRow("no pv_data") << "other table"
                                << "no such table: pv_data";
    // The table has the right name but only the slot, date and time of the 29 columns, so its
    // shape has to be checked as well.
    QTest::newRow("pv_data short of columns") << "short"
                                              << "pv_data has 3 columns, not 29";
}

// Makes a file of the kind named, then exports from it to a file and to a device. Both must fail
// with the database's status.
void tst_recordexporter::badDatabase()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    DataDir data;
    QVERIFY(QDir().mkpath(data.path()));
    const QString db = data.path() + QStringLiteral("/in.db");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(db));
    } else if (kind != QLatin1String("missing")) {
        // The kinds with a table start as an empty file too, which the statements below then turn
        // into a database. The file is closed at the end of this block, before SQLite opens it.
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            f.write(QByteArray("time,measured\r\n").repeated(200));
    }
    if (kind == QLatin1String("other table"))
        QVERIFY(execute(db, {QStringLiteral("CREATE TABLE sl_void (a, b, c)")}));
    if (kind == QLatin1String("short"))
        QVERIFY(execute(db, {QStringLiteral("CREATE TABLE pv_data (w_id, w_date, w_time)")}));
    // Taken once the setup is done, so that any difference afterwards comes from the export.
    const QByteArray before = fileHash(db);
    const QStringList entries = folderEntries(data.path());

    const QString out = data.path() + QStringLiteral("/out.csv");
    RecordExporter exporter(db);
    const ExportResult r = exporter.writeFile(out);
    QCOMPARE(r.status, ExportResult::Status::DatabaseFailed);
    QCOMPARE(r.message, db + QStringLiteral(": ") + reason);
    QCOMPARE(folderEntries(data.path()), entries); // no output, no temporary, no database made
    QCOMPARE(fileHash(db), before);

    ExportResult direct;
    // On a device too nothing is written, not even a header.
    QCOMPARE(exported(db, {}, &direct), QByteArray());
    QCOMPARE(direct.status, ExportResult::Status::DatabaseFailed);
}

// The database must be recognised under other names as well: through a link, through a path that
// leaves the folder and comes back, and as the files SQLite keeps beside it.
void tst_recordexporter::outputThatIsTheDatabaseIsRefused()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QByteArray before = fileHash(data.dbPath());
    const QString link = data.path() + QStringLiteral("/link.db");
    QVERIFY(QFile::link(data.dbPath(), link));
    RecordExporter exporter(data.dbPath());
    // The -wal and -journal names are refused although this test makes no such files. An export
    // left there could be taken by SQLite for its own.
    const QStringList targets = {data.dbPath(), data.dbPath() + QStringLiteral("-wal"),
                                 data.dbPath() + QStringLiteral("-journal"), link,
                                 data.path() + QStringLiteral("/../tr8420p/Rdatabj.db")};
    for (const QString& target : targets) {
        const ExportResult r = exporter.writeFile(target);
        QCOMPARE(r.status, ExportResult::Status::BadRequest);
        QVERIFY(r.message.contains(QStringLiteral("is the database")));
    }
    QCOMPARE(fileHash(data.dbPath()), before);
    // A refused target must not be created on the way.
    QVERIFY(!QFile::exists(data.dbPath() + QStringLiteral("-journal")));
}

// The path lacks several folders. The exporter reports the output as at fault and does not make
// them.
void tst_recordexporter::outputInMissingFolderFails()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QString out = data.path() + QStringLiteral("/no/such/folder/out.csv");
    const ExportResult r = RecordExporter(data.dbPath()).writeFile(out);
    QCOMPARE(r.status, ExportResult::Status::OutputFailed);
    QVERIFY2(r.message.startsWith(out + QStringLiteral(": ")), qPrintable(r.message));
    // Even the first of the missing folders must not be there.
    QVERIFY(!QFileInfo::exists(data.path() + QStringLiteral("/no")));
}

// Checks the call that takes two QDateTimes against an export with the same range given as text.
// The ring runs from 09:58:21 to 10:00:00, so it reaches past both ends.
void tst_recordexporter::fileBetweenTwoTimes()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{100, 100, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QString out = data.path() + QStringLiteral("/between.jsonl");
    RecordExporter exporter(data.dbPath());
    // The end has 900 milliseconds, and the record at 09:58:39 is still the last one in: seconds
    // 30 to 39 are ten records.
    const ExportResult r = exporter.writeFileBetween(
        out, QDateTime(QDate(2026, 12, 22), QTime(9, 58, 30)),
        QDateTime(QDate(2026, 12, 22), QTime(9, 58, 39, 900)), ExportFormat::JsonLines);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, 10);
    ExportOptions same;
    same.format = ExportFormat::JsonLines;
    same.from = RecordTime::parse(u"2026-12-22T09:58:30");
    same.to = RecordTime::parse(u"2026-12-22T09:58:39");
    // The export's default form: the time with its offset.
    const QByteArray expected = exported(data.dbPath(), same, nullptr, false, true);
    QCOMPARE(expected.count('\n'), 10);
    QCOMPARE(fileText(out), expected);
    QVERIFY(expected.startsWith("{\"time\":\"2026-12-22T09:58:30+"));
    // Only the finished file is in the folder.
    QCOMPARE(outputsIn(data.path()), QStringList{QStringLiteral("between.jsonl")});
    // Times that are not valid are refused and not taken as a range without bounds.
    QCOMPARE(RecordExporter(data.dbPath()).writeFileBetween(out, QDateTime(), QDateTime()).status,
             ExportResult::Status::BadRequest);
}

QTEST_GUILESS_MAIN(tst_recordexporter)
#include "tst_recordexporter.moc"
