// A line's schedule of rounds: the parameters of its meters spread over the
// rounds, a round that comes while the last one is still out, and a period
// fitted to what the exchanges take.
#include <QtTest>

#include <QScopeGuard>
#include <QThread>

#include "link/Poller.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

struct MetersOnALine {
    explicit MetersOnALine(int count, bool wholeRound, bool fitted = false)
    {
        states.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            states[size_t(i)].link.address = i + 1;
            poller.addMeter(states[size_t(i)]);
        }
        poller.setLine({1, BaudCode::Baud9600, ParityCode::None, 0});
        PollSchedule s;
        s.periodMs = 1000;
        s.wholeRound = wholeRound;
        s.paramsEvery = 10;
        s.relaysTogether = true;
        s.fitted = fitted;
        poller.setSchedule(s);
    }
    RecordingLink link;
    LinkWorker worker{link};
    SystemClock clock;
    Poller poller{worker, clock};
    std::vector<MeterState> states;
};

} // namespace

class tst_roundschedule : public QObject {
    Q_OBJECT
private slots:
    void parametersSpreadOverTheRounds_data();
    void parametersSpreadOverTheRounds();
    void aRoundThatComesDuringTheLastWaits_data();
    void aRoundThatComesDuringTheLastWaits();
    void fittedPeriodFollowsAnsweredExchanges_data();
    void fittedPeriodFollowsAnsweredExchanges();
};

void tst_roundschedule::parametersSpreadOverTheRounds_data()
{
    QTest::addColumn<int>("meters");
    QTest::newRow("3, fewer than the rounds between reads") << 3;
    QTest::newRow("14, what 9600 8N1 carries") << 14;
    QTest::newRow("32") << 32;
}

void tst_roundschedule::parametersSpreadOverTheRounds()
{
    QFETCH(int, meters);
    // The worker on this thread: each round is answered within pollOnce().
    MetersOnALine line(meters, true);
    const auto paramsReads = [&] {
        return line.link.named(QStringLiteral("readHoldingRegisters"));
    };
    line.poller.pollOnce();
    QCOMPARE(int(paramsReads().size()), meters); // every meter's at the start
    const int most = (meters + 9) / 10;
    std::map<int32_t, int> perMeter;
    for (int round = 1; round <= 20; ++round) {
        const size_t before = paramsReads().size();
        line.poller.pollOnce();
        const auto reads = paramsReads();
        QVERIFY2(int(reads.size() - before) <= most,
                 qPrintable(QStringLiteral("round %1: %2 parameter reads")
                                .arg(round)
                                .arg(reads.size() - before)));
        for (size_t i = before; i < reads.size(); ++i)
            ++perMeter[reads[i].args[1]];
    }
    // Still every tenth poll of each meter.
    QCOMPARE(int(perMeter.size()), meters);
    for (const auto& [address, reads] : perMeter)
        QCOMPARE(reads, 2);
}

void tst_roundschedule::aRoundThatComesDuringTheLastWaits_data()
{
    QTest::addColumn<bool>("wholeRound");
    QTest::addColumn<int>("polls");
    QTest::addColumn<int>("dropped");
    // A line's rounds: the second waits for the first, the third is the
    // same waiting round.
    QTest::newRow("a line's rounds") << true << 6 << 0;
    // The window's ticks: one meter a tick, a tick during a poll dropped.
    QTest::newRow("the window's ticks") << false << 1 << 2;
}

void tst_roundschedule::aRoundThatComesDuringTheLastWaits()
{
    QFETCH(bool, wholeRound);
    QFETCH(int, polls);
    QFETCH(int, dropped);
    MetersOnALine line(3, wholeRound);
    line.link.delayMs = 5;
    QThread linkThread;
    line.worker.moveToThread(&linkThread);
    linkThread.start();
    const auto joined = qScopeGuard([&] {
        linkThread.quit();
        linkThread.wait();
    });
    // The answers come back through this thread's event loop, so the polls
    // of the first tick are still out when the next two come.
    line.poller.pollOnce();
    line.poller.pollOnce();
    line.poller.pollOnce();
    const auto inputReads = [&] {
        return int(line.link.named(QStringLiteral("readInputRegisters")).size());
    };
    QVERIFY(waitFor([&] { return inputReads() >= polls && !line.poller.isPolling(); }, 5000));
    QTest::qWait(50);
    QCOMPARE(inputReads(), polls);
    QVERIFY(!line.poller.isPolling());
    QCOMPARE(line.poller.droppedPolls(), dropped);
}

void tst_roundschedule::fittedPeriodFollowsAnsweredExchanges_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<bool>("longer");
    // 6 meters, each exchange 60 ms: inputs and the relays one by one,
    // 6 x (180 + 60 / 10) + 10 ms, do not fit a second; 1300 ms fit them
    // with 10 % to spare.
    QTest::newRow("answered exchanges of 60 ms") << true << true;
    // The same waits ending in timeouts: silent meters are not measured.
    QTest::newRow("timeouts of 60 ms") << false << false;
}

void tst_roundschedule::fittedPeriodFollowsAnsweredExchanges()
{
    QFETCH(bool, answering);
    QFETCH(bool, longer);
    // The worker on this thread: each round is answered within pollOnce().
    MetersOnALine line(6, true, true);
    line.link.delayMs = 60;
    if (!answering) {
        line.link.readsFail = true;
        line.link.errorCode = MB485_ERR_TIMEOUT;
    }
    QSignalSpy fitted(&line.poller, &Poller::scheduleFitted);
    // The second round starts with the first one's figures.
    line.poller.pollOnce();
    line.poller.pollOnce();
    const PollSchedule& s = line.poller.schedule();
    QCOMPARE(s.periodMs > 1000, longer);
    if (longer) {
        QVERIFY2(s.periodMs <= 1500, qPrintable(QString::number(s.periodMs)));
        // Said once, the period changed; the parameters still every 10 s.
        QCOMPARE(fitted.size(), 1);
        QCOMPARE(fitted.front().front().toBool(), true);
        QCOMPARE(s.paramsEvery, 10000 / s.periodMs);
        QVERIFY(line.poller.fit()->msPerMeter() >= 180);
        // The meters' answers are fresh for the longer period.
        for (const MeterState& m : line.states)
            QCOMPARE(m.freshMs, s.periodMs + s.responseTimeoutMs);
    } else {
        QCOMPARE(fitted.size(), 0);
        QVERIFY(!line.poller.fit()->measured());
    }
}

QTEST_GUILESS_MAIN(tst_roundschedule)
#include "tst_roundschedule.moc"
