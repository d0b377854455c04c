// The wire budget of a line: the figures worked out by hand from the frames
// (request 8 characters; replies 21, 6 and 37; 3.5 characters of silence
// after each frame; 2 ms of the meter's turnaround per exchange; a character
// is 10 bits, 11 with a parity bit).
#include <QtTest>

#include "link/LineBudget.h"

using namespace tr;

Q_DECLARE_METATYPE(tr::BaudCode)
Q_DECLARE_METATYPE(tr::ParityCode)

class tst_linebudget : public QObject {
    Q_OBJECT
private slots:
    void budget_data();
    void budget();
};

void tst_linebudget::budget_data()
{
    QTest::addColumn<BaudCode>("baud");
    QTest::addColumn<ParityCode>("parity");
    QTest::addColumn<int>("meters");
    QTest::addColumn<bool>("relaysTogether");
    QTest::addColumn<double>("msPerMeter");
    QTest::addColumn<int>("metersPerSecond");
    QTest::addColumn<int>("periodMs");

    // 9600 8N1: 1.0417 ms a character; 39.5 + 23.875 + 56.167 / 10 ms.
    QTest::newRow("9600 8N1, one meter")
        << BaudCode::Baud9600 << ParityCode::None << 1 << true << 68.9917 << 14 << 1000;
    QTest::newRow("9600 8N1, 14 meters fit a second")
        << BaudCode::Baud9600 << ParityCode::None << 14 << true << 68.9917 << 14 << 1000;
    QTest::newRow("9600 8N1, 15 meters take 1.1 s")
        << BaudCode::Baud9600 << ParityCode::None << 15 << true << 68.9917 << 14 << 1100;
    // At 2.5 s the parameters come every 4th round: 32 x (63.375 + 56.167 /
    // 4) = 2477 ms; 2.4 s would not hold them.
    QTest::newRow("9600 8N1, 32 meters take 2.5 s")
        << BaudCode::Baud9600 << ParityCode::None << 32 << true << 68.9917 << 14 << 2500;
    QTest::newRow("9600 8N1, relays one by one")
        << BaudCode::Baud9600 << ParityCode::None << 1 << false << 92.8667 << 10 << 1000;
    QTest::newRow("no meters count as one")
        << BaudCode::Baud9600 << ParityCode::None << 0 << true << 68.9917 << 14 << 1000;
    // 4800 8E1: 2.2917 ms a character.
    QTest::newRow("4800 8E1, 8 meters")
        << BaudCode::Baud4800 << ParityCode::Even << 8 << true << 146.7417 << 6 << 1200;
    // 19200 8O1: 0.5729 ms a character.
    QTest::newRow("19200 8O1, 25 meters")
        << BaudCode::Baud19200 << ParityCode::Odd << 25 << true << 39.8354 << 25 << 1000;
    QTest::newRow("19200 8O1, 26 meters")
        << BaudCode::Baud19200 << ParityCode::Odd << 26 << true << 39.8354 << 25 << 1100;
}

void tst_linebudget::budget()
{
    QFETCH(BaudCode, baud);
    QFETCH(ParityCode, parity);
    QFETCH(int, meters);
    QFETCH(bool, relaysTogether);
    QFETCH(double, msPerMeter);
    QFETCH(int, metersPerSecond);
    QFETCH(int, periodMs);
    const LineBudget b = lineBudget(baud, parity, meters, relaysTogether);
    QVERIFY2(std::abs(b.msPerMeter - msPerMeter) < 0.001,
             qPrintable(QString::number(b.msPerMeter)));
    QCOMPARE(b.metersPerSecond, metersPerSecond);
    QCOMPARE(b.periodMs, periodMs);
}

QTEST_GUILESS_MAIN(tst_linebudget)
#include "tst_linebudget.moc"
