// Lines and meters: each meter keeps its own state, written by its line's
// poller; a line polls its meters in turn, each at its own address.
#include <QtTest>

#include "link/Line.h"
#include "link/Poller.h"
#include "meter/Meter.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

// Drives two lines and their meters by hand over recording links and checks which meter each
// value, signal and address reaches. Lines are built without a link thread, and a poll happens
// when the test calls pollOnce, so results are compared straight afterwards without waiting. Each
// test starts the line, gives its meters their settings with useLink, opens the line and then
// polls. The links supply the register values and keep the calls made, while signal spies count
// what each meter reports.
class tst_meter : public QObject {
    Q_OBJECT
private slots:
    void twoLinesTwoMetersShareNothing();
    void aLinePollsItsMetersInTurn();
};

namespace {

LineOptions onThisThread(std::shared_ptr<RecordingLink> link)
{
    LineOptions o;
    o.link = std::move(link);
    o.linkThread = false;
    return o;
}

} // namespace

void tst_meter::twoLinesTwoMetersShareNothing()
{
    DataDir data;
    FixedClock clock;
    auto linkA = std::make_shared<RecordingLink>();
    auto linkB = std::make_shared<RecordingLink>();
    // The two links differ at every index compared below, so a value that reached the wrong meter
    // would fail a comparison.
    linkA->input[0] = 2205;
    linkA->holding[4] = 2400;
    linkA->bits[0] = 1;
    linkB->input[0] = 4999;
    linkB->holding[4] = 1200;
    Line lineA(clock, onThisThread(linkA));
    Line lineB(clock, onThisThread(linkB));
    Meter a(lineA, clock, {data.path() + QStringLiteral("/a.db")});
    Meter b(lineB, clock, {data.path() + QStringLiteral("/b.db")});
    QSignalSpy changedA(&a, &Meter::readingsChanged);
    QSignalSpy changedB(&b, &Meter::readingsChanged);
    lineA.start();
    lineB.start();
    a.useLink({1, BaudCode::Baud9600, ParityCode::None, 3});
    lineA.open({1, BaudCode::Baud9600, ParityCode::None, 3});
    b.useLink({2, BaudCode::Baud19200, ParityCode::Odd, 9});
    lineB.open({2, BaudCode::Baud19200, ParityCode::Odd, 9});

    // With only line A polled, B must still show 0 and no signal, which a state shared by both
    // meters would break.
    lineA.poller()->pollOnce();
    QCOMPARE(changedA.count(), 1);
    QCOMPARE(changedB.count(), 0);
    QCOMPARE(a.state().readings[0], 2205.0f);
    QCOMPARE(a.state().paramRegs[4], 2400);
    QCOMPARE(a.state().relays[0], 1);
    QCOMPARE(b.state().readings[0], 0.0f); // not polled yet
    lineB.poller()->pollOnce();
    QCOMPARE(changedB.count(), 1);
    QCOMPARE(b.state().readings[0], 4999.0f);
    QCOMPARE(b.state().paramRegs[4], 1200);
    QCOMPARE(b.state().relays[0], 0);
    QCOMPARE(a.state().readings[0], 2205.0f);
    QCOMPARE(linkA->named(QStringLiteral("readInputRegisters")).back().args[1], 3);
    QCOMPARE(linkB->named(QStringLiteral("readInputRegisters")).back().args[1], 9);

    // A new address and a write belong to the one meter.
    QSignalSpy addressB(&b, &Meter::addressChanged);
    // The new address takes effect without opening the line again: the write below goes out to 7,
    // not 3.
    a.followAddress(7);
    QCOMPARE(a.state().link.address, 7);
    QCOMPARE(b.state().link.address, 9);
    QCOMPARE(addressB.count(), 0);
    QSignalSpy writtenA(&a, &Meter::writeFinished);
    QSignalSpy writtenB(&b, &Meter::writeFinished);
    b.writeRegister(5, 2450);
    QCOMPARE(writtenB.count(), 1);
    QCOMPARE(writtenA.count(), 0);
    // The recorded arguments are the line's first setting, the meter's address, the register and
    // the value.
    QCOMPARE(linkB->named(QStringLiteral("writeRegister")).back().args,
             (std::vector<int32_t>{2, 9, 5, 2450}));
    // This has to stand before A's own write, which would fill the list.
    QVERIFY(linkA->named(QStringLiteral("writeRegister")).empty());
    a.writeRegister(5, 2300);
    QCOMPARE(writtenA.count(), 1);
    QCOMPARE(writtenB.count(), 1);
    QCOMPARE(linkA->named(QStringLiteral("writeRegister")).back().args,
             (std::vector<int32_t>{1, 7, 5, 2300}));
}

void tst_meter::aLinePollsItsMetersInTurn()
{
    DataDir data;
    FixedClock clock;
    auto link = std::make_shared<RecordingLink>();
    Line line(clock, onThisThread(link));
    Meter first(line, clock, {data.path() + QStringLiteral("/first.db")});
    Meter second(line, clock, {data.path() + QStringLiteral("/second.db")});
    QSignalSpy changedFirst(&first, &Meter::readingsChanged);
    QSignalSpy changedSecond(&second, &Meter::readingsChanged);
    line.start();
    first.useLink({4, BaudCode::Baud9600, ParityCode::None, 11});
    second.useLink({4, BaudCode::Baud9600, ParityCode::None, 12});
    line.open({4, BaudCode::Baud9600, ParityCode::None, 11});

    // Each row gives the address expected on the link and both signal counts after that poll; the
    // third row shows the turn coming back to the first meter.
    const int32_t expected[][3] = {{11, 1, 0}, {12, 1, 1}, {11, 2, 1}};
    for (const auto& [address, polledFirst, polledSecond] : expected) {
        link->input[0] = 100 * address;
        line.poller()->pollOnce();
        QCOMPARE(link->named(QStringLiteral("readInputRegisters")).back().args[1], address);
        QCOMPARE(changedFirst.count(), polledFirst);
        QCOMPARE(changedSecond.count(), polledSecond);
    }
    // The register held 1100 again at the third poll, so 1200 here proves that the second meter
    // kept its own reading.
    QCOMPARE(first.state().readings[0], 1100.0f);
    QCOMPARE(second.state().readings[0], 1200.0f);
}

QTEST_GUILESS_MAIN(tst_meter)
#include "tst_meter.moc"
