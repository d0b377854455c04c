// The chart's navigation rules over a filled ring, without a window: the
// live window, panning to either end, zoom levels at the ends, going to a
// time, and the ring's wrap.
#include <QtTest>

#include <algorithm>
#include <vector>

#include "chart/ChartNavigator.h"
#include "chart/UncommittedRecords.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

const double Day0 = 46000; // 2025-12-09

// A ring whose newest record is in slot last, one record per second back
// from noon of Day0; value 0 of each record is its slot number.
struct Ring {
    DataDir data;
    ChartNavigator nav;
    int count = 0;
    int32_t last = 0;

    Ring(int n, int32_t newest, int level = 1) : count(n), last(newest)
    {
        fillRing(
            data.dbPath(), n, newest, [this](int s) { return timeOf(s); },
            [](int s, int) { return float(s); });
        nav.open(data.dbPath());
        for (int l = 1; l < level; ++l)
            nav.zoomOut();
        nav.applyZoom();
        nav.resetToLiveEnd();
    }
    double timeOf(int32_t slot) const
    {
        const int age = (last - slot + RingSlots) % RingSlots;
        return Day0 + (43200 - age) / 86400.0;
    }
    // The slot of the record age records older than the newest.
    int32_t slotAged(int age) const { return (last - age - 1 + 2 * RingSlots) % RingSlots + 1; }
    const ChartWindow& win() const { return nav.window(); }
    int value(int slot) const { return int(nav.buffers().values[size_t(slot)][0]); }
    bool filled(int slot) const
    {
        const ChartBuffers& b = nav.buffers();
        return b.dates[size_t(slot)] != 0 || b.times[size_t(slot)] != 0;
    }
    // The visible slots after the first (the curves start at slot zoomStart).
    std::vector<int> visibleSlots() const
    {
        std::vector<int> v;
        const int S = win().zoomStart, L = win().zoomLevel;
        for (int s = S + 1; s <= S + 80 * L && s <= win().fillCount; ++s)
            v.push_back(s);
        return v;
    }
    int emptyVisible() const
    {
        const std::vector<int> v = visibleSlots();
        return int(std::count_if(v.begin(), v.end(), [this](int s) { return !filled(s); }));
    }
    bool oldestVisible() const
    {
        const int32_t oldest = count >= RingSlots ? last % RingSlots + 1 : last - count + 1;
        for (int s : visibleSlots())
            if (filled(s) && value(s) == oldest)
                return true;
        return false;
    }
    // F7 until it is refused; the number of steps that moved.
    int panToOldest()
    {
        int moves = 0;
        while (nav.panOlder() == ChartNavigator::Pan::Moved && moves < RingSlots / 60 + 8)
            ++moves;
        return moves;
    }
    // Records between the window's newest record and the live end.
    int back() const { return (last - win().windowEnd + RingSlots) % RingSlots; }
};

} // namespace

class tst_chartnavigator : public QObject {
    Q_OBJECT
private slots:
    void liveWindow_data();
    void liveWindow();
    void firstStepBack_data();
    void firstStepBack();
    void panEnds_data();
    void panEnds();
    void zoomAtTheOldestKeepsRecordsShown_data();
    void zoomAtTheOldestKeepsRecordsShown();
    void zoomLevels_data();
    void zoomLevels();
    void goToTime_data();
    void goToTime();
    void panAfterGoToTimeMovesOneStep_data();
    void panAfterGoToTimeMovesOneStep();
    void farBackThroughTheWrap();
    void recordsWaitingForTheirCommit_data();
    void recordsWaitingForTheirCommit();
};

void tst_chartnavigator::liveWindow_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("first"); // the record in slot 1
    QTest::newRow("5000 of 6000") << 6000 << 5000 << 4760;
    QTest::newRow("full, through the wrap") << RingSlots << 100 << 65360;
    QTest::newRow("full at its last slot") << RingSlots << RingSlots << RingSlots - 240;
    QTest::newRow("fresh, 241 records") << 241 << 241 << 1;
}

