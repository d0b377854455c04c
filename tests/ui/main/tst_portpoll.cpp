// The port panel through real clicks, and the poll on the calling thread and on the
// link thread.
#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include "link/Poller.h"
#include "station/Station.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

// Clicks the port panel's buttons in a real MainWindow and checks both ends of the path: the calls
// that reach the link, and the values that come back into the program's state. Opening takes the
// fields into the state and starts the Poller; a poll then reads input registers, holding
// registers and two relays, in that order. By default pollOnce has finished when it returns. Where
// the harness gets true as its third argument the link runs on its own thread, and a test must
// wait for results before it compares them. Two of those tests stop the Poller and ask for one
// poll by hand, so that the call list holds just what they count.
class tst_portpoll : public QObject {
    Q_OBJECT
private slots:
    void openWithStartSelections();
    void typedPortTexts_data();
    void typedPortTexts();
    void closeBeforeOpenAndOpenTwice();
    void settingsApplyAtTheNextOpen();
    void missingLibrarySkipsCallsOnly();
    void onePollFillsTheTables();
    void closeDuringAPollDoesNotShortenIt();
    void pollsDoNotQueueBehindASlowMeter();
    void writeDuringAPollGoesAfterIt();
    void windowAnswersWhileTheMeterIsSlowOrSilent_data();
    void windowAnswersWhileTheMeterIsSlowOrSilent();
    void failedReadsKeepTheirSlots();
};

void tst_portpoll::openWithStartSelections()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    const auto opens = link->named(QStringLiteral("openPort"));
    QCOMPARE(opens.size(), size_t(1));
    // {1, 1, 0} is port 1, speed code 1 and parity code 0, the choices preselected in the panel.
    // The meter's address is no part of openPort; it travels with the reads, so it is checked in
    // the state instead.
    QCOMPARE(opens[0].args, (std::vector<int32_t>{1, 1, 0}));
    QCOMPARE(h.state().link.address, 1);
    QVERIFY(child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("calibrationButton"))->isEnabled());
    // The editor, the calibration and the poller follow the open click itself: nothing has been
    // read from a meter at this point.
    QVERIFY(h.program->line().poller()->isRunning());
    QCOMPARE(h.program->line().poller()->IntervalMs, 500);

    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("closePort"))[0].args, std::vector<int32_t>{1});
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("calibrationButton"))->isEnabled());
    QVERIFY(!h.program->line().poller()->isRunning());
    // Both buttons must stay enabled whatever the port's state, because closing before an open and
    // opening twice are allowed; closeBeforeOpenAndOpenTwice clicks them in that order, and a
    // disabled button would swallow the click.
    QVERIFY(child<QPushButton>(&w, QStringLiteral("openButton"))->isEnabled() &&
            child<QPushButton>(&w, QStringLiteral("closeButton"))->isEnabled());
}

void tst_portpoll::typedPortTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("COM3") << "COM3" << 0;
    QTest::newRow("leading blank") << " 7" << 7;
    QTest::newRow("12abc") << "12abc" << 12;
    QTest::newRow("2.5 to even") << "2.5" << 2;
    QTest::newRow("3.5 to even") << "3.5" << 4;
    QTest::newRow("hex") << "&HA" << 10;
    QTest::newRow("too large keeps the slot") << "9e12" << 5;
    QTest::newRow("overflowing a double keeps the slot") << "1e999" << 5;
}

void tst_portpoll::typedPortTexts()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    // The state starts at 5, a result that the rows with a usable text do not expect; this tells
    // "kept the old port" apart from "set to 0".
    h.state().link.port = 5;
    child<QComboBox>(&w, QStringLiteral("portList"))->setEditText(text);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(h.state().link.port, port);
    // The call goes out with whatever the state holds, 0 and the kept 5 included: the panel does
    // not hold back a port number.
    QCOMPARE(link->named(QStringLiteral("openPort"))[0].args[0], port);
}

