// The record export: rows, order and times of rings wrapped anywhere, values
// as the file holds them, time ranges, the CSV and JSON Lines forms, extra
// columns, and files that cannot be read or written.
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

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

// The order is that of the file's columns: names[0] is "time" and reading k is at names[1 + k],
// the same offset that a split CSV line has.
QStringList headerNames()
{
    return QString::fromLatin1(Header).split(u',');
}

// appendNumber adds to the end of a string, so a fresh one gives the text of this number alone.
std::string textOf(double v)
{
    std::string s;
    appendNumber(s, v);
    return s;
}

// Runs statements on a plain read-write connection of its own.
bool execute(const QString& path, const QStringList& statements)
{
    return execSql(path, statements);
}

// A column that counts the records it sees and can fail on the way.
class CountingColumn : public ExtraColumn {
public:
    // Runs on across exports, since prepare does not set it back. A test that exports twice with
    // one column has to set it to 0 itself, or the count goes past failAt and the second export
    // never meets it.
    int seen = 0;
    int failAt = 0; // fail on this record (1-based); 0 never
    bool failPrepare = false;
    bool finished = false;
    // Called from within fill, while the export is under way, so a test can act on the file
    // between two records.
    std::function<void(int)> onRecord;

    std::string name() const override { return "count"; }
    bool prepare(sqlite3*) override { return !failPrepare; }
    // The callback runs before the failure check, so it also sees the record that fails. A failing
    // record leaves the cell unset and reports the failure by the return value alone.
    bool fill(const ExportedRecord&, Cell& cell) override
    {
        ++seen;
        if (onRecord)
            onRecord(seen);
        if (seen == failAt)
            return false;
        cell.setNumber(seen);
        return true;
    }
    // Expected after a failed export too, and even after a prepare that returned false;
    // failingColumnLeavesNoFile checks both.
    void finish() override { finished = true; }
    // Read after a failure. Both texts start with "gave up ", which lets the test match one prefix
    // whichever way the column failed.
    QString errorText() const override
    {
        return failPrepare ? QStringLiteral("gave up before the first record")
                           : QStringLiteral("gave up at record %1").arg(seen);
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is no test of
// its own: it fills the table for the slot of the same name, which then runs once for each row.
// The tests that need a database make their own DataDir and so do not depend on one another.
class tst_export : public QObject {
    Q_OBJECT
private slots:
    void ringInTimeOrder_data();
    void ringInTimeOrder();
    void clockSetBackSortsByTime();
    void storedTimeText_data();
    void storedTimeText();
    void parseTime_data();
    void parseTime();
    void oddRowsAreWrittenAsStored();
    void numberText_data();
    void numberText();
    void numberTextIsShortest();
    void csvField_data();
    void csvField();
    void jsonString_data();
    void jsonString();
    void jsonLinesMatchCsv();
    void range_data();
    void range();
    void reversedRangeIsRefused();
    void connectionIsReadOnly();
    void loggingGoesOnDuringExport();
    void extraColumnsFollowReadings();
    void failingColumnLeavesNoFile_data();
    void failingColumnLeavesNoFile();
    void badDatabase_data();
    void badDatabase();
    void outputThatIsTheDatabaseIsRefused();
    void outputInMissingFolderFails();
    void fileBetweenTwoTimes();
};

// Each row gives a ring's length, the slot of its newest record and that record's time. The names
// say where the ring wraps: with 65500 slots and the newest record in slot 5000, the oldest is in
// slot 5001.
void tst_export::ringInTimeOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("last");
    QTest::addColumn<QString>("newest");
    // Every ring spans a midnight; the full ones are 18 hours long.
    QTest::newRow("full ring wrapped at 5000") << RingSlots << 5000 << "2026-12-22T08:00:00";
    // The one full ring whose slot order is also its time order: the oldest record is in slot 1,
    // the newest in the last slot.
    QTest::newRow("full ring ending at 65500") << RingSlots << 65500 << "2026-12-22T08:00:00";
    // The newest record is in slot 1 and the oldest in slot 2, so a single record has to move from
    // the front of the slot order to the end.
    QTest::newRow("full ring wrapped at 1") << RingSlots << 1 << "2026-12-22T08:00:00";
    // Slot 100 is at 00:01:39, so slot 1, 99 seconds earlier, is at 00:00:00 and slot 65500 at
    // 23:59:59. The date changes exactly where the slot number falls back.
    QTest::newRow("midnight at the wrap") << RingSlots << 100 << "2026-12-22T00:01:39";
    // Slots 1 to 100 only, from 23:58:51 on: the ring has not yet come round, so the export must
    // not expect the other slots.
    QTest::newRow("fresh ring of 100") << 100 << 100 << "2026-12-22T00:00:30";
}

void tst_export::ringInTimeOrder()
{
    QFETCH(int, count);
    QFETCH(int, last);
    QFETCH(QString, newest);
    DataDir data;
    const Ring ring{count, last, at(newest)};
    // Guards the table: a ring within one day would leave the change of date between two records
    // untested.
    QVERIFY(ring.timeAt(0).date() != ring.timeAt(count - 1).date());
    writeRing(data.dbPath(), ring);

    ExportResult r;
    const QByteArray out = exported(data.dbPath(), {}, &r);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, qint64(count));
    QCOMPARE(out.count('\n'), out.count("\r\n")); // CRLF everywhere
    const QList<QByteArray> lines = csvLines(out);
    QCOMPARE(lines.size(), count + 1);
    QCOMPARE(lines[0], Header);

