// The main window's refresh tick and clock.
#include <QtTest>

#include <QLabel>

#include "Helpers.h"
#include "Readout.h"
#include "TestSupport.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

// The tests set fields in h.state, call a timer handler directly and read the labels, so no result
// depends on real time passing.
class tst_readout : public QObject {
    Q_OBJECT
private slots:
    void yAxisLabels_data();
    void yAxisLabels();
    void beforeTheFirstOpen();
    void readingsAndParameters();
    void relays_data();
    void relays();
    void colourResetOnlyOutsideTheRuler();
    void newSampleGoesToTheChart();
    void clock();
};

// Label i is scale * (i + 1) / 6, rounded with halves going to the even neighbour. For 1000 the
// first is 166.67, shown as 167.
void tst_readout::yAxisLabels_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QList<int>>("labels");
    QTest::newRow("6000") << 6000 << QList<int>{1000, 2000, 3000, 4000, 5000, 6000};
    QTest::newRow("12000") << 12000 << QList<int>{2000, 4000, 6000, 8000, 10000, 12000};
    QTest::newRow("1000") << 1000 << QList<int>{167, 333, 500, 667, 833, 1000};
    QTest::newRow("100") << 100 << QList<int>{17, 33, 50, 67, 83, 100};
    // The third label is exactly 0.5 and rounds to 0, so neighbouring labels may repeat on a very
    // small scale.
    QTest::newRow("1") << 1 << QList<int>{0, 0, 0, 1, 1, 1};
    QTest::newRow("9") << 9 << QList<int>{2, 3, 4, 6, 8, 9}; // 1.5 -> 2, 4.5 -> 4
}

void tst_readout::yAxisLabels()
{
    QFETCH(int, scale);
    QFETCH(QList<int>, labels);
    Harness h(std::make_shared<RecordingLink>());
    // The scale is a 16-bit value, so test rows must stay at or below 32767.
    h.state.YScaleMax = int16_t(scale);
    h.main().Timer1_Timer();
    for (int i = 0; i < 6; ++i) {
        // Checks the function and the label it feeds separately, so a failure shows which of the
        // two is off.
        QCOMPARE(yAxisLabel(int16_t(scale), i), labels[i]);
        QCOMPARE(h.main().Label5(i)->text(), QString::number(labels[i]));
    }
}

void tst_readout::beforeTheFirstOpen()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    w.Timer1_Timer();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(w.D_3W(i)->text(), QStringLiteral("0"));
    // D_4W returns null for indexes without a label. Counting the labels found keeps a lost one
    // from being skipped unnoticed.
    int shown = 0;
    for (int i = 0; i < 16; ++i)
        if (QLabel* l = w.D_4W(i)) {
            QCOMPARE(l->text(), QStringLiteral("0"));
            ++shown;
        }
    QCOMPARE(shown, 13);
    QCOMPARE(w.D_2R(0)->text(), QStringLiteral("报警1断开"));
    QCOMPARE(w.D_2R(1)->text(), QStringLiteral("报警2断开"));
    QCOMPARE(w.Label19->text(), QStringLiteral("150"));
    QVERIFY(w.D_4W(166)->text().isEmpty());
}

void tst_readout::readingsAndParameters()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    h.state.Readings[0] = 2205;
    h.state.Readings[1] = -12;
    h.state.Readings[2] = 4999;
    h.state.Readings[3] = 77; // hidden field, not written by the tick
    // Each register gets a value that contains its index, so a label reading the wrong register
    // shows: row 9 must read -109.
    for (int i = 0; i < 16; ++i)
        h.state.ParamRegs[size_t(i)] = -100 - i;
    w.Timer1_Timer();
    QCOMPARE(w.D_3W(0)->text(), QStringLiteral("2205"));
    QCOMPARE(w.D_3W(1)->text(), QStringLiteral("-12"));
    QCOMPARE(w.D_3W(2)->text(), QStringLiteral("4999"));
    QVERIFY(w.D_3W(3)->text().isEmpty());
    QCOMPARE(w.D_4W(0)->text(), QStringLiteral("-100"));
    QCOMPARE(w.D_4W(9)->text(), QStringLiteral("-109"));
    QCOMPARE(w.D_4W(13)->text(), QStringLiteral("-113"));
    QCOMPARE(w.D_4W(15)->text(), QStringLiteral("-115"));
}