void tst_chartnavigator::liveWindow()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, first);
    Ring r(count, position);
    QCOMPARE(r.win().windowLen, int16_t(LiveLen));
    QCOMPARE(r.win().panSteps, 0);
    QCOMPARE(r.value(1), first);
    QCOMPARE(r.value(LiveLen), position);
    QVERIFY(!r.filled(LiveLen + 1));
}

void tst_chartnavigator::firstStepBack_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("end"); // the window's newest record after one step
    QTest::newRow("5000") << 6000 << 5000 << 4940;
    QTest::newRow("full at 30, through the wrap") << RingSlots << 30 << 65470;
    QTest::newRow("full at 60") << RingSlots << 60 << 65500;
    QTest::newRow("full at 65500") << RingSlots << 65500 << 65440;
}

void tst_chartnavigator::firstStepBack()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, end);
    Ring r(count, position);
    QCOMPARE(r.nav.panOlder(), ChartNavigator::Pan::Moved);
    QCOMPARE(r.win().windowEnd, end);
    QCOMPARE(r.value(MovedBackLen), end);
    QCOMPARE(r.win().windowLen, int16_t(MovedBackLen));
    QCOMPARE(r.nav.panNewer(), ChartNavigator::Pan::AtLiveEnd);
    QCOMPARE(r.value(LiveLen), position);
}

void tst_chartnavigator::panEnds_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("level");
    for (int level = 1; level <= 4; ++level) {
        QTest::addRow("fresh 5000, level %d", level) << 5000 << 5000 << level;
        QTest::addRow("fresh 400, level %d", level) << 400 << 400 << level;
        QTest::addRow("full at 400, level %d", level) << RingSlots << 400 << level;
        QTest::addRow("full at 30, level %d", level) << RingSlots << 30 << level;
    }
}

// F7 to the end: every step moves 60 records, the last one at most, and the
// window that ends it shows the oldest record with no empty slot before it
// in view; F6 all the way returns to the live end.
void tst_chartnavigator::panEnds()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, level);
    Ring r(count, position, level);
    if (count >= RingSlots) {
        // A full ring is ended far back: go there by time, then step.
        QVERIFY(r.nav.goToTime(r.timeOf(r.slotAged(RingSlots - 1000))));
    }
    int backBefore = r.win().panSteps ? r.back() : 0;
    while (true) {
        const ChartNavigator::Pan p = r.nav.panOlder();
        if (p != ChartNavigator::Pan::Moved)
            break;
        const int moved = r.back() - backBefore;
        QVERIFY2(moved > 0 && moved <= PanStep, qPrintable(QString::number(moved)));
        if (!r.win().panLimit)
            QCOMPARE(moved, PanStep);
        backBefore = r.back();
    }
    QVERIFY(r.win().panLimit);
    QVERIFY(r.oldestVisible());
    const std::vector<int> v = r.visibleSlots();
    QVERIFY(r.filled(v.front()));
    QCOMPARE(r.emptyVisible(), 0);
    int newer = 0;
    while (r.nav.panNewer() == ChartNavigator::Pan::Moved && newer < RingSlots / 60)
        ++newer;
    QCOMPARE(r.win().panSteps, 0);
    QCOMPARE(r.value(LiveLen), position);
}

void tst_chartnavigator::zoomAtTheOldestKeepsRecordsShown_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("from"); // the level panned at
    QTest::addColumn<int>("to");   // the level zoomed to
    for (const auto& [count, position] : {std::pair{5000, 5000}, std::pair{RingSlots, 30}})
        for (int from = 1; from <= 3; ++from)
            for (int to = from + 1; to <= 4; ++to)
                QTest::addRow("%d records at %d, level %d to %d", count, position, from, to)
                    << count << position << from << to;
}