    const std::map<int, FileRow> rows = fileRows(data.dbPath());
    QCOMPARE(int(rows.size()), count);
    for (int i = 0; i < count; ++i) {
        const QList<QByteArray> fields = lines[i + 1].split(',');
        QCOMPARE(fields.size(), 1 + StoredReadings);
        const int32_t slot = ring.slotAt(i);
        const FileRow& f = rows.at(slot);
        QCOMPARE(fields[0], isoText(ring.timeAt(i)).toLatin1());
        // The same time as the file's day count and fraction of a day say.
        const QDateTime stored(QDate(1899, 12, 30).addDays(qint64(f.date)),
                               QTime(0, 0).addSecs(int(std::lround(f.time * 86400))), Qt::UTC);
        // The fraction was rounded to whole seconds, not cut: n / 86400 is seldom exact in a
        // double, and times 86400 it can come back just below n, which cutting would turn into the
        // second before.
        QCOMPARE(fields[0], isoText(stored).toLatin1());
        for (int k = 0; k < StoredReadings; ++k) {
            bool ok = false;
            const float v = floatOf(fields[1 + k], &ok);
            QVERIFY(ok);
            // The text is read as a float and widened again, and must give the stored double. That
            // works because ringValue yields floats, so the file holds no digits beyond a float's.
            QCOMPARE(double(v), f.values[size_t(k)].toDouble());
        }
    }
}

// Sorting by slot, or starting at the slot after the newest and going round, would put the 10
// o'clock records first. This ring comes out right only if the stored times decide the order.
void tst_export::clockSetBackSortsByTime()
{
    DataDir data;
    // Slots 1..60 from 10:00:00; then the clock is set back an hour and slots
    // 61..100 follow from 09:00:00.
    auto when = [](int slot) {
        return dayNumber(slot <= 60 ? at(QStringLiteral("2026-12-22T10:00:00")).addSecs(slot - 1)
                                    : at(QStringLiteral("2026-12-22T09:00:00")).addSecs(slot - 61));
    };
    fillRing(data.dbPath(), 100, 100, when, ringValue);
    const QList<QByteArray> lines = csvLines(exported(data.dbPath()));
    QCOMPARE(lines.size(), 101);
    for (int i = 0; i < 100; ++i) {
        // The 40 records from 09:00:00 come first: rows 0 to 39 are slots 61 to 100. Rows 40 to 99
        // are slots 1 to 60, as 40 - 39 = 1 and 99 - 39 = 60.
        const int slot = i < 40 ? 61 + i : i - 39;
        const QList<QByteArray> fields = lines[i + 1].split(',');
        const QDateTime expected =
            slot > 60 ? at(QStringLiteral("2026-12-22T09:00:00")).addSecs(slot - 61)
                      : at(QStringLiteral("2026-12-22T10:00:00")).addSecs(slot - 1);
        QCOMPARE(fields[0], isoText(expected).toLatin1());
        // Shows that the readings moved together with their time, which a check of the time column
        // alone would not tell.
        QCOMPARE(floatOf(fields[1]), ringValue(slot, 0));
    }
}

void tst_export::storedTimeText_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("text"); // empty: no time
    // The bounds are counted with QDate from day zero, 1899-12-30, rather than written as numbers.
    // The first is negative, as year 1 lies before day zero.
    const double first = double(QDate(1899, 12, 30).daysTo(QDate(1, 1, 1)));
    const double last = double(QDate(1899, 12, 30).daysTo(QDate(9999, 12, 31)));
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("noon") << 46378.0 << 0.5 << "2026-12-22T12:00:00";
    // One microsecond short of noon. Cutting to whole seconds would give 11:59:59, so the time has
    // to be rounded.
    QTest::newRow("a hair below a second")
        << 46378.0 << (43200 - 1e-6) / 86400 << "2026-12-22T12:00:00";
    QTest::newRow("0.4 s past") << 46378.0 << 43200.4 / 86400 << "2026-12-22T12:00:00";
    QTest::newRow("0.6 s past") << 46378.0 << 43200.6 / 86400 << "2026-12-22T12:00:01";
    QTest::newRow("last second of the day") << 46378.0 << 86399.0 / 86400 << "2026-12-22T23:59:59";
    // 0.99999999 of a day is 86399.99914 seconds, which rounds to 86400. That is no time of this
    // day, so it has to carry into the date.
    QTest::newRow("rounds up to the next midnight")
        << 46378.0 << 0.99999999 << "2026-12-23T00:00:00";
    QTest::newRow("day zero") << 0.0 << 0.0 << "1899-12-30T00:00:00";
    // Day and fraction are taken separately: day -1 is 1899-12-29, and 0.25 counts forward from
    // its midnight to 06:00.
    QTest::newRow("before day zero") << -1.0 << 0.25 << "1899-12-29T06:00:00";
    QTest::newRow("first day of year 1") << first << 0.0 << "0001-01-01T00:00:00";
    QTest::newRow("a day before year 1") << first - 1 << 0.5 << "";
    QTest::newRow("last second of year 9999") << last << 86399.0 / 86400 << "9999-12-31T23:59:59";
    // A fraction of 1.0 is the midnight that ends the day, here the first of year 10000. The range
    // has to be checked after the carry, as the date by itself is still valid.
    QTest::newRow("after year 9999") << last << 1.0 << "";
    QTest::newRow("infinite date") << inf << 0.0 << "";
    QTest::newRow("infinite time") << 46378.0 << -inf << "";
    // Finite, but it stands for 1e12 days, so a check for infinity alone would let it through to
    // the date arithmetic.
    QTest::newRow("huge time") << 46378.0 << 1e12 << "";
}

