// The main window's refresh tick and clock.
#include <QtTest>

#include <QLabel>
#include <QPushButton>

#include "chart/ChartLabels.h"
#include "core/Numbers.h"
#include "link/LinkMonitor.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/Look.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

// Drives the main window by hand: a test writes values into the harness's state, calls
// onRefreshTick() or onClockTick(), then finds labels by object name and checks their text, colour
// or visibility. The functions ending in _data supply the rows for the test of the same name. Each
// test builds its own Harness, so nothing carries over from one to the next. The tests of the link
// and the store instead wait, with a time limit, for work that goes on beside the test to reach
// the labels.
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
    void linkStateAndStaleMarks();
    void storeFailureIsShownAndCleared();
    void publishingTroubleIsShown();
};

// Label i is scale * (i + 1) / 6, rounded to a whole number with halves going to the even
// neighbour. For 1000 the first label is 166.67, so 167, and the fourth is 666.67, so 667.
void tst_readout::yAxisLabels_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QList<int>>("labels");
    QTest::newRow("6000") << 6000 << QList<int>{1000, 2000, 3000, 4000, 5000, 6000};
    QTest::newRow("12000") << 12000 << QList<int>{2000, 4000, 6000, 8000, 10000, 12000};
    QTest::newRow("1000") << 1000 << QList<int>{167, 333, 500, 667, 833, 1000};
    QTest::newRow("100") << 100 << QList<int>{17, 33, 50, 67, 83, 100};
    // The third label is exactly 0.5 and goes to the even 0, so a small scale repeats its labels
    // instead of showing fractions.
    QTest::newRow("1") << 1 << QList<int>{0, 0, 0, 1, 1, 1};
    // The fifth label is 7.5 and goes to 8: a tie can move up or down, which plain rounding down
    // or up would not give.
    QTest::newRow("9") << 9 << QList<int>{2, 3, 4, 6, 8, 9}; // 1.5 -> 2, 4.5 -> 4
}

void tst_readout::yAxisLabels()
{
    QFETCH(int, scale);
    QFETCH(QList<int>, labels);
    Harness h(std::make_shared<RecordingLink>());
    // The scales travel through the table as int and are narrowed here; the largest, 12000, fits
    // an int16_t.
    h.main().chartPanel().setFullScale(int16_t(scale));
    h.main().onRefreshTick();
    for (int i = 0; i < 6; ++i) {
        // The function and the label are compared separately, so a failure tells a wrong
        // calculation from a label that was not refreshed.
        QCOMPARE(yAxisLabel(int16_t(scale), i), labels[i]);
        QCOMPARE(child<QLabel>(&h.main(), QStringLiteral("yLabel%1").arg(i))->text(),
                 QString::number(labels[i]));
    }
}

void tst_readout::beforeTheFirstOpen()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.onRefreshTick();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(i))->text(),
                 QStringLiteral("0"));
    int shown = 0;
    // Not every index from 0 to 15 has a label, so a missing one is passed over here. The count
    // after the loop keeps that from hiding a label that was lost or renamed.
    for (int i = 0; i < 16; ++i)
        if (QLabel* l = child<QLabel>(&w, QStringLiteral("param%1").arg(i))) {
            QCOMPARE(l->text(), QStringLiteral("0"));
            ++shown;
        }
    QCOMPARE(shown, 13);
    QCOMPARE(child<QLabel>(&w, QStringLiteral("relay%1").arg(0))->text(),
             QStringLiteral("报警1断开"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("relay%1").arg(1))->text(),
             QStringLiteral("报警2断开"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("scaleLabel"))->text(), QStringLiteral("150"));
}

void tst_readout::readingsAndParameters()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    h.state().readings[0] = 2205;
    h.state().readings[1] = -12;
    h.state().readings[2] = 4999;
    h.state().readings[3] = 77; // hidden field, not written by the tick
    // Every register gets a different value, so a label tied to the wrong register fails: param13
    // must read -113, whatever its place among the labels.
    for (int i = 0; i < 16; ++i)
        h.state().paramRegs[size_t(i)] = -100 - i;
    w.onRefreshTick();
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text(), QStringLiteral("2205"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(1))->text(), QStringLiteral("-12"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(2))->text(), QStringLiteral("4999"));
    // The label must exist but stay blank; a tick that wrote it would show 77.
    QVERIFY(child<QLabel>(&w, QStringLiteral("reading%1").arg(3))->text().isEmpty());
    QCOMPARE(child<QLabel>(&w, QStringLiteral("param%1").arg(0))->text(), QStringLiteral("-100"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("param%1").arg(9))->text(), QStringLiteral("-109"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("param%1").arg(13))->text(), QStringLiteral("-113"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("param%1").arg(15))->text(), QStringLiteral("-115"));
}

