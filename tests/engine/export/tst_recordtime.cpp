// The time of a record as the export writes and reads it: a stored day count
// and fraction as text, and the text read back.
#include <ctime>

#include <QtTest>

#include <limits>

#include "engine/export/ExportFixture.h"
#include "export/RecordTime.h"

using namespace tr;
using namespace tr::test;

// Checks a record's time in both directions: a stored day count and day fraction become text, and
// text becomes a time or is refused. Each function ending in _data fills a table, and Qt Test runs
// the slot of the same name once for each row. An empty expected text stands for "no value", so
// the tests compare has_value() first and look at the content afterwards. The stored-time test
// also parses its own text, which ties the two directions together. The offset test changes the TZ
// of the whole process while it parses and puts it back before it checks.
class tst_recordtime : public QObject {
    Q_OBJECT
private slots:
    void storedTimeText_data();
    void storedTimeText();
    void parseTime_data();
    void parseTime();
    void parseOffsets_data();
    void parseOffsets();
};

void tst_recordtime::storedTimeText_data()
{
    QTest::addColumn<double>("date");
    QTest::addColumn<double>("time");
    QTest::addColumn<QString>("text"); // empty: no time
    // Day counts start at 30 December 1899, so year 1 lies far below zero: first is -693593 and
    // last is 2958465.
    const double first = double(QDate(1899, 12, 30).daysTo(QDate(1, 1, 1)));
    const double last = double(QDate(1899, 12, 30).daysTo(QDate(9999, 12, 31)));
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("noon") << 46378.0 << 0.5 << "2026-12-22T12:00:00";
    // This is 43199.999999 s into the day. Cutting off the fraction would give 11:59:59, so the
    // seconds have to be rounded.
    QTest::newRow("a hair below a second")
        << 46378.0 << (43200 - 1e-6) / 86400 << "2026-12-22T12:00:00";
    QTest::newRow("0.4 s past") << 46378.0 << 43200.4 / 86400 << "2026-12-22T12:00:00";
    QTest::newRow("0.6 s past") << 46378.0 << 43200.6 / 86400 << "2026-12-22T12:00:01";
    QTest::newRow("last second of the day") << 46378.0 << 86399.0 / 86400 << "2026-12-22T23:59:59";
    // 0.99999999 of a day is 86399.999 s, which rounds to 86400. The carry has to move the date on
    // as well, because 24:00:00 is not a time of day.
    QTest::newRow("rounds up to the next midnight")
        << 46378.0 << 0.99999999 << "2026-12-23T00:00:00";
    QTest::newRow("day zero") << 0.0 << 0.0 << "1899-12-30T00:00:00";
    // The fraction counts forward from midnight even when the day is negative: -1 is 29 December,
    // and 0.25 of a day later is 06:00.
    QTest::newRow("before day zero") << -1.0 << 0.25 << "1899-12-29T06:00:00";
    QTest::newRow("first day of year 1") << first << 0.0 << "0001-01-01T00:00:00";
    QTest::newRow("a day before year 1") << first - 1 << 0.5 << "";
    QTest::newRow("last second of year 9999") << last << 86399.0 / 86400 << "9999-12-31T23:59:59";
    // A fraction of 1.0 is the next midnight, here the first of year 10000. The range therefore
    // has to hold for the sum and not just for the date.
    QTest::newRow("after year 9999") << last << 1.0 << "";
    QTest::newRow("infinite date") << inf << 0.0 << "";
    QTest::newRow("infinite time") << 46378.0 << -inf << "";
    // Finite, yet far more days than the calendar range holds, so a test for infinity alone would
    // not refuse it.
    QTest::newRow("huge time") << 46378.0 << 1e12 << "";
}

void tst_recordtime::storedTimeText()
{
    QFETCH(double, date);
    QFETCH(double, time);
    QFETCH(QString, text);
    const std::optional<RecordTime> t = RecordTime::fromStored(date, time);
    QCOMPARE(t.has_value(), !text.isEmpty());
    // A refused row ends here, since the checks below read the value.
    if (!t)
        return;
    QCOMPARE(t->text(), text);
    // The date and time handed out must build an equal object, so a record can be taken apart and
    // put together again.
    QCOMPARE(RecordTime(t->date(), t->time()), *t);
    // Compares two optionals, so a text that parse refuses fails here too.
    QCOMPARE(RecordTime::parse(text), t);
}