// Beyond the text, a time that exists has to survive two round trips: built again from its own
// date and time, and parsed from its own text. Rows with an empty text end at the check for a
// value.
void tst_export::storedTimeText()
{
    QFETCH(double, date);
    QFETCH(double, time);
    QFETCH(QString, text);
    const std::optional<RecordTime> t = RecordTime::fromStored(date, time);
    QCOMPARE(t.has_value(), !text.isEmpty());
    if (!t)
        return;
    QCOMPARE(t->text(), text);
    QCOMPARE(RecordTime(t->date(), t->time()), *t);
    QCOMPARE(RecordTime::parse(text), t);
}

// What parse accepts is narrow: a full date, alone or with a full time after T. The refused rows
// are mostly forms that a lenient date parser would take.
void tst_export::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // empty: refused
    QTest::newRow("date and time") << "2026-12-21T10:00:00"
                                   << "2026-12-21T10:00:00";
    QTest::newRow("date alone is midnight") << "2026-12-21"
                                            << "2026-12-21T00:00:00";
    QTest::newRow("last second") << "2026-12-21T23:59:59"
                                 << "2026-12-21T23:59:59";
    QTest::newRow("leap day") << "2024-02-29"
                              << "2024-02-29T00:00:00";
    QTest::newRow("no leap day") << "2026-02-29"
                                 << "";
    QTest::newRow("month 13") << "2026-13-01"
                              << "";
    // ISO 8601 has known 24:00:00 as the end of a day. It is refused here, so a midnight has one
    // spelling, 00:00:00 of the day it begins.
    QTest::newRow("hour 24") << "2026-12-21T24:00:00"
                             << "";
    QTest::newRow("minute 60") << "2026-12-21T10:60:00"
                               << "";
    QTest::newRow("no seconds") << "2026-12-21T10:00"
                                << "";
    QTest::newRow("blank for T") << "2026-12-21 10:00:00"
                                 << "";
    // The times carry no offset, so a zone is refused rather than dropped without a word.
    QTest::newRow("zone") << "2026-12-21T10:00:00Z"
                          << "";
    QTest::newRow("fraction") << "2026-12-21T10:00:00.5"
                              << "";
    QTest::newRow("short month") << "2026-1-21"
                                 << "";
    QTest::newRow("two-digit year") << "26-12-21"
                                    << "";
    // QDate has no year 0: the year before 1 is -1.
    QTest::newRow("year 0") << "0000-01-01"
                            << "";
    // Ten characters with both hyphens in place, as in a valid date. A check of length and hyphens
    // alone would pass it, and a number parser would read +026 as 26.
    QTest::newRow("signed year") << "+026-12-21"
                                 << "";
    QTest::newRow("leading blank") << " 2026-12-21"
                                   << "";
    // These are single UTF-16 units, so length and hyphens fit here as well, and QChar::isDigit is
    // true for them. Only the ASCII digits may count.
    QTest::newRow("full-width digits") << "２０２６-12-21"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_export::parseTime()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    const std::optional<RecordTime> t = RecordTime::parse(text);
    QCOMPARE(t.has_value(), !parsed.isEmpty());
    if (t)
        QCOMPARE(t->text(), parsed);
}

// Rows that writeRing never produces are inserted by hand: NULLs, a double that is no float, times
// that need rounding and a slot 0.
void tst_export::oddRowsAreWrittenAsStored()
{
    DataDir data;
    // The rows below give the first three readings themselves. These zeros fill the rest, so that
    // each INSERT has a value for every column of the table.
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
    // The lines are in order of time, not of slot: 3, 0, 1, 2. The NULL in slot 1 is an empty
    // field, hence the comma before the rest. The stored double 0.1 and the widened float 0.1f
    // differ, yet both read 0.1: the second is exactly a float, so the shortest text for that
    // float is enough.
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
    // Where CSV leaves a field empty, JSON Lines writes null. The key stays in the object, and a
    // missing time is not turned into an empty string.
    const QJsonObject noDate = QJsonDocument::fromJson(objects[0]).object();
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
    QCOMPARE(csvLines(exported(data.dbPath(), range)), (QList<QByteArray>{Header, expected[3]}));
    // A date alone means its midnight. Slot 2 is rounded to that very second, and as the upper
    // bound is included, its line now joins the one at noon.
    range.to = RecordTime::parse(u"2026-12-23");
    QCOMPARE(csvLines(exported(data.dbPath(), range)),
             (QList<QByteArray>{Header, expected[3], expected[4]}));
}

