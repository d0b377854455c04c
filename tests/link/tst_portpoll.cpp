// The port panel through real clicks, and the poll cycle with its yields.
#include <QtTest>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "ChartPanel.h"
#include "ClockPanel.h"
#include "MainWindow.h"
#include "Poller.h"
#include "TestSupport.h"

using namespace tr;
using namespace tr::test;

// Drives the main window with simulated mouse clicks and checks which calls reach the link and
// which values land in the shared state. A test builds a fresh Harness, usually around a
// RecordingLink, and the polling tests click openButton, which takes over the port settings and
// starts the poller. They then call pollOnce() themselves, so a tick comes when the test wants it.
// One tick makes four reads and calls the replaceable yield hook four times, which lets a test
// click or poll again in mid-tick. Outcomes are read back from link->calls and h.state.
class tst_portpoll : public QObject {
    Q_OBJECT
private slots:
    void openWithStartSelections();
    void typedPortTexts_data();
    void typedPortTexts();
    void closeBeforeOpenAndOpenTwice();
    void settingsApplyAtTheNextOpen();
    void missingLibrarySkipsCallsOnly();
    void oneTickFillsTheTables();
    void closeDuringAYieldDoesNotShortenTheTick();
    void nestedTickIsDropped();
    void failedReadsKeepTheirSlots();
};

// With nothing selected by the user, the open passes port 1 followed by 1 and 0 for the baud and
// parity groups. The device address is not an argument of openPort: it goes into h.state.link and
// travels with the reads.
void tst_portpoll::openWithStartSelections()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    const auto opens = link->named(QStringLiteral("openPort"));
    QCOMPARE(opens.size(), size_t(1));
    QCOMPARE(opens[0].args, (std::vector<int32_t>{1, 1, 0}));
    QCOMPARE(h.state.link.address, 1);
    QVERIFY(child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("calibrationButton"))->isEnabled());
    QVERIFY(h.program->engine().poller()->isRunning());
    QCOMPARE(h.program->engine().poller()->IntervalMs, 500);

    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    // closePort is given the port that the open stored, here 1; closeBeforeOpenAndOpenTwice()
    // shows the value 0 when nothing was opened yet.
    QCOMPARE(link->named(QStringLiteral("closePort"))[0].args, std::vector<int32_t>{1});
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("calibrationButton"))->isEnabled());
    QVERIFY(!h.program->engine().poller()->isRunning());
    // Neither button locks the other, so closing an unopened port and opening twice are both
    // reachable by clicks.
    QVERIFY(child<QPushButton>(&w, QStringLiteral("openButton"))->isEnabled() &&
            child<QPushButton>(&w, QStringLiteral("closeButton"))->isEnabled());
}

// A typed text counts as far as its leading number goes: "12abc" gives 12 and "COM3", which starts
// with a letter, gives 0. Halves round to the even neighbour, so 2.5 becomes 2 but 3.5 becomes 4,
// and &H introduces hexadecimal digits.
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
    // 9e12 is a valid double but does not fit the int32_t argument, so the port from before the
    // click stays. 1e999 already fails as a double and ends the same way.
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
    // The preset 5 differs from the result of every convertible row, so finding 5 afterwards means
    // the text was rejected. Even then the click still calls openPort, with the old port.
    h.state.link.port = 5;
    child<QComboBox>(&w, QStringLiteral("portList"))->setEditText(text);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(h.state.link.port, port);
    QCOMPARE(link->named(QStringLiteral("openPort"))[0].args[0], port);
}

// A close without an open is passed on to the link and not swallowed. A second open goes straight
// to openPort: the single closePort in the list is the one from the first click.
void tst_portpoll::closeBeforeOpenAndOpenTwice()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(link->calls.size(), size_t(1));
    QCOMPARE(link->calls[0].name, QStringLiteral("closePort"));
    QCOMPARE(link->calls[0].args, std::vector<int32_t>{0});
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(link->named(QStringLiteral("openPort")).size(), size_t(2));
    QCOMPARE(link->named(QStringLiteral("closePort")).size(), size_t(1));
}

// Changing the controls while the port is open touches neither the link nor the address in use.
// List index 4 stands for address 5, but h.state.link.address stays 1 until openButton is clicked
// again.
void tst_portpoll::settingsApplyAtTheNextOpen()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    child<QComboBox>(&w, QStringLiteral("addressList"))->setCurrentIndex(4);
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("baudOption%1").arg(2)),
                      Qt::LeftButton);
    QTest::mouseClick(child<QRadioButton>(&w, QStringLiteral("parityOption%1").arg(2)),
                      Qt::LeftButton);
    QCOMPARE(h.state.link.address, 1);
    h.program->engine().poller()->pollOnce();
    // The second argument of a read is the device address, so this proves that the running poll
    // still talks to address 1.
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).back().args[1], 1);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QCOMPARE(h.state.link.address, 5);
    QCOMPARE(link->named(QStringLiteral("openPort")).back().args, (std::vector<int32_t>{1, 2, 2}));
}

