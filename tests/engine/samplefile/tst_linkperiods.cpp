// The one reading of link_log and its rule: a record is labelled with the
// outage whose period covers it, of several the one that began latest.
#include <QtTest>

#include "samplefile/LinkPeriods.h"
#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// Writes a small link_log into a sample file and checks which outage LinkPeriods picks for a given
// second. The fixture periods overlap on purpose, so a second is often covered by more than one
// and the choice between them shows. Times are given as whole seconds of one day; the same
// conversion serves the rows written and the instants asked for. Three tests read periods from a
// file through a read-only Connection, while the last one adds them in memory and needs no file.
constexpr double Day = 46000; // a day count of 2025

double second(int s)
{
    return Day + double(s) / 86400;
}

// Periods in seconds of Day, in the order they were logged; -1: still open.
struct Period {
    // Seconds go through second() before they are stored; a negative end is written as SQL NULL in
    // both end columns.
    int start, end;
    const char* kind;
};
// Order matters for the two periods that start at 200: the later entry must win while both cover.
// The open period from 50 also lies under both, but it began earlier and so loses to them.
const Period Logged[] = {
    {10, 100, "closed"},      {20, 30, "timeout"},   {50, -1, "no_device"},
    {200, 210, "bad_answer"}, {200, 205, "timeout"},
};

bool writeLog(const QString& db)
{
    makeSampleFile(db);
    QStringList sql = {QString::fromLatin1(CreateLinkLog)};
    for (const Period& p : Logged) {
        const StoredTime s = StoredTime::split(second(p.start));
        // The end fills two columns, so an open period needs two NULLs. Seventeen significant
        // digits let each double survive the trip through text, which the cases that ask exactly
        // at a start or an end rely on.
        const QString end = p.end < 0 ? QStringLiteral("NULL, NULL")
                                      : QStringLiteral("%1, %2")
                                            .arg(StoredTime::split(second(p.end)).date, 0, 'g', 17)
                                            .arg(StoredTime::split(second(p.end)).time, 0, 'g', 17);
        sql << QStringLiteral("INSERT INTO link_log VALUES (%1, %2, %3, '%4')")
                   .arg(s.date, 0, 'g', 17)
                   .arg(s.time, 0, 'g', 17)
                   .arg(end, QLatin1String(p.kind));
    }
    return execSql(db, sql);
}

} // namespace

// Qt Test calls rule() once for each row of rule_data(), so each row gets a fresh folder and log.
class tst_linkperiods : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void rangeLeavesOutOtherPeriods();
    void fileWithoutTableHasNone();
    void livePeriodJoinsInOrder();
};

void tst_linkperiods::rule_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("openEndsAt"); // -1: none
    QTest::addColumn<QString>("kind");   // empty: no outage
    QTest::newRow("before every period") << 5 << -1 << "";
    QTest::newRow("at a start") << 10 << -1 << "closed";
    QTest::newRow("inside a later, shorter period") << 25 << -1 << "timeout";
    // The latest period that began before it ended already; an earlier one
    // still covers it.
    QTest::newRow("covered by an earlier, longer period") << 40 << -1 << "closed";
    QTest::newRow("at an end") << 100 << -1 << "no_device";
    QTest::newRow("in an open period") << 150 << -1 << "no_device";
    // The open period is taken as 50 to 120 and closed ended at 100, so nothing covers 150.
    QTest::newRow("open period ended when answered") << 150 << 120 << "";
    QTest::newRow("open period before its end") << 110 << 120 << "no_device";
    // An end of 40 lies before the start at 50, so it does not end that period.
    QTest::newRow("answered before the open one began") << 150 << 40 << "no_device";
    QTest::newRow("equal starts: the one logged last") << 203 << -1 << "timeout";
    // At 207 timeout is over (205) and bad_answer runs to 210; no_device covers too but began at
    // 50.
    QTest::newRow("equal starts: only the longer covers") << 207 << -1 << "bad_answer";
}

void tst_linkperiods::rule()
{
    QFETCH(int, at);
    QFETCH(int, openEndsAt);
    QFETCH(QString, kind);
    DataDir data;
    QVERIFY(writeLog(data.dbPath()));
    Connection c;
    QVERIFY(c.open(data.dbPath(), Connection::Mode::ReadOnly, 100));
    LinkPeriods periods;
    QVERIFY2(periods.load(c), qPrintable(periods.errorText()));
    QCOMPARE(periods.periods().size(), std::size(Logged));
    const std::optional<double> ends =
        openEndsAt < 0 ? std::nullopt : std::optional<double>(second(openEndsAt));
    const Outage* o = periods.at(second(at), ends);
    // No outage becomes a null QString, which compares equal to the empty kind of the data row.
    QCOMPARE(o ? o->kind : QString(), kind);
    QCOMPARE(periods.covered(second(at), ends), !kind.isEmpty());
}

void tst_linkperiods::rangeLeavesOutOtherPeriods()
{
    DataDir data;
    QVERIFY(writeLog(data.dbPath()));
    Connection c;
    QVERIFY(c.open(data.dbPath(), Connection::Mode::ReadOnly, 100));
    LinkPeriods periods;
    // Only the open period reaches 140 to 145: closed ended at 100 and the last two begin at 200.
    QVERIFY(periods.load(c, second(140), second(145)));
    QCOMPARE(periods.periods().size(), size_t(1));
    QCOMPARE(periods.periods()[0].kind, QStringLiteral("no_device"));
    QVERIFY(!periods.periods()[0].end);
    // A second load replaces the first result: no_device is gone, since it begins at 50, after the
    // range.
    QVERIFY(periods.load(c, second(22), second(24)));
    QCOMPARE(periods.periods().size(), size_t(2)); // closed and timeout
    QCOMPARE(periods.at(second(150)), nullptr);    // no_device: outside the range
}

void tst_linkperiods::fileWithoutTableHasNone()
{
    DataDir data;
    makeSampleFile(data.dbPath());
    Connection c;
    QVERIFY(c.open(data.dbPath(), Connection::Mode::ReadOnly, 100));
    LinkPeriods periods;
    QVERIFY(periods.load(c));
    QVERIFY(periods.periods().empty());
    QVERIFY(!periods.covered(second(10)));
    c.close();
    // Reading never makes the table.
    QCOMPARE(queryValue(data.dbPath(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE "
                                                      "name = 'link_log'"))
                 .toInt(),
             0);
}

// Periods are added with starts 100, 10, 150, yet the one from 10 must come first. At 155 both
// closed and live cover and the later start wins; at 170 live is over and closed applies again.
void tst_linkperiods::livePeriodJoinsInOrder()
{
    LinkPeriods periods;
    periods.add({second(100), second(200), QStringLiteral("closed")});
    periods.add({second(10), second(20), QStringLiteral("timeout")});
    periods.add({second(150), second(160), QStringLiteral("live")});
    QCOMPARE(periods.periods().front().kind, QStringLiteral("timeout"));
    QCOMPARE(periods.at(second(155))->kind, QStringLiteral("live"));
    QCOMPARE(periods.at(second(170))->kind, QStringLiteral("closed"));
    QCOMPARE(periods.at(second(30)), nullptr);
}

QTEST_GUILESS_MAIN(tst_linkperiods)
#include "tst_linkperiods.moc"