// A value that is exactly a float gets the shortest text that reads back as that float, another
// value the shortest that reads back as that double. The widened 0.1f is 0.10000000149..., and
// still becomes 0.1.
void tst_export::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 2205.0 << "2205";
    QTest::newRow("zero") << 0.0 << "0";
    // The sign of zero is kept, because -0 and 0 are different bits even though they compare
    // equal.
    QTest::newRow("negative zero") << -0.0 << "-0";
    QTest::newRow("float 0.1") << double(0.1f) << "0.1";
    QTest::newRow("float -3.25") << double(-3.25f) << "-3.25";
    QTest::newRow("float 123456.79") << double(123456.79f) << "123456.79";
    // Ends in no exponent, since the plain form has 8 characters and 1.6777216e+07 would have 13.
    QTest::newRow("float 2^24") << double(16777216.f) << "16777216";
    QTest::newRow("float 1e-7") << double(1e-7f) << "1e-07";
    QTest::newRow("largest float") << double(std::numeric_limits<float>::max()) << "3.4028235e+38";
    // The value is about 1.4e-45, but its neighbours are 0 and about 2.8e-45, so the single digit
    // in 1e-45 is enough to read it back.
    QTest::newRow("smallest float") << double(std::numeric_limits<float>::denorm_min()) << "1e-45";
    QTest::newRow("double 0.1 is no float") << 0.1 << "0.1";
    QTest::newRow("double one third") << 1.0 / 3 << "0.3333333333333333";
    // A float cannot hold this, so it has to be handled as a double and not narrowed first.
    QTest::newRow("beyond the floats") << 1e300 << "1e+300";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-inf";
}

void tst_export::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(textOf(value)), text);
}

void tst_export::numberTextIsShortest()
{
    // A fixed seed: std::mt19937 gives the same sequence everywhere, so a failing value turns up
    // again on the next run.
    std::mt19937 random(20261222);
    for (int n = 0; n < 20000; ++n) {
        // Random bits rather than random numbers spread the values over all exponents, both signs
        // and the denormals. The patterns that are infinite or NaN are skipped below.
        const uint32_t bits = random();
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        if (!std::isfinite(f))
            continue;
        const std::string text = textOf(double(f));
        const QByteArray t = QByteArray::fromStdString(text);
        bool ok = false;
        const float back = floatOf(t, &ok);
        // Compares bits, as == would accept 0 for -0. The number's text is the failure message,
        // which is enough to repeat the case.
        QVERIFY2(ok && std::memcmp(&back, &f, sizeof f) == 0, t.constData());
        // The fewest significant digits that read back, in printf's form.
        char fewest[64];
        // Nine significant digits are enough to tell any two floats apart, so the loop leaves a
        // text in fewest that reads back as f, and the first such one is the shortest in digits.
        for (int digits = 1; digits <= 9; ++digits) {
            std::snprintf(fewest, sizeof fewest, "%.*g", digits, double(f));
            if (std::strtof(fewest, nullptr) == f)
                break;
        }
        // Never longer than that; in exponent form, with just those digits.
        QVERIFY2(t.size() <= qsizetype(std::strlen(fewest)), t.constData());
        // Compared only if both have an exponent, because the shorter form may differ. For 2^30
        // printf needs 1.0737418e+09, 13 characters, while 1073741824 has 10: other digits, but
        // both read back as the same float.
        if (t.contains('e') && QByteArray(fewest).contains('e'))
            QCOMPARE(t, QByteArray(fewest));
    }
}

void tst_export::csvField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "abc"
                           << "abc";
    QTest::newRow("empty") << ""
                           << "";
    // Blanks at the ends are part of the field and no reason for quotes.
    QTest::newRow("blanks stay") << " a b "
                                 << " a b ";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    // Four quotes: one opens the field, two stand for the quote itself, one closes it.
    QTest::newRow("quote alone") << "\""
                                 << "\"\"\"\"";
    QTest::newRow("line feed") << "two\nlines"
                               << "\"two\nlines\"";
    // A carriage return on its own needs quotes too, as some readers take it for the end of a
    // line.
    QTest::newRow("carriage return") << "cr\r"
                                     << "\"cr\r\"";
    QTest::newRow("CRLF") << "a\r\nb"
                          << "\"a\r\nb\"";
    QTest::newRow("UTF-8") << "通讯端口"
                           << "通讯端口";
    QTest::newRow("UTF-8 and comma") << "模块,地址"
                                     << "\"模块,地址\"";
}

// The text starts out as "x,", so the test also shows that the field is appended and what stands
// before it is left alone.
void tst_export::csvField()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    std::string out = "x,";
    appendCsvField(out, field.toStdString());
    QCOMPARE(QString::fromStdString(out), QStringLiteral("x,") + written);
}

void tst_export::jsonString_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("quotes") << "say \"hi\"";
    // The backslash at the end matters most: written singly, it would escape the closing quote and
    // the string would not end.
    QTest::newRow("backslash") << "C:\\data\\";
    QTest::newRow("line ends and tab") << "a\r\nb\tc";
    QTest::newRow("control characters") << QString::fromLatin1("\x01\x1f\x7f", 3);
    QTest::newRow("UTF-8") << "通讯端口 ✓";
}