// Zooming out at the oldest record keeps the window on records: the window
// moves newer so that the oldest record lies in the first visible slot.
void tst_chartnavigator::zoomAtTheOldestKeepsRecordsShown()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, from);
    QFETCH(int, to);
    Ring r(count, position, from);
    if (count >= RingSlots)
        QVERIFY(r.nav.goToTime(r.timeOf(r.slotAged(RingSlots - 600))));
    r.panToOldest();
    QVERIFY(r.win().panLimit);
    QCOMPARE(r.emptyVisible(), 0);
    while (r.win().zoomLevel < to)
        r.nav.zoomOut();
    QCOMPARE(int(r.win().zoomLevel), to);
    QCOMPARE(r.emptyVisible(), 0);
    QVERIFY(r.oldestVisible());
    QVERIFY(r.win().panLimit); // still at the oldest: F7 stays off
    QVERIFY(r.win().panSteps > 0);
    // Back to the closer level: the oldest record may leave the view, F7 then
    // goes on to it again.
    while (r.win().zoomLevel > from)
        r.nav.zoomIn();
    QCOMPARE(r.emptyVisible(), 0);
    r.panToOldest();
    QVERIFY(r.oldestVisible());
}

void tst_chartnavigator::zoomLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("firstVisible");
    QTest::addColumn<int>("lastVisible");
    QTest::newRow("1") << 1 << 180 << 260;
    QTest::newRow("2") << 2 << 120 << 280;
    QTest::newRow("3") << 3 << 60 << 300;
    QTest::newRow("4") << 4 << 0 << 320;
}

// The visible part at each level, of a window moved back one step: the
// records under the first and the last visible slot.
void tst_chartnavigator::zoomLevels()
{
    QFETCH(int, level);
    QFETCH(int, firstVisible);
    QFETCH(int, lastVisible);
    Ring r(6000, 5000, level);
    QCOMPARE(int(r.win().zoomStart), firstVisible);
    QCOMPARE(double(r.win().xScale) * (lastVisible - firstVisible), 12000.0);
    r.nav.panOlder();
    QCOMPARE(r.value(MovedBackLen), 4940);
    if (firstVisible > 0)
        QCOMPARE(r.value(firstVisible), 4940 - MovedBackLen + firstVisible);
    QCOMPARE(r.value(lastVisible), 4940 - MovedBackLen + lastVisible);
}

void tst_chartnavigator::goToTime_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("age"); // records older than the newest
    QTest::newRow("recent, live") << 5000 << 5000 << 1 << 30;
    QTest::newRow("back 1000") << 5000 << 5000 << 1 << 1000;
    QTest::newRow("back 1000, level 4") << 5000 << 5000 << 4 << 1000;
    QTest::newRow("the oldest") << 5000 << 5000 << 1 << 4999;
    QTest::newRow("the oldest, level 3") << 5000 << 5000 << 3 << 4999;
    QTest::newRow("through the wrap") << RingSlots << 30 << 1 << 500;
    QTest::newRow("the oldest of a full ring") << RingSlots << 30 << 2 << RingSlots - 1;
}

// The record gone to lies in the buffers, and in view at a level that
// shows it; the window shows records only.
void tst_chartnavigator::goToTime()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, level);
    QFETCH(int, age);
    Ring r(count, position, level);
    const int32_t target = r.slotAged(age);
    const auto slot = r.nav.goToTime(r.timeOf(target));
    QVERIFY(slot);
    QCOMPARE(r.value(*slot), target);
    QCOMPARE(r.win().panSteps > 0, age >= PanStep);
    if (r.win().panSteps > 0)
        QCOMPARE(r.emptyVisible(), 0);
    // Half a second early still finds it; a time past the newest finds the newest.
    const auto early = r.nav.goToTime(r.timeOf(target) - 0.4 / 86400);
    QVERIFY(early);
    QCOMPARE(r.value(*early), target);
    const auto late = r.nav.goToTime(r.timeOf(position) + 1);
    QVERIFY(late);
    QCOMPARE(r.value(*late), position);
}

void tst_chartnavigator::panAfterGoToTimeMovesOneStep_data()
{
    QTest::addColumn<int>("age"); // records older than the newest
    QTest::addColumn<int>("level");
    for (int age : {152, 500, 1001, 2345, 4000})
        for (int level : {1, 4})
            QTest::addRow("back %d, level %d", age, level) << age << level;
}