void tst_portpoll::closeBeforeOpenAndOpenTwice()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // A close with nothing open still reaches the library, with the port from the state, which is
    // 0 until the first open.
    QCOMPARE(link->calls.size(), size_t(1));
    QCOMPARE(link->calls[0].name, QStringLiteral("closePort"));
    QCOMPARE(link->calls[0].args, std::vector<int32_t>{0});
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // The second open follows the first without a closePort between them; the one closePort
    // counted below is from the first click of the test.
    QCOMPARE(link->named(QStringLiteral("openPort")).size(), size_t(2));
    QCOMPARE(link->named(QStringLiteral("closePort")).size(), size_t(1));
}

void tst_portpoll::settingsApplyAtTheNextOpen()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // Index 4 is address 5, as the list begins at 1. A change in the fields stays in the fields
    // until the open click, so the poll below still goes to address 1.
    child<QComboBox>(&w, QStringLiteral("addressList"))->setCurrentIndex(4);
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("baudOption%1").arg(2)),
                      Qt::LeftButton);
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("parityOption%1").arg(2)),
                      Qt::LeftButton);
    QCOMPARE(h.state().link.address, 1);
    h.program->line().poller()->pollOnce();
    // The second argument of a read is the meter's address, and back() takes the newest read.
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).back().args[1], 1);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(h.state().link.address, 5);
    // Port 1, speed code 2, parity code 2: the new choices arrive together, with no close needed
    // first.
    QCOMPARE(link->named(QStringLiteral("openPort")).back().args, (std::vector<int32_t>{1, 2, 2}));
}

void tst_portpoll::missingLibrarySkipsCallsOnly()
{
    // No library can be loaded from this path, yet the program has to start and the panel has to
    // behave as after any other open: editor on, poller running. A poll then leaves the readings
    // at their starting 0.
    Harness h(std::make_shared<LinkLibrary>(QStringLiteral("/nonexistent/libmodbus485.so")));
    MainWindow& w = h.main();
    QVERIFY(!h.program->line().link().isLoaded());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(h.program->line().poller()->isRunning());
    h.program->line().poller()->pollOnce();
    QCOMPARE(h.state().readings[0], 0.0f);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
}

void tst_portpoll::onePollFillsTheTables()
{
    auto link = std::make_shared<RecordingLink>();
    // The values differ from slot to slot so that a shifted index shows, and -1 checks that the
    // sign survives the way into the float readings.
    link->input = {2205, -1, 5000, 4, 5, 6, 7, 8};
    for (int i = 0; i < 16; ++i)
        link->holding[size_t(i)] = 100 + i;
    link->bits = {1, 0};
    Harness h(link);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->line().poller();
    m.pollOnce();
    // The link works on the calling thread here, so the poll is complete when pollOnce returns and
    // the tables can be compared without waiting.
    QVERIFY(!m.isPolling());
    QCOMPARE(link->callNames(),
             (std::vector<QString>{"openPort", "readInputRegisters", "readHoldingRegisters",
                                   "readDiscreteInput", "readDiscreteInput"}));
    // calls[0] is the open, so the poll begins at calls[1]. The third argument of the relay reads
    // is the relay's number, 1 then 2; the answers go to relays[0] and relays[1].
    QCOMPARE(link->calls[1].args, (std::vector<int32_t>{1, 1, 1}));
    QCOMPARE(link->calls[3].args[2], 1);
    QCOMPARE(link->calls[4].args[2], 2);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(h.state().inputRegs[size_t(i)], link->input[size_t(i)]);
        QCOMPARE(h.state().readings[size_t(i)], float(link->input[size_t(i)]));
    }
    QCOMPARE(h.state().readings[0], 2205.0f); // no scaling
    // The eight input registers fill readings[0] to readings[7]; the slot after them is not
    // touched by a poll.
    QCOMPARE(h.state().readings[8], 0.0f);
    // The last of the sixteen holding registers: 100 + 15.
    QCOMPARE(h.state().paramRegs[15], 115);
    QCOMPARE(h.state().relays[0], 1);
    QCOMPARE(h.state().relays[1], 0);
}

