// The fitting of a line's period to its measured exchanges: rounds of
// answered polls in, the period after each round out. The figures are
// worked by hand: a period holds meters x share x headroom + 10 ms, a share
// being a poll and a parameter read over the rounds between reads (10 s /
// period), in steps of 100 ms; it grows with 10 % headroom when a round does
// not fit, and shrinks only when the rounds of 10 s (3 at least) agree and
// fit a shorter period with 30 %.
#include <QtTest>

#include "link/ScheduleFit.h"

using namespace tr;

namespace {

// One round: a poll's time, a parameter read's (0: none read that round).
struct Round {
    double pollMs;
    double paramMs;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Round>)

class tst_schedulefit : public QObject {
    Q_OBJECT
private slots:
    void periodFollowsTheRounds_data();
    void periodFollowsTheRounds();
};

void tst_schedulefit::periodFollowsTheRounds_data()
{
    QTest::addColumn<int>("meters");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<std::vector<Round>>("rounds");
    QTest::addColumn<QList<int>>("periods"); // after each round

    // 32 x 4.2 + 10 = 144 ms of a second.
    QTest::newRow("a native device keeps its second")
        << 32 << 1000 << std::vector<Round>(4, {4.2, 2.1}) << QList<int>{1000, 1000, 1000, 1000};
    // 32 x 60 x 1.1 + 10 = 2122: 2200 at once.
    QTest::newRow("a slow gateway grows at its first round")
        << 32 << 1000 << std::vector<Round>(3, {60, 0}) << QList<int>{2200, 2200, 2200};
    // Up to 2500 ms the parameters come every 4 rounds: 32 x (63.4 + 56.2 / 4)
    // x 1.1 + 10 = 2736; from 2600 every 3: 32 x 82.13 x 1.1 + 10 = 2901.
    QTest::newRow("the parameter reads' share follows the period")
        << 32 << 1000 << std::vector<Round>{{63.4, 56.2}} << QList<int>{3000};
    // 9600 8N1 as the budget puts it: 14 x (63.4 + 5.6) + 10 = 976 fits.
    QTest::newRow("a serial line within its budget keeps it")
        << 14 << 1000 << std::vector<Round>(3, {63.4, 56.2}) << QList<int>{1000, 1000, 1000};
    // A round that answers nothing says nothing of the line.
    QTest::newRow("a round with no answers changes nothing")
        << 32 << 1000 << std::vector<Round>{{0, 0}, {4.2, 0}} << QList<int>{1000, 1000};
    // After 2200: 5 rounds make 10 s; the slow round leaves the window after
    // five fast ones, which then agree.
    QTest::newRow("shrinks once the fast rounds have filled 10 s")
        << 32 << 1000 << std::vector<Round>{{60, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}
        << QList<int>{2200, 2200, 2200, 2200, 2200, 1000, 1000};
    // 32 x 30 + 10 = 970 fits a second, 32 x 31 + 10 = 1002 does not: 1200
    // (32 x 31 x 1.1 + 10 = 1101); back at 30 a shorter period needs
    // 32 x 30 x 1.3 + 10 = 1258: it stays.
    QTest::newRow("no flapping around the edge")
        << 32 << 1000 << std::vector<Round>{{30, 0}, {31, 0}, {30, 0}, {31, 0}, {30, 0}, {30, 0},
                                            {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}}
        << QList<int>{1000, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200};
    // 32 x 60 x 1.1 + 10 = 2122 → 2200, then 32 x 120 x 1.1 + 10 = 4234 → 4300.
    QTest::newRow("grows again when slower still")
        << 32 << 1000 << std::vector<Round>{{60, 0}, {120, 0}, {120, 0}}
        << QList<int>{2200, 4300, 4300};
    // Rounds that disagree (a change under way: 2, 20, 2, ...) keep the
    // period; 3 rounds make 10 s at 4300.
    QTest::newRow("rounds that disagree do not shrink it")
        << 32 << 4300 << std::vector<Round>{{2, 0}, {20, 0}, {2, 0}, {2, 0}, {2, 0}}
        << QList<int>{4300, 4300, 4300, 4300, 1000};
    // Starting from a baud budget of 2300 ms for 32 meters, exchanges of a
    // fast device: after 5 rounds (10 s) it is one second.
    QTest::newRow("a budget too careful shrinks after 10 s")
        << 32 << 2300 << std::vector<Round>(5, {4.2, 2.1})
        << QList<int>{2300, 2300, 2300, 2300, 1000};
}

void tst_schedulefit::periodFollowsTheRounds()
{
    QFETCH(int, meters);
    QFETCH(int, startMs);
    QFETCH(std::vector<Round>, rounds);
    QFETCH(QList<int>, periods);
    QCOMPARE(qsizetype(rounds.size()), periods.size());
    ScheduleFit fit(startMs);
    QList<int> got;
    int changes = 0, expectedChanges = 0, last = startMs;
    for (const Round& r : rounds) {
        RoundTimes t;
        t.meters = meters;
        t.polls = r.pollMs > 0 ? meters : 0;
        t.pollMs = r.pollMs * t.polls;
        t.paramReads = r.paramMs > 0 ? 2 : 0;
        t.paramMs = r.paramMs * t.paramReads;
        changes += fit.addRound(t);
        got << fit.periodMs();
    }
    for (const int p : periods) {
        expectedChanges += p != last;
        last = p;
    }
    QCOMPARE(got, periods);
    QCOMPARE(changes, expectedChanges); // said once for each change, never for none
}

QTEST_GUILESS_MAIN(tst_schedulefit)
#include "tst_schedulefit.moc"
