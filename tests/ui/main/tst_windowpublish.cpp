// The window's publishing against a real broker: its records go out under
// the topics of the meter it polls, also after the operator opened another
// address and after the parameter editor moved the meter to a new one.
#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSysInfo>

#include "core/MeterIdentity.h"
#include "engine/publish/MqttTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"

using namespace tr;
using namespace tr::test;

namespace {

// The topic level of the window's meter at address on port 1.
QByteArray levelAt(int address)
{
    return MeterIdentity::cleaned(QSysInfo::machineHostName()).toUtf8() + "-com1-" +
           QByteArray::number(address);
}

int recordsUnder(const Subscriber& sub, const QByteArray& level)
{
    int n = 0;
    for (const ReceivedMessage& m : sub.messages())
        n += m.topic == "tr8420p/" + level + "/record";
    return n;
}

QByteArray lastStatusOf(const Subscriber& sub, const QByteArray& level)
{
    QByteArray last;
    for (const ReceivedMessage& m : sub.messages())
        if (m.topic == "tr8420p/" + level + "/status")
            last = m.payload;
    return last;
}

// Advances the program's clock a second at a time, so that its logger takes
// a record each time, until done() holds (at most ms of real time).
bool recordUntil(Harness& h, const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        h.clock.advanceMs(1000);
        if (waitFor(done, 300))
            return true;
    }
    return done();
}

} // namespace

class tst_windowpublish : public QObject {
    Q_OBJECT
private slots:
    void topicsFollowTheMeterPolled();
};

void tst_windowpublish::topicsFollowTheMeterPolled()
{
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    Subscriber records(broker.port(), "tr8420p/+/record", "window-records");
    Subscriber status(broker.port(), "tr8420p/+/status", "window-status");
    QVERIFY(records.waitSubscribed(5000) && status.waitSubscribed(5000));

    MqttSettings mqtt;
    mqtt.enabled = true;
    mqtt.host = QStringLiteral("127.0.0.1");
    mqtt.port = broker.port();
    mqtt.reconnectMinSeconds = mqtt.reconnectMaxSeconds = 1;
    Harness h(nullptr, true, true, mqtt);
    Simulator sim({"--address", "1,2"});
    QVERIFY(sim.isReady());
    MainWindow& w = h.main();
    auto* address = child<QComboBox>(&w, QStringLiteral("addressList"));
    auto* open = child<QPushButton>(&w, QStringLiteral("openButton"));

    // The meter at 1, as the window starts.
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(h.state().link.address, 1);
    QVERIFY2(recordUntil(
                 h, [&] { return recordsUnder(records, levelAt(1)) >= 2; }, 15000),
             qPrintable(broker.logText()));
    QCOMPARE(lastStatusOf(status, levelAt(1)), QByteArray("online"));

    // The operator opens the meter at 2: its records go out under its own
    // topics, and the one at 1 is said to be offline.
    address->setEditText(QStringLiteral("2 "));
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(h.state().link.address, 2);
    QVERIFY(recordUntil(
        h, [&] { return recordsUnder(records, levelAt(2)) >= 2; }, 15000));
    QVERIFY(waitFor([&] { return lastStatusOf(status, levelAt(1)) == "offline"; }, 5000));
    QCOMPARE(lastStatusOf(status, levelAt(2)), QByteArray("online"));
    const int underOne = recordsUnder(records, levelAt(1));

    // The parameter editor moves it to 5: the topics follow the meter.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("editorButton")), Qt::LeftButton);
    ParameterEditor& e = *h.program->editor();
    e.confirm = [](const QString&) { return true; };
    child<QLineEdit>(&e, QStringLiteral("input10"))->setText(QStringLiteral("5"));
    child<QPushButton>(&e, QStringLiteral("writeButton10"))->click();
    QVERIFY(waitFor([&] { return h.state().link.address == 5; }, 5000));
    QVERIFY(recordUntil(
        h, [&] { return recordsUnder(records, levelAt(5)) >= 2; }, 15000));
    QVERIFY(waitFor([&] { return lastStatusOf(status, levelAt(2)) == "offline"; }, 5000));
    QCOMPARE(lastStatusOf(status, levelAt(5)), QByteArray("online"));
    // Nothing more under the meter's old addresses once it moved on.
    const int underTwo = recordsUnder(records, levelAt(2));
    QVERIFY(recordUntil(
        h, [&] { return recordsUnder(records, levelAt(5)) >= 4; }, 15000));
    QCOMPARE(recordsUnder(records, levelAt(1)), underOne);
    QCOMPARE(recordsUnder(records, levelAt(2)), underTwo);
}

QTEST_MAIN(tst_windowpublish)
#include "tst_windowpublish.moc"