// On the link thread: the tables are written on the GUI thread in the order
// of the answers, and a close that comes while a poll is out waits for it.
void tst_portpoll::closeDuringAPollDoesNotShortenIt()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 42;
    link->holding[3] = 7;
    link->bits = {1, 1};
    // Four reads of 60 ms keep the poll out for about 240 ms, time enough to click close while it
    // is under way.
    link->delayMs = 60;
    Harness h(link, true, true);
    MainWindow& w = h.main();
    Poller& m = *h.program->line().poller();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    m.stop();                  // the poll below is asked for by hand
    std::vector<QString> seen; // what the state held each time a relay arrived
    // The snapshot is taken inside the signal. "42 7 1 1" thus shows that the registers and both
    // relays are already in the state when pollFinished comes, and the single entry shows one
    // signal for the poll.
    QObject::connect(&m, &Poller::pollFinished, [&] {
        seen.push_back(QStringLiteral("%1 %2 %3 %4")
                           .arg(h.state().readings[0])
                           .arg(h.state().paramRegs[3])
                           .arg(h.state().relays[0])
                           .arg(h.state().relays[1]));
    });
    m.pollOnce();
    QVERIFY(m.isPolling());
    // Two names mean the open and the first read have been recorded. Without this wait the close
    // could be clicked before the poll had reached the link, and the order below would prove
    // nothing.
    QVERIFY(
        waitFor([&] { return link->callNames().size() >= 2; }, 2000)); // the poll is on the wire
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // isRunning tells whether further polls are due and falls with the click; isPolling tells
    // whether one is out and is awaited below.
    QVERIFY(!m.isRunning());
    QVERIFY(waitFor([&] { return link->callNames().size() == 6; }, 3000));
    QCOMPARE(link->callNames(),
             (std::vector<QString>{"openPort", "readInputRegisters", "readHoldingRegisters",
                                   "readDiscreteInput", "readDiscreteInput", "closePort"}));
    QVERIFY(waitFor([&] { return !m.isPolling(); }, 1000));
    QCOMPARE(seen, (std::vector<QString>{QStringLiteral("42 7 1 1")}));
    // After the close no poll comes; the tables keep the last values.
    QTest::qWait(700);
    // 700 ms is longer than the interval of 500 ms, so a poll still due after the close would have
    // been counted here.
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).size(), size_t(1));
    QCOMPARE(h.state().readings[0], 42.0f);
}

// A slow meter: polls that come due while one is out are dropped, not queued
// behind it, and the window is never kept waiting.
void tst_portpoll::pollsDoNotQueueBehindASlowMeter()
{
    auto link = std::make_shared<RecordingLink>();
    link->delayMs = 300; // one poll takes 1.2 s, more than two intervals
    Harness h(link, true, true);
    MainWindow& w = h.main();
    Poller& m = *h.program->line().poller();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QElapsedTimer t;
    // Each pass serves waiting events and sleeps 2 ms. The longest gap between two passes is
    // therefore how long the window was kept from answering; a GUI thread that waited for one call
    // would show at least 300 ms.
    t.start();
    qint64 longest = 0, last = 0;
    while (t.elapsed() < 2600) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        longest = std::max(longest, t.elapsed() - last);
        last = t.elapsed();
    }
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // The close may find a poll half done. It must end before the reads are counted, or the relay
    // reads could fall short of two per poll.
    QVERIFY(waitFor([&] { return !m.isPolling(); }, 3000));
    QVERIFY2(longest < 200, qPrintable(QString::number(longest))); // never one exchange long
    // With ticks each 500 ms, a poll begun at 500 ends at 1700: the ticks at 1000 and 1500 are
    // dropped and the next poll begins at 2000. That makes two polls within 2600 ms; the third
    // allowed below leaves room for timing.
    QVERIFY(m.droppedPolls() >= 2);
    const size_t polls = link->named(QStringLiteral("readInputRegisters")).size();
    QVERIFY2(polls >= 2 && polls <= 3, qPrintable(QString::number(polls)));
    QCOMPARE(link->named(QStringLiteral("readDiscreteInput")).size(), 2 * polls);
}