void tst_export::jsonString()
{
    QFETCH(QString, text);
    // QJsonDocument reads an array or an object at the top, not a bare string, so the string goes
    // in as the one element of an array.
    std::string out = "[";
    appendJsonString(out, text.toStdString());
    out += "]";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.array().at(0).toString(), text);
    // Parsing back does not show that line ends were escaped with certainty for every reader, so
    // the raw text is searched. A record in JSON Lines must stay on one line.
    QVERIFY(out.find_first_of("\n\r\t\x01") == std::string::npos);
}

void tst_export::jsonLinesMatchCsv()
{
    DataDir data;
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
    // The last line feed is taken off first, as split would otherwise add an empty piece after it.
    const QList<QByteArray> lines = jsonl.chopped(1).split('\n');
    QCOMPARE(lines.size(), 300);
    QCOMPARE(csv.size(), 301);
    const QStringList names = headerNames();
    // QJsonObject::keys returns the names sorted, so the header's names are sorted for the
    // comparison. That the time comes first is therefore checked on the raw line.
    QStringList sortedNames = names;
    sortedNames.sort();
    for (int i = 0; i < 300; ++i) {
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
            // The JSON number is parsed as a double and then narrowed, the CSV field is read as a
            // float directly. Both have to end at the same float, which is also the one put into
            // the ring.
            QCOMPARE(float(v.toDouble()), floatOf(fields[1 + k]));
            QCOMPARE(float(v.toDouble()), ringValue(ring.slotAt(i), k));
        }
    }
}

// Row r of the ring is r - 500 seconds from midnight. For the first range, 23:55:00 is -300 and so
// row 200, and 23:56:00 is row 260; with both ends included that makes 61 records.
void tst_export::range_data()
{
    QTest::addColumn<QString>("from"); // empty: no bound
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("first"); // row of the ring
    QTest::addColumn<int>("count");
    // The ring of range(): 23:51:40 .. 00:08:19, midnight at row 500, the
    // wrap from slot 65500 to slot 1 between rows 599 and 600.
    QTest::newRow("both ends included") << "2026-12-21T23:55:00"
                                        << "2026-12-21T23:56:00" << 200 << 61;
    QTest::newRow("a date alone is its midnight") << "2026-12-22"
                                                  << "" << 500 << 500;
    // Rows 0 to 499 lie before midnight and row 500 is on it. As the end is included, the count is
    // 501 and not 500.
    QTest::newRow("up to a date alone") << ""
                                        << "2026-12-22" << 0 << 501;
    // 00:01:35 is row 595 and 00:01:44 is row 604. Rows 595 to 599 are slots 65496 to 65500, and
    // rows 600 to 604 are slots 1 to 5.
    QTest::newRow("across the wrap") << "2026-12-22T00:01:35"
                                     << "2026-12-22T00:01:44" << 595 << 10;
    QTest::newRow("the oldest record") << ""
                                       << "2026-12-21T23:51:40" << 0 << 1;
    QTest::newRow("the newest record") << "2026-12-22T00:08:19"
                                       << "" << 999 << 1;
    // Equal bounds are a valid range of one second, unlike the reversed ones in
    // reversedRangeIsRefused.
    QTest::newRow("one second") << "2026-12-22T00:00:00"
                                << "2026-12-22T00:00:00" << 500 << 1;
    // Ends one second before the oldest record, so a bound that is off by one would let that
    // record in.
    QTest::newRow("before every record") << "2026-12-20"
                                         << "2026-12-21T23:51:39" << 0 << 0;
    QTest::newRow("after every record") << "2026-12-22T00:08:20"
                                        << "" << 0 << 0;
    QTest::newRow("the whole ring") << "2026-12-21"
                                    << "2026-12-23" << 0 << 1000;
}

void tst_export::range()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, first);
    QFETCH(int, count);
    DataDir data;
    const Ring ring{1000, 400, at(QStringLiteral("2026-12-22T00:08:19"))};
    // Ties the table to the ring: row 599 must be in the last slot, as 400 - 400 = 0 goes round to
    // RingSlots. If the ring is changed, this fails before the counts do.
    QCOMPARE(ring.slotAt(599), RingSlots);
    writeRing(data.dbPath(), ring);

    ExportOptions options;
    if (!from.isEmpty())
        options.from = RecordTime::parse(from);
    if (!to.isEmpty())
        options.to = RecordTime::parse(to);
    // A bound in the table that does not parse would be no bound at all, and the test would then
    // check another range than the one named.
    QCOMPARE(options.from.has_value(), !from.isEmpty());
    QCOMPARE(options.to.has_value(), !to.isEmpty());
    ExportResult r;
    const QByteArray out = exported(data.dbPath(), options, &r);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, qint64(count));
    // A range that holds nothing is no error: the export succeeds with the header alone.
    if (count == 0) {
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

void tst_export::reversedRangeIsRefused()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    ExportOptions options;
    options.from = RecordTime::parse(u"2026-12-22T10:00:01");
    options.to = RecordTime::parse(u"2026-12-22T10:00:00");
    ExportResult r;
    // Not even the header is written, which tells a refused range from an empty one.
    QCOMPARE(exported(data.dbPath(), options, &r), QByteArray());
    QCOMPARE(r.status, ExportResult::Status::BadRequest);
    QVERIFY(r.message.contains(QStringLiteral("2026-12-22T10:00:01")));
    const QString out = data.path() + QStringLiteral("/out.csv");
    QCOMPARE(RecordExporter(data.dbPath()).writeFile(out, options).status,
             ExportResult::Status::BadRequest);
    QVERIFY(!QFile::exists(out));
}