// After going to a time, F7 moves exactly one step from the window on
// screen and F6 returns to it.
void tst_chartnavigator::panAfterGoToTimeMovesOneStep()
{
    QFETCH(int, age);
    QFETCH(int, level);
    Ring r(5000, 5000, level);
    QVERIFY(r.nav.goToTime(r.timeOf(r.slotAged(age))));
    QVERIFY(r.win().panSteps > 0);
    const int32_t end = r.win().windowEnd;
    const int shown = r.value(MovedBackLen);
    QCOMPARE(r.nav.panOlder(), ChartNavigator::Pan::Moved);
    QCOMPARE(r.win().windowEnd, end - PanStep);
    QCOMPARE(r.value(MovedBackLen), shown - PanStep);
    QCOMPARE(r.nav.panNewer(), ChartNavigator::Pan::Moved);
    QCOMPARE(r.win().windowEnd, end);
    QCOMPARE(r.value(MovedBackLen), shown);
    // And F6 from the window gone to moves one step newer.
    const ChartNavigator::Pan p = r.nav.panNewer();
    if (p == ChartNavigator::Pan::Moved)
        QCOMPARE(r.win().windowEnd, end + PanStep);
    else
        QCOMPARE(r.win().windowEnd, 5000);
}

// Far back in a full ring: steps of 60 through the wrap, at any distance.
void tst_chartnavigator::farBackThroughTheWrap()
{
    Ring r(RingSlots, 30);
    QVERIFY(r.nav.goToTime(r.timeOf(r.slotAged(32820 + 90))));
    const int32_t end = r.win().windowEnd;
    QCOMPARE(r.back(), 32820);
    QCOMPARE(end, 30 - 32820 + RingSlots);
    QCOMPARE(r.nav.panOlder(), ChartNavigator::Pan::Moved);
    QCOMPARE(r.win().windowEnd, end - PanStep);
    QCOMPARE(r.value(MovedBackLen), end - PanStep);
}

void tst_chartnavigator::recordsWaitingForTheirCommit_data()
{
    // Events: t = taken while the file takes records, c<n> = n committed,
    // r = the file refused. What reaches the chart, in order: S<k> stored,
    // U<k> waiting in memory.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("drawn");
    QTest::newRow("one by one") << "t c1 t c1"
                                << "S1 S2";
    QTest::newRow("a commit for two") << "t t c2"
                                      << "S1 S2";
    QTest::newRow("a lock begins with two waiting") << "t t r"
                                                    << "U1 U2";
    QTest::newRow("one stored, then a lock") << "t t c1 r"
                                             << "S1 U2";
    QTest::newRow("the lock's records stored later") << "t t r c2 t c1"
                                                     << "U1 U2 S3";
}

// Every record taken reaches the chart once, in order, whether its commit
// comes one by one, for several, or not at all because the file refuses it.
void tst_chartnavigator::recordsWaitingForTheirCommit()
{
    QFETCH(QString, events);
    QFETCH(QString, drawn);
    UncommittedRecords waiting;
    QStringList out;
    int taken = 0;
    for (const QString& e : events.split(u' ')) {
        if (e == QLatin1String("t")) {
            PendingRecord r;
            r.values[0] = float(++taken);
            waiting.taken(r);
        } else if (e.startsWith(u'c')) {
            for (const PendingRecord& r : waiting.committed(e.mid(1).toInt()))
                out << QStringLiteral("S%1").arg(int(r.values[0]));
        } else if (e == QLatin1String("r")) {
            for (const PendingRecord& r : waiting.refused())
                out << QStringLiteral("U%1").arg(int(r.values[0]));
        }
    }
    QCOMPARE(out.join(u' '), drawn);
    QVERIFY(waiting.empty());
}

QTEST_GUILESS_MAIN(tst_chartnavigator)
#include "tst_chartnavigator.moc"