// A write asked for while a poll is out goes after it, once, and its result
// comes back.
void tst_portpoll::writeDuringAPollGoesAfterIt()
{
    auto link = std::make_shared<RecordingLink>();
    link->delayMs = 40;
    Harness h(link, true, true);
    MainWindow& w = h.main();
    DesktopApp& program = *h.program;
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    // Without the stop a timed poll could slip in and lengthen the call list compared below.
    program.line().poller()->stop();
    int finished = 0;
    CallResult result;
    // The first CallResult is kept to be compared after the wait. A QCOMPARE that fails in here
    // leaves the lambda and marks the test failed, but the test itself runs on.
    QObject::connect(&program.meter(), &Meter::writeFinished,
                     [&](quint64, int reg, int32_t value, CallResult first, CallResult) {
                         ++finished;
                         QCOMPARE(reg, 5);
                         QCOMPARE(value, 2450);
                         result = first;
                     });
    program.line().poller()->pollOnce();
    QVERIFY(waitFor([&] { return link->callNames().size() >= 2; }, 2000));
    program.meter().writeRegister(5, 2450);
    QVERIFY(waitFor([&] { return finished == 1; }, 3000));
    QCOMPARE(result, CallResult(0));
    QCOMPARE(link->callNames(),
             (std::vector<QString>{"openPort", "readInputRegisters", "readHoldingRegisters",
                                   "readDiscreteInput", "readDiscreteInput", "writeRegister"}));
    // Port, address, register and value, as they were given at the write; the single writeRegister
    // in the list above shows that it was not repeated.
    QCOMPARE(link->named(QStringLiteral("writeRegister"))[0].args,
             (std::vector<int32_t>{1, 1, 5, 2450}));
}

void tst_portpoll::windowAnswersWhileTheMeterIsSlowOrSilent_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("answers");
    QTest::newRow("slow meter, 500 ms turnaround")
        << QStringList{"--pace", "--turnaround", "500"} << true;
    QTest::newRow("silent meter") << QStringList{"--fault", "silent"} << false;
}

// Against the simulated meter on a real pseudo-terminal, with the link on its
// own thread: events posted to the GUI thread are served at once although
// every exchange takes more than half a second, and a slow meter's values
// arrive.
void tst_portpoll::windowAnswersWhileTheMeterIsSlowOrSilent()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, answers);
    Harness h(nullptr, true, true);
    Simulator sim(simArgs);
    QVERIFY(sim.isReady());
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QElapsedTimer t;
    t.start();
    qint64 longest = 0, last = 0;
    // Three seconds span several exchanges of the slow meter, so its values have time to arrive
    // before the close.
    while (t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
        longest = std::max(longest, t.elapsed() - last);
        last = t.elapsed();
    }
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // One exchange of a slow meter takes over 500 ms, a silent one its whole
    // timeout; the window never waits for either.
    QVERIFY2(longest < 150, qPrintable(QString::number(longest)));
    // The slow meter's value must have come through, near 5000; from the silent one nothing comes,
    // so the slot keeps its starting 0.
    if (answers)
        QVERIFY(h.state().readings[2] > 4990 && h.state().readings[2] < 5010); // the frequency
    else
        QCOMPARE(h.state().readings[2], 0.0f);
}

void tst_portpoll::failedReadsKeepTheirSlots()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 9;
    link->bits = {1, 1};
    Harness h(link);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->line().poller();
    m.pollOnce();
    // The link's values change along with the failure: had the poll stored them in spite of it, 1
    // and 0 would stand where 9 and 1 are expected.
    link->readsFail = true;
    link->input[0] = 1;
    link->bits = {0, 0};
    m.pollOnce();
    QCOMPARE(h.state().readings[0], 9.0f);
    QCOMPARE(h.state().relays[0], 1); // a failed relay read is not "closed" or "open"
    QCOMPARE(h.state().relays[1], 1);
}

// QTEST_MAIN supplies the application object that widgets need and runs the private slots in the
// order of their declaration. The .moc file is included because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(tst_portpoll)
#include "tst_portpoll.moc"