void tst_export::connectionIsReadOnly()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{50, 50, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QByteArray before = fileHash(data.dbPath());
    const QDateTime modified = QFileInfo(data.dbPath()).lastModified();

    // A column that tries to write through the exporter's own connection.
    class Writing : public ExtraColumn {
    public:
        // -1 is no result that sqlite3_exec gives here, so a value left at -1 would show that
        // prepare was never called.
        int createResult = -1, updateResult = -1;
        std::string name() const override { return "writes"; }
        // Receives the connection the exporter reads with. Returning true in spite of the refused
        // statements lets the export go on, so its records can be checked as well.
        bool prepare(sqlite3* db) override
        {
            createResult = sqlite3_exec(db, "CREATE TABLE extra (a)", nullptr, nullptr, nullptr);
            updateResult =
                sqlite3_exec(db, "UPDATE sl_void SET position = 7", nullptr, nullptr, nullptr);
            return true;
        }
        bool fill(const ExportedRecord&, Cell& cell) override
        {
            cell.setNull();
            return true;
        }
    };
    // The exporter shares the column, and the test keeps its own pointer to read the two results
    // afterwards.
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
    QCOMPARE(QFileInfo(data.dbPath()).lastModified(), modified);
}

void tst_export::loggingGoesOnDuringExport()
{
    DataDir data;
    const Ring ring{500, 500, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    // The program's own connection stores a record while the export reads.
    SampleWriter logger;
    QCOMPARE(logger.open(data.dbPath()).fault, DbFault::None);
    PendingRecord next;
    next.month = 12;
    // The day is set first because the time is what remains after taking it away. The record is
    // one second after the newest, and the small error of the subtraction goes when the time is
    // rounded to whole seconds.
    next.date = std::floor(dayNumber(ring.newest));
    next.time = dayNumber(ring.newest.addSecs(1)) - next.date;
    next.values.fill(7.5f);
    bool stored = false;
    auto counting = std::make_shared<CountingColumn>();
    counting->onRecord = [&](int n) {
        // Record 10 of 500: the export has begun and is far from its end when the new record is
        // committed.
        if (n == 10)
            stored = logger.storeAt(501, next).fault == DbFault::None;
    };
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(counting);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ExportResult r = exporter.write(out);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QVERIFY(stored);
    // The export holds the records committed when it began.
    QCOMPARE(r.records, 500);
    // The last line is still the ring's newest record, so the one stored at 10:00:01 did not slip
    // in.
    QVERIFY(csvLines(out.data()).last().startsWith("2026-12-22T10:00:00,"));
    QVERIFY(counting->finished);

    // Another writer's open transaction neither blocks the export nor shows in it.
    {
        SqlFile c(data.dbPath());
        QVERIFY(c.isOpen());
        QVERIFY(c.exec(QStringLiteral("BEGIN")));
        QVERIFY(c.exec(QStringLiteral("DELETE FROM pv_data")));
        const QList<QByteArray> lines = csvLines(exported(data.dbPath()));
        // The header and 501 records: the one logged during the first export is now there, and the
        // deletion is not seen, as SQLite shows other connections only what has been committed.
        QCOMPARE(lines.size(), 502);
        QVERIFY(lines.last().startsWith("2026-12-22T10:00:01,7.5,7.5,"));
        QVERIFY(c.exec(QStringLiteral("ROLLBACK")));
    }
}

void tst_export::extraColumnsFollowReadings()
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
        // The statement is compiled once per export and used again for every record. It belongs to
        // the exporter's connection, so finish has to release it before that connection closes.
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
            // A statement that has been stepped takes no new binding until it is reset, so without
            // this the next record's bind would fail.
            sqlite3_reset(m_find);
            cell.setBoolean(rc == SQLITE_ROW);
            // A row means marked and the end of the result means not marked. Any other code is an
            // error and stops the export instead of passing for false.
            return rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
        void finish() override
        {
            // Finalizing a null statement does nothing, so this also holds after a prepare that
            // failed. The column is then ready for another prepare, which the second export of
            // this test needs.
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
            if (r.slot % 2) {
                cell.setNull();
            } else {
                cell.kind = Cell::Kind::Text;
                // The comma and the quotes are there on purpose: the same text needs quoting in
                // CSV and escaping in JSON.
                cell.text = "slot " + std::to_string(r.slot) + ", \"even\"";
            }
            return true;
        }
    };
    auto marks = std::make_shared<Marks>();
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(marks);
    exporter.addColumn(std::make_shared<Notes>());
    // 29 names: the time, the 26 readings and the two added columns.
    QCOMPARE(exporter.columnNames().size(), size_t(29));
    QCOMPARE(exporter.columnNames().back(), std::string("note"));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QVERIFY(exporter.write(out).ok());
    const QList<QByteArray> lines = csvLines(out.data());
    QCOMPARE(lines.size(), 61);
    QCOMPARE(lines[0], Header + ",mark,note");
    // Checked before the second export, which would add its own 60 records to the same list.
    QCOMPARE(int(marks->seen.size()), 60);
    for (int i = 0; i < 60; ++i) {
        const int slot = ring.slotAt(i);
        QCOMPARE(marks->seen[size_t(i)].slot, slot);
        QCOMPARE(marks->seen[size_t(i)].when->text(), isoText(ring.timeAt(i)));
        const QByteArray mark = slot % 30 == 0 || slot == 3 ? ",true," : ",false,";
        // Null is an empty field at the end of the line. The text is put in quotes and each quote
        // in it doubled.
        const QByteArray note =
            slot % 2 ? QByteArray() : "\"slot " + QByteArray::number(slot) + ", \"\"even\"\"\"";
        QVERIFY2(lines[i + 1].endsWith(mark + note), lines[i + 1].constData());
        // The split knows nothing of quotes, so the comma within the note of an even slot makes
        // one piece more: 30 instead of 29.
        QCOMPARE(lines[i + 1].split(',').size(), 1 + StoredReadings + 2 + (slot % 2 ? 0 : 1));
    }

    ExportOptions jsonl;
    jsonl.format = ExportFormat::JsonLines;
    QBuffer objects;
    objects.open(QIODevice::WriteOnly);
    QVERIFY(exporter.write(objects, jsonl).ok());
    const QList<QByteArray> rows = objects.data().chopped(1).split('\n');
    QCOMPARE(rows.size(), 60);
    // The ring starts at slot 1, so rows[2] is slot 3, marked and odd, and rows[3] is slot 4,
    // neither marked nor odd. Between them they cover both values of each column.
    const QJsonObject third = QJsonDocument::fromJson(rows[2]).object();
    QCOMPARE(third.value(QStringLiteral("mark")).toBool(), true);
    QVERIFY(third.value(QStringLiteral("note")).isNull());
    const QJsonObject fourth = QJsonDocument::fromJson(rows[3]).object();
    QCOMPARE(fourth.value(QStringLiteral("mark")).toBool(), false);
    QCOMPARE(fourth.value(QStringLiteral("note")).toString(), QStringLiteral("slot 4, \"even\""));
    // Looks at the raw text because a parsed object does not keep the order: the extra columns
    // come last, in the order they were added.
    QVERIFY(rows[3].endsWith(",\"mark\":false,\"note\":\"slot 4, \\\"even\\\"\"}"));
}