// When the library cannot be loaded, the window and the poller behave as if the port were open.
// Only the link calls drop out, so a tick leaves the readings at their initial 0.
void tst_portpoll::missingLibrarySkipsCallsOnly()
{
    Harness h(std::make_shared<LinkLibrary>(QStringLiteral("/nonexistent/libmodbus485.so")));
    MainWindow& w = h.main();
    QVERIFY(!h.program->engine().link().isLoaded());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(h.program->engine().poller()->isRunning());
    h.program->engine().poller()->pollOnce();
    QCOMPARE(h.state.readings[0], 0.0f);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
}

void tst_portpoll::oneTickFillsTheTables()
{
    auto link = std::make_shared<RecordingLink>();
    // The -1 checks that register values are kept signed: it must arrive in readings as -1.0f and
    // not as 65535.
    link->input = {2205, -1, 5000, 4, 5, 6, 7, 8};
    for (int i = 0; i < 16; ++i)
        link->holding[size_t(i)] = 100 + i;
    link->bits = {1, 0};
    Harness h(link);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->engine().poller();
    int yields = 0;
    m.yield = [&] { ++yields; };
    m.pollOnce();
    // One yield per read. The first one falls between readInputRegisters and readHoldingRegisters,
    // as the call order in the next test shows.
    QCOMPARE(yields, 4);
    std::vector<QString> order;
    for (const auto& c : link->calls)
        order.push_back(c.name);
    QCOMPARE(order, (std::vector<QString>{"openPort", "readInputRegisters", "readHoldingRegisters",
                                          "readDiscreteInput", "readDiscreteInput"}));
    QCOMPARE(link->calls[1].args, (std::vector<int32_t>{1, 1, 1}));
    // The two relay reads differ in their last argument, 1 and then 2, and their results go to
    // relays[0] and relays[1].
    QCOMPARE(link->calls[3].args[2], 1);
    QCOMPARE(link->calls[4].args[2], 2);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(h.state.inputRegs[size_t(i)], link->input[size_t(i)]);
        QCOMPARE(h.state.readings[size_t(i)], float(link->input[size_t(i)]));
    }
    QCOMPARE(h.state.readings[0], 2205.0f); // no scaling
    // Eight input registers fill readings 0 to 7, so the ninth entry must stay untouched.
    QCOMPARE(h.state.readings[8], 0.0f);
    QCOMPARE(h.state.paramRegs[15], 115);
    QCOMPARE(h.state.relays[0], 1);
    QCOMPARE(h.state.relays[1], 0);
}

// A close that arrives in the middle of a tick stops the timer but not the tick in progress. The
// remaining three reads still go out after closePort, and the yield count stays at four.
void tst_portpoll::closeDuringAYieldDoesNotShortenTheTick()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 42;
    Harness h(link);
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->engine().poller();
    int yields = 0;
    m.yield = [&] {
        // Clicks in the first yield only; without the counter each of the four yields would close
        // the port again.
        if (++yields == 1)
            QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")),
                              Qt::LeftButton);
    };
    m.pollOnce();
    QCOMPARE(yields, 4);
    std::vector<QString> order;
    for (const auto& c : link->calls)
        order.push_back(c.name);
    QCOMPARE(order, (std::vector<QString>{"openPort", "readInputRegisters", "closePort",
                                          "readHoldingRegisters", "readDiscreteInput",
                                          "readDiscreteInput"}));
    QVERIFY(!m.isRunning());
    // After the close no tick comes; the tables keep the last values.
    QTest::qWait(700);
    // The 700 ms wait is longer than the 500 ms interval, so a timer that was still running would
    // have added a second read by now.
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).size(), size_t(1));
    QCOMPARE(h.state.readings[0], 42.0f);
}

// pollOnce() refuses to run inside itself and counts the refusal. Each of the four yields tries
// once, which gives four dropped polls while the outer tick makes its usual reads: one of input
// registers, two of relays.
void tst_portpoll::nestedTickIsDropped()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->engine().poller();
    m.yield = [&] { m.pollOnce(); }; // the timer comes due inside a yield
    m.pollOnce();
    QCOMPARE(m.droppedPolls(), 4);
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).size(), size_t(1));
    QCOMPARE(link->named(QStringLiteral("readDiscreteInput")).size(), size_t(2));
    // The hook must be replaced before the next tick, or that tick would nest again and raise the
    // dropped count.
    m.yield = [] {};
    m.pollOnce(); // the next tick runs normally
    QCOMPARE(link->named(QStringLiteral("readInputRegisters")).size(), size_t(2));
}

// The first tick stores 9 and two set relays. The second one fails while the link holds different
// values, so any write from a failed read, be it the new value or a default, would show.
void tst_portpoll::failedReadsKeepTheirSlots()
{
    auto link = std::make_shared<RecordingLink>();
    link->input[0] = 9;
    link->bits = {1, 1};
    Harness h(link);
    QTest::mouseClick(child<QPushButton>(&h.main(), QStringLiteral("openButton")), Qt::LeftButton);
    Poller& m = *h.program->engine().poller();
    m.yield = [] {};
    m.pollOnce();
    link->readsFail = true;
    link->input[0] = 1;
    link->bits = {0, 0};
    m.pollOnce();
    QCOMPARE(h.state.readings[0], 9.0f);
    QCOMPARE(h.state.relays[0], 1); // a failed relay read is not "closed" or "open"
    QCOMPARE(h.state.relays[1], 1);
}

// The tests need real widgets, so this main creates a GUI application. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_portpoll)
#include "tst_portpoll.moc"