void tst_readout::relays_data()
{
    QTest::addColumn<int>("bit0");
    // The relay words are integers, not flags: zero is open and any other value is closed, which
    // the rows with -1 and 7 pin down.
    QTest::addColumn<int>("bit1");
    QTest::newRow("1 closed, 2 open") << 1 << 0;
    QTest::newRow("negative counts as closed") << -1 << 0;
    QTest::newRow("both closed") << 7 << 1;
    QTest::newRow("both open") << 0 << 0;
}

void tst_readout::relays()
{
    QFETCH(int, bit0);
    QFETCH(int, bit1);
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    h.state().relays[0] = bit0;
    h.state().relays[1] = bit1;
    w.onRefreshTick();
    // A failing QCOMPARE returns from the lambda only, so the second relay is still checked after
    // the first has failed.
    const auto check = [](QLabel* l, bool closed, const QString& on, const QString& off) {
        QCOMPARE(l->text(), closed ? on : off);
        QCOMPARE(backColor(l), rgb(closed ? 0xFFC0C0 : 0xC0FFFF));
    };
    check(child<QLabel>(&w, QStringLiteral("relay%1").arg(0)), bit0 != 0,
          QStringLiteral("报警1闭合"), QStringLiteral("报警1断开"));
    check(child<QLabel>(&w, QStringLiteral("relay%1").arg(1)), bit1 != 0,
          QStringLiteral("报警2闭合"), QStringLiteral("报警2断开"));
}

void tst_readout::colourResetOnlyOutsideTheRuler()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // The fields first get a colour that the tick does not use, so that both outcomes can be seen:
    // left alone while the ruler is on, painted over once it is off.
    for (QLabel* l : {child<QLabel>(&w, QStringLiteral("dateField")),
                      child<QLabel>(&w, QStringLiteral("timeField")),
                      child<QLabel>(&w, QStringLiteral("reading%1").arg(0)),
                      child<QLabel>(&w, QStringLiteral("reading%1").arg(1)),
                      child<QLabel>(&w, QStringLiteral("reading%1").arg(2))})
        setBackColor(l, rgb(0xFFFF00));
    w.chartPanel().toggleRuler(); // on
    w.onRefreshTick();
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))), rgb(0xFFFF00));
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("timeField"))), rgb(0xFFFF00));
    w.chartPanel().toggleRuler(); // off
    w.onRefreshTick();
    // The two clock fields and the three readings go back to different colours, so the reset has
    // to tell the groups apart.
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("dateField"))), rgb(0x80FF80));
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("timeField"))), rgb(0x80FF80));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("reading%1").arg(i))), rgb(0xFFC0FF));
}

void tst_readout::newSampleGoesToTheChart()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // The count is taken before the first tick and later checks are relative to it, so the test
    // does not depend on how full the window starts.
    const int16_t before = w.chartPanel().navigator().window().fillCount;
    w.onRefreshTick();
    // A tick without a new sample must not add a point.
    QCOMPARE(w.chartPanel().navigator().window().fillCount, before);
    h.state().readings[0] = 1234;
    h.takeSample(1);
    w.onRefreshTick();
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(before + 1));
    // The sample was used up by the tick before; a second tick that added it again would draw the
    // same reading twice.
    w.onRefreshTick(); // once
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(before + 1));
    // The live slot's first value is reading 0. 1234 has an exact float form, so the conversion
    // loses nothing.
    QCOMPARE(w.chartPanel().navigator().buffers().values[size_t(
                 w.chartPanel().navigator().window().liveSlot)][0],
             1234.0f);
}

void tst_readout::clock()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // Month, day, hour, minute and second all differ, so swapped parts show up. The single digits
    // check the zero padding, and 12 March as 03-12-2001 fixes the month in front.
    h.clock.set(QDateTime(QDate(2001, 3, 12), QTime(14, 5, 9)));
    h.state().modelCode = 8420;
    w.clockPanel().onClockTick();
    QCOMPARE(child<QLabel>(&w, QStringLiteral("modelField"))->text(), QStringLiteral("8420"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("dateField"))->text(), QStringLiteral("03-12-2001"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(), QStringLiteral("14:05:09"));
    // The ruler's readout stays while the ruler is on.
    w.chartPanel().toggleRuler(); // on
    // A marker no clock would write. Had the tick written the time after the one-second advance,
    // the field would read 14:05:10.
    child<QLabel>(&w, QStringLiteral("timeField"))->setText(QStringLiteral("ruler"));
    h.clock.advanceMs(1000);
    h.state().modelCode = 1;
    w.clockPanel().onClockTick();
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(), QStringLiteral("ruler"));
    // The ruler holds back the time but not the model code, which still follows the state.
    QCOMPARE(child<QLabel>(&w, QStringLiteral("modelField"))->text(), QStringLiteral("1"));
}