void tst_export::failingColumnLeavesNoFile_data()
{
    QTest::addColumn<bool>("failPrepare");
    QTest::addColumn<bool>("fileExisted");
    QTest::newRow("fails at record 5000, new file") << false << false;
    QTest::newRow("fails at record 5000, file there") << false << true;
    QTest::newRow("fails to prepare, new file") << true << false;
    QTest::newRow("fails to prepare, file there") << true << true;
}

void tst_export::failingColumnLeavesNoFile()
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
    // Taken after the old file was made and before the export, so the comparison below finds a
    // leftover temporary file as well as a new or missing output.
    const QStringList before = outputsIn(data.path());
    auto failing = std::make_shared<CountingColumn>();
    failing->failAt = 5000; // far beyond the first chunk written
    failing->failPrepare = failPrepare;
    RecordExporter exporter(data.dbPath());
    exporter.addColumn(failing);
    const ExportResult r = exporter.writeFile(path);
    QCOMPARE(r.status, ExportResult::Status::ColumnFailed);
    // The message is made of the column's name and its own errorText.
    QVERIFY2(r.message.startsWith(QStringLiteral("column count: gave up ")), qPrintable(r.message));
    QVERIFY(failing->finished);
    QCOMPARE(outputsIn(data.path()), before);
    // fileText gives an empty array for a file that is missing, so the list of names above is what
    // shows that no empty file was left.
    QCOMPARE(fileText(path), fileExisted ? QByteArray("what was there\n") : QByteArray());

    // Written to a device, the failure is told all the same.
    failing->seen = 0;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QCOMPARE(exporter.write(out).status, ExportResult::Status::ColumnFailed);
}

void tst_export::badDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "no such file";
    QTest::newRow("folder") << "folder"
                            << "is a folder";
    QTest::newRow("text file") << "text"
                               << "file is not a database";
    // SQLite takes a file of length zero for a database without tables, so the export fails on the
    // missing table and not on the file.
    QTest::newRow("empty file") << "empty"
                                << "no such table: pv_data";
    QTest::newRow("no pv_data") << "other table"
                                << "no such table: pv_data";
    // 29 columns are the slot, the date, the time and 26 readings. Readings are taken by position,
    // so the number of columns has to be right before a row is read.
    QTest::newRow("pv_data short of columns") << "short"
                                              << "pv_data has 3 columns, not 29";
}