void tst_readout::relays_data()
{
    QTest::addColumn<int>("bit0");
    QTest::addColumn<int>("bit1");
    QTest::newRow("1 closed, 2 open") << 1 << 0;
    // Any nonzero value means closed, not just 1; the rows with -1 and 7 pin that down.
    QTest::newRow("negative counts as closed") << -1 << 0;
    QTest::newRow("both closed") << 7 << 1;
    QTest::newRow("both open") << 0 << 0;
}

void tst_readout::relays()
{
    QFETCH(int, bit0);
    QFETCH(int, bit1);
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    h.state.AlarmBits[0] = bit0;
    h.state.AlarmBits[1] = bit1;
    w.Timer1_Timer();
    // Text and colour have to change together. A failed QCOMPARE in here leaves only the lambda,
    // so the second relay is still checked after the first fails.
    const auto check = [](QLabel* l, bool closed, const QString& on, const QString& off) {
        QCOMPARE(l->text(), closed ? on : off);
        QCOMPARE(backColor(l), rgb(closed ? 0xFFC0C0 : 0xC0FFFF));
    };
    check(w.D_2R(0), bit0 != 0, QStringLiteral("报警1闭合"), QStringLiteral("报警1断开"));
    check(w.D_2R(1), bit1 != 0, QStringLiteral("报警2闭合"), QStringLiteral("报警2断开"));
}

void tst_readout::colourResetOnlyOutsideTheRuler()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    // Paints the labels in a colour the tick does not use, so a reset can be told from a label
    // left alone.
    for (QLabel* l : {w.Label2(9), w.Label2(10), w.D_3W(0), w.D_3W(1), w.D_3W(2)})
        setBackColor(l, rgb(0xFFFF00));
    // While the ruler is on, the tick must leave these colours as they are. Once it is off, the
    // next tick restores them.
    w.RulerMode = True;
    w.Timer1_Timer();
    QCOMPARE(backColor(w.D_3W(0)), rgb(0xFFFF00));
    QCOMPARE(backColor(w.Label2(10)), rgb(0xFFFF00));
    w.RulerMode = False;
    w.Timer1_Timer();
    QCOMPARE(backColor(w.Label2(9)), rgb(0x80FF80));
    QCOMPARE(backColor(w.Label2(10)), rgb(0x80FF80));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(backColor(w.D_3W(i)), rgb(0xFFC0FF));
}

void tst_readout::newSampleGoesToTheChart()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    // The starting count is stored rather than assumed. A tick without the flag must not add a
    // sample.
    const int16_t before = w.win.FillCount;
    w.Timer1_Timer();
    QCOMPARE(w.win.FillCount, before);
    h.state.NewSampleFlag = True;
    h.state.Readings[0] = 1234;
    w.Timer1_Timer();
    QCOMPARE(w.win.FillCount, int16_t(before + 1));
    // The tick clears the flag once it has taken the sample; otherwise each later tick would add
    // the same reading again.
    QCOMPARE(h.state.NewSampleFlag, False);
    QCOMPARE(w.chart.ChartValue[size_t(w.win.LiveSlot)][0], 1234.0f);
}

void tst_readout::clock()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    // The harness clock stands still until moved, so exact texts can be compared. Month 3 and day
    // 12 show that the date is written month first, and 14:05:09 shows 24 hours with leading
    // zeros.
    h.clock.set(QDateTime(QDate(2001, 3, 12), QTime(14, 5, 9)));
    h.state.InputRegs[201] = 8420;
    w.Timer3_Timer();
    QCOMPARE(w.D_3W(201)->text(), QStringLiteral("8420"));
    QCOMPARE(w.Label2(9)->text(), QStringLiteral("03-12-2001"));
    QCOMPARE(w.Label2(10)->text(), QStringLiteral("14:05:09"));
    // The ruler's readout stays while the ruler is on.
    w.RulerMode = True;
    w.Label2(10)->setText(QStringLiteral("ruler"));
    // The time is now 14:05:10, so a tick that ignored the ruler would replace the text. Register
    // 201 changes too, because its label must keep updating in ruler mode.
    h.clock.advanceMs(1000);
    h.state.InputRegs[201] = 1;
    w.Timer3_Timer();
    QCOMPARE(w.Label2(10)->text(), QStringLiteral("ruler"));
    QCOMPARE(w.D_3W(201)->text(), QStringLiteral("1"));
}

// Provides main() and the application object; the moc include must follow the class it was
// generated from.
QTEST_MAIN(tst_readout)
#include "tst_readout.moc"