void tst_recordtime::parseTime_data()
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
    // 2026 is not divisible by four, so the day must exist in that very year, not just in some
    // February.
    QTest::newRow("no leap day") << "2026-02-29"
                                 << "";
    QTest::newRow("month 13") << "2026-13-01"
                              << "";
    // Refused and not carried into the next day, unlike a stored fraction that rounds up to
    // midnight.
    QTest::newRow("hour 24") << "2026-12-21T24:00:00"
                             << "";
    QTest::newRow("minute 60") << "2026-12-21T10:60:00"
                               << "";
    // Minutes without seconds and a space for the T are taken.
    QTest::newRow("no seconds") << "2026-12-21T10:00"
                                << "2026-12-21T10:00:00";
    QTest::newRow("blank for T") << "2026-12-21 10:00:00"
                                 << "2026-12-21T10:00:00";
    QTest::newRow("blank, no seconds") << "2026-12-21 10:05"
                                       << "2026-12-21T10:05:00";
    QTest::newRow("hour alone") << "2026-12-21T10"
                                << "";
    QTest::newRow("offset without colon") << "2026-12-21T10:00:00+0100"
                                          << "";
    QTest::newRow("offset of one digit") << "2026-12-21T10:00:00+1"
                                         << "";
    QTest::newRow("zone name") << "2026-12-21T10:00:00 CET"
                               << "";
    QTest::newRow("lower-case z") << "2026-12-21T10:00:00z"
                                  << "";
    // Text must name whole seconds. Rounding is for stored fractions alone.
    QTest::newRow("fraction") << "2026-12-21T10:00:00.5"
                              << "";
    QTest::newRow("short month") << "2026-1-21"
                                 << "";
    QTest::newRow("two-digit year") << "26-12-21"
                                    << "";
    QTest::newRow("year 0") << "0000-01-01"
                            << "";
    // Four characters stand where the year belongs, and a number conversion that takes a sign
    // would read them as 26.
    QTest::newRow("signed year") << "+026-12-21"
                                 << "";
    QTest::newRow("leading blank") << " 2026-12-21"
                                   << "";
    // Unicode classes these as decimal digits, so QChar::isDigit() accepts them. The parser has to
    // ask for ASCII digits.
    QTest::newRow("full-width digits") << "２０２６-12-21"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_recordtime::parseTime()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    const std::optional<RecordTime> t = RecordTime::parse(text);
    QCOMPARE(t.has_value(), !parsed.isEmpty());
    if (t)
        QCOMPARE(t->text(), parsed);
}

// An offset or Z names an instant, taken as the local time it was then; the
// local zone here is eight hours behind UTC.
void tst_recordtime::parseOffsets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("local");
    // 18:00 UTC less eight hours is 10:00 local time.
    QTest::newRow("Z") << "2026-12-21T18:00:00Z"
                       << "2026-12-21T10:00:00";
    QTest::newRow("UTC offset") << "2026-12-21T18:00:00+00:00"
                                << "2026-12-21T10:00:00";
    QTest::newRow("the local offset") << "2026-12-21T10:00:00-08:00"
                                      << "2026-12-21T10:00:00";
    // 01:30 at +01:00 is 00:30 UTC on the 22nd, and eight hours earlier is 16:30 on the 21st, so
    // the date has to move too.
    QTest::newRow("east, across midnight") << "2026-12-22 01:30+01:00"
                                           << "2026-12-21T16:30:00";
    // A western offset is added: 18:30 plus 5:30 is midnight UTC, which is 16:00 local time on the
    // day before.
    QTest::newRow("half an hour") << "2026-12-21T18:30-05:30"
                                  << "2026-12-21T16:00:00";
}

void tst_recordtime::parseOffsets()
{
    QFETCH(QString, text);
    QFETCH(QString, local);
    const QByteArray zone = qgetenv("TZ");
    // In POSIX notation the number is the hours to add to local time to get UTC, so 8 lies west.
    // No summer time is named, so the offset is the same on each date.
    qputenv("TZ", "XST8");
    // Makes the C library take up the changed variable.
    tzset();
    const auto t = RecordTime::parse(text);
    // Put back before the checks, because a failing QVERIFY returns at once and would leave the
    // zone changed for the rows that follow.
    qputenv("TZ", zone);
    tzset();
    QVERIFY(t);
    QCOMPARE(t->text(), local);
}

QTEST_GUILESS_MAIN(tst_recordtime)
#include "tst_recordtime.moc"