void tst_export::badDatabase()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    DataDir data;
    QVERIFY(QDir().mkpath(data.path()));
    const QString db = data.path() + QStringLiteral("/in.db");
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(db));
    } else if (kind != QLatin1String("missing")) {
        // The empty, "other table" and "short" cases all begin as a file of length zero, which the
        // statements below then turn into a database.
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            f.write(QByteArray("time,measured\r\n").repeated(200));
    }
    if (kind == QLatin1String("other table"))
        QVERIFY(execute(db, {QStringLiteral("CREATE TABLE sl_void (a, b, c)")}));
    if (kind == QLatin1String("short"))
        QVERIFY(execute(db, {QStringLiteral("CREATE TABLE pv_data (w_id, w_date, w_time)")}));
    // For the missing file and the folder this is an empty array, and it must be so again
    // afterwards.
    const QByteArray before = fileHash(db);
    const QStringList entries = folderEntries(data.path());

    const QString out = data.path() + QStringLiteral("/out.csv");
    RecordExporter exporter(db);
    const ExportResult r = exporter.writeFile(out);
    QCOMPARE(r.status, ExportResult::Status::DatabaseFailed);
    QCOMPARE(r.message, db + QStringLiteral(": ") + reason);
    QCOMPARE(folderEntries(data.path()), entries); // no output, no temporary, no database made
    QCOMPARE(fileHash(db), before);

    // The same failure on the way to a device: the output stays empty, without a header.
    ExportResult direct;
    QCOMPARE(exported(db, {}, &direct), QByteArray());
    QCOMPARE(direct.status, ExportResult::Status::DatabaseFailed);
}

void tst_export::outputThatIsTheDatabaseIsRefused()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QByteArray before = fileHash(data.dbPath());
    const QString link = data.path() + QStringLiteral("/link.db");
    QVERIFY(QFile::link(data.dbPath(), link));
    RecordExporter exporter(data.dbPath());
    // The same file under several names: its own path, a link and a way round through the parent
    // folder, plus two names that SQLite uses for the database's companion files. The last path
    // only leads back while the data folder is named tr8420p.
    const QStringList targets = {data.dbPath(), data.dbPath() + QStringLiteral("-wal"),
                                 data.dbPath() + QStringLiteral("-journal"), link,
                                 data.path() + QStringLiteral("/../tr8420p/Rdatabj.db")};
    for (const QString& target : targets) {
        const ExportResult r = exporter.writeFile(target);
        QCOMPARE(r.status, ExportResult::Status::BadRequest);
        QVERIFY(r.message.contains(QStringLiteral("is the database")));
    }
    QCOMPARE(fileHash(data.dbPath()), before);
    QVERIFY(!QFile::exists(data.dbPath() + QStringLiteral("-journal")));
}

void tst_export::outputInMissingFolderFails()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{10, 10, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QString out = data.path() + QStringLiteral("/no/such/folder/out.csv");
    const ExportResult r = RecordExporter(data.dbPath()).writeFile(out);
    QCOMPARE(r.status, ExportResult::Status::OutputFailed);
    QVERIFY2(r.message.startsWith(out + QStringLiteral(": ")), qPrintable(r.message));
    // The topmost missing folder is checked, so creating any part of the path would be noticed.
    QVERIFY(!QFileInfo::exists(data.path() + QStringLiteral("/no")));
}

void tst_export::fileBetweenTwoTimes()
{
    DataDir data;
    writeRing(data.dbPath(), Ring{100, 100, at(QStringLiteral("2026-12-22T10:00:00"))});
    const QString out = data.path() + QStringLiteral("/between.jsonl");
    RecordExporter exporter(data.dbPath());
    // The records run from 09:58:21 to 10:00:00. The end has 900 ms, which are dropped: 09:58:30
    // to 09:58:39 makes 10 records, where rounding up to 09:58:40 would make 11.
    const ExportResult r = exporter.writeFileBetween(
        out, QDateTime(QDate(2026, 12, 22), QTime(9, 58, 30)),
        QDateTime(QDate(2026, 12, 22), QTime(9, 58, 39, 900)), ExportFormat::JsonLines);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(r.records, 10);
    ExportOptions same;
    same.format = ExportFormat::JsonLines;
    same.from = RecordTime::parse(u"2026-12-22T09:58:30");
    same.to = RecordTime::parse(u"2026-12-22T09:58:39");
    const QByteArray expected = exported(data.dbPath(), same);
    QCOMPARE(expected.count('\n'), 10);
    QCOMPARE(fileText(out), expected);
    QVERIFY(expected.startsWith("{\"time\":\"2026-12-22T09:58:30\","));
    // The output is the only new name in the folder, so no temporary file is left after a success
    // either.
    QCOMPARE(outputsIn(data.path()), QStringList{QStringLiteral("between.jsonl")});
    // A default QDateTime is invalid. It is refused and not taken for a missing bound, which would
    // export everything.
    QCOMPARE(RecordExporter(data.dbPath()).writeFileBetween(out, QDateTime(), QDateTime()).status,
             ExportResult::Status::BadRequest);
}

// Runs on a QCoreApplication, so no display is needed. The include after it supplies the
// meta-object code for a Q_OBJECT class that is declared in a .cpp file.
QTEST_GUILESS_MAIN(tst_export)
#include "tst_export.moc"