// The status field and the grey values follow the link through the real
// link thread: waiting, answering, not answering (the meter stopped), and
// answering again once it is back.
void tst_readout::linkStateAndStaleMarks()
{
    Harness h(nullptr, true, true);
    MainWindow& w = h.main();
    auto* status = child<QLabel>(&w, QStringLiteral("linkStatus"));
    auto* measured = child<QLabel>(&w, QStringLiteral("reading0"));
    // Nothing has been opened yet, so the status reads closed and the value is already grey.
    QCOMPARE(status->text(), QStringLiteral("通讯关闭"));
    QCOMPARE(measured->palette().color(QPalette::WindowText), rgb(0x909090));
    // The simulator has to be ready before the open button is clicked, so that the link finds a
    // meter answering within the wait.
    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return status->text() == QStringLiteral("通讯正常"); }, 3000));
    QCOMPARE(measured->palette().color(QPalette::WindowText), rgb(0x000000));
    const LinkCounters& c = h.program->line().linkMonitor().counters();
    // At least four exchanges are done and no request has gone unanswered.
    QVERIFY(c.answers >= 4 && c.requests == c.answers);
    sim->vanish(); // the meter's far end is gone with it
    // Why the port is unavailable, in the words the logger uses for it.
    QVERIFY(waitFor([&] { return status->text() == linkErrorText(LinkError::NoDevice); }, 3000));
    QCOMPARE(measured->palette().color(QPalette::WindowText), rgb(0x909090));
    QVERIFY(!measured->text().isEmpty()); // the last value stays in sight
    QVERIFY(c.lastError != LinkError::None && c.lastErrorTime.isValid());
    // The new simulator is fully built before the assignment destroys the old one, so the two
    // overlap for a moment.
    sim = std::make_unique<Simulator>(); // back on the same link (the old one keeps it)
    QVERIFY(sim->isReady());
    // Nobody clicks the open button again: the link has to recover by itself once the meter is
    // back.
    QVERIFY(waitFor([&] { return status->text() == QStringLiteral("通讯正常"); }, 5000));
    QCOMPARE(measured->palette().color(QPalette::WindowText), rgb(0x000000));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("通讯关闭"));
}

// Another program holds the write lock: the store's state appears beneath the
// link's, with the number of records waiting, and goes once they are stored.
void tst_readout::storeFailureIsShownAndCleared()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    auto* store = child<QLabel>(&w, QStringLiteral("storeStatus"));
    // The store must have its file open before the lock is taken, or the test would meet a failure
    // to open instead of a failure to write.
    QVERIFY(waitFor([&] { return h.program->meter().storeStatus().fileOpen; }, 5000));
    QVERIFY(!store->isVisible());
    auto other = std::make_unique<SqlFile>(h.data.dbPath());
    QVERIFY(other->isOpen());
    // BEGIN IMMEDIATE takes SQLite's write lock at once. A plain BEGIN waits for the first write
    // and would block nobody here.
    other->exec(QStringLiteral("BEGIN IMMEDIATE"));
    h.clock.advanceMs(1000);
    QVERIFY(waitFor([&] { return store->isVisible(); }, 5000));
    // Only the start is compared, because the text goes on with a count that depends on timing.
    QVERIFY2(store->text().startsWith(QStringLiteral("数据库被锁定")), qPrintable(store->text()));
    other->exec(QStringLiteral("ROLLBACK"));
    other.reset();
    QVERIFY(waitFor([&] { return !store->isVisible(); }, 5000));
}

// Publishing's trouble shows beneath the link's state, a failing store before
// it, and it goes once the broker takes the records again.
void tst_readout::publishingTroubleIsShown()
{
    Harness h(std::make_shared<RecordingLink>());
    auto* field = child<QLabel>(&h.main(), QStringLiteral("storeStatus"));
    QVERIFY(!field->isVisible());
    h.program->showPublishStatus(QStringLiteral("MQTT：无法连接服务器"), QStringLiteral("details"));
    // isVisible() is true only if the parents are shown too, so this also needs the harness's
    // window on screen.
    QVERIFY(field->isVisible());
    QCOMPARE(field->text(), QStringLiteral("MQTT：无法连接服务器"));
    // The failing status is made by hand and passed straight to the window, so no real database
    // fault or waiting is needed.
    StoreStatus failing;
    failing.ok = false;
    failing.fault = DbFault::Busy;
    h.main().showStoreStatus(failing);
    QVERIFY(field->text().startsWith(QStringLiteral("数据库被锁定")));
    h.main().showStoreStatus(StoreStatus{});
    // The publishing text returns without being sent again, so the window has to remember it while
    // the store's failure covers it.
    QCOMPARE(field->text(), QStringLiteral("MQTT：无法连接服务器"));
    // An empty text means no trouble, and with the store well again the field disappears.
    h.program->showPublishStatus(QString(), QString());
    QVERIFY(!field->isVisible());
}

// The widgets need the application object QTEST_MAIN creates. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_readout)
#include "tst_readout.moc"
