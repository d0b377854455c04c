// Zoom buttons, the ruler mode and the cursor that reads the buffers back.
#include <QtTest>

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include "core/Numbers.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartOutput.h"
#include "ui/chart/ChartPage.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"
#include "ui/common/Look.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"
#include "ui/readout/ReadingPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

// Buffers whose value 0 is the slot number, so the readout names the slot.
void markSlots(MainWindow& w)
{
    // The marks last until the buffers are next loaded from the ring. Turning the ruler on keeps
    // them, so cursorSlots may mark first; turning it off reloads the window and wipes them, as
    // rulerOffAfterAMove checks.
    for (int s = 0; s < ChartSlots; ++s) {
        w.chartPanel().navigator().buffers().values[size_t(s)][0] = float(s);
        // Value 2 is the negated slot, so a label fed from the wrong value column shows the wrong
        // sign.
        w.chartPanel().navigator().buffers().values[size_t(s)][2] = float(-s);
        // One second per slot as a fraction of a day: slot 180 stands for 180 / 86400, three
        // minutes past midnight.
        w.chartPanel().navigator().buffers().times[size_t(s)] = s / 86400.0;
    }
}

// Reads the WindowText role, the one a QLabel draws its text with, so a test can tell grey live
// values from black read-back ones.
QColor textColour(MainWindow& w, const QString& name)
{
    return child<QLabel>(&w, name)->palette().color(QPalette::WindowText);
}

// Gives the record's own number only where value 0 was set to it, by markSlots or by the ring
// filler. toInt() yields 0 for text that is not a plain integer, so a result of 0 alone does not
// prove that slot 0 was read.
int readSlot(MainWindow& w)
{
    return child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text().toInt();
}

} // namespace

// Every test builds its own Harness, so no zoom, pan or ruler state passes from one to the next.
// Tests that need stored records pass false, fill the ring and only then call handOver(), before
// they take the main window. Qt Test runs a _data function ahead of the test it is named after.
class tst_ruler : public QObject {
    Q_OBJECT
private slots:
    void zoomButtons();
    void rulerOnAndOff();
    void cursorSlots_data();
    void cursorSlots();
    void cursorEndsPan();
    void rulerOffAfterAMove();
    void rulerOnWhileMovedBack();
    void goToTime_data();
    void goToTime();
    void goToTimeThroughTheDialog();
    void printedPageReadsOnItsOwn();
    void outputMenuOffersItsChoices();
};

// Walks the levels 1, 2, 1, 2, 3, 4 through the buttons and checks that each end disables its own
// button and that the slider step follows the width of a slot.
void tst_ruler::zoomButtons()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // The slider starts with a step of 50 although the level is 1. The step is tied to the scale
    // only from the first zoom on, which is why coming back to level 1 below gives 150 and not 50.
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(), 50);
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->pageStep(), 50);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")),
                      Qt::LeftButton); // out to 2
    QVERIFY(child<QPushButton>(&w, QStringLiteral("zoomInButton"))->isEnabled());
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(), 75);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomInButton")),
                      Qt::LeftButton); // in from 2
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(1));
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("zoomInButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->isEnabled());
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(), 150);
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->pageStep(), 150);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")), Qt::LeftButton);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(3));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("zoomOutButton")),
                      Qt::LeftButton); // out from 3
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(4));
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->isEnabled());
    // A slot is 37.5 units wide here and the slider takes whole steps, hence 38. Eight steps make
    // 304 units where eight slots are 300.
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->singleStep(), 38);
    // Level 4 shows everything from slot 0: 12000 / 37.5 = 320, so the right end is slot 320.
    QCOMPARE(w.chartPanel().navigator().window().zoomStart, int16_t(0));
    QCOMPARE(w.chartPanel().navigator().window().xScale, 37.5f);
    // The zoom changes only how the buffers are shown.
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(241));
    // 241 is the length of the window at the live end; a moved-back window holds 321.
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(241));
}

// Follows the overlay line through its four looks: the design colour, yellow when the ruler goes
// on, purple once the cursor has moved, and green when the ruler is off again. The label colours
// are checked along with it.
void tst_ruler::rulerOnAndOff()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().color,
             0xC0C0FFu); // the design look
    // The link is closed: the live values are grey, the read-back is not.
    const QString reading0 = QStringLiteral("reading0");
    QCOMPARE(textColour(w, reading0), rgb(0x909090));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("rulerButton")), Qt::LeftButton);
    QVERIFY(w.chartPanel().rulerOn());
    QVERIFY(child<QSlider>(&w, QStringLiteral("rulerSlider"))->isEnabled());
    QVERIFY(!child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    QCOMPARE(child<QPushButton>(&w, QStringLiteral("rulerButton"))->text(),
             QStringLiteral("F4 复原"));
    // The ruler is on but the cursor has not moved yet, so the line is still a short yellow mark
    // at x 1 ending at 330. The first change of the slider turns it into the cursor: x1 takes the
    // slider value and y2 becomes 7500.
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().color, 0xFFFF00u);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().x1, 1.0);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().y2, 330.0);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().width, 2);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(3000);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().color, 0xC000C0u);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().x1, 3000.0);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().y2, 7500.0);
    // The yellow background marks fields that show a stored record instead of live values.
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))), rgb(0xFFFF00));
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("dateField"))), rgb(0xFFFF00));
    QCOMPARE(textColour(w, reading0), rgb(0x000000));
    // The link answering and going again changes nothing under the ruler.
    w.readingPanel().setStale(false);
    w.readingPanel().setStale(true);
    QCOMPARE(textColour(w, reading0), rgb(0x000000));
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("rulerButton")), Qt::LeftButton);
    QVERIFY(!w.chartPanel().rulerOn());
    QVERIFY(!child<QSlider>(&w, QStringLiteral("rulerSlider"))->isEnabled());
    QVERIFY(child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    // Leaving the ruler puts the slider back to 0, so the next use starts from the left edge.
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->value(), 0);
    QCOMPARE(child<QPushButton>(&w, QStringLiteral("rulerButton"))->text(),
             QStringLiteral("F4 标尺"));
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().color, 0x00FF00u);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().x1, 0.0);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().y2, 330.0);
    // The tick is called directly, so the check does not have to wait for refreshTimer.
    w.onRefreshTick(); // the yellow goes within one refresh tick
    // Each field gets its own background back, not a common one.
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("reading%1").arg(0))), rgb(0xFFC0FF));
    QCOMPARE(backColor(child<QLabel>(&w, QStringLiteral("dateField"))), rgb(0x80FF80));
    QCOMPARE(textColour(w, reading0), rgb(0x909090)); // live values again
}

void tst_ruler::cursorSlots_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("slot");
    // First and last visible slot for the levels 1 to 4. The last is the first plus 12000 divided
    // by the slot width: 180 + 12000 / 150 = 260, 120 + 12000 / 75 = 280, 60 + 12000 / 50 = 300
    // and 12000 / 37.5 = 320.
    const int ends[4][2] = {{180, 260}, {120, 280}, {60, 300}, {0, 320}};
    for (int l = 1; l <= 4; ++l) {
        QTest::addRow("level %d at 0", l) << l << 0 << ends[l - 1][0];
        QTest::addRow("level %d at 12000", l) << l << 12000 << ends[l - 1][1];
    }
    // 75 / 150 = 0.5 goes to the even 0, so slot 180 is read; rounding halves up would give 181.
    QTest::newRow("75 is half a slot, to even") << 1 << 75 << 180;
    // 225 / 150 = 1.5 goes to the even 2, so slot 182 is read; cutting off the fraction would give
    // 181.
    QTest::newRow("225 is 1.5 slots, to even") << 1 << 225 << 182;
    // Half a slot is 18.75 units at this level, so 19 is the first whole value past it: 19 / 37.5
    // = 0.507 rounds to slot 1, while 18 would still read slot 0.
    QTest::newRow("level 4 at 18.75") << 4 << 19 << 1;
}

// Sets the level, marks the buffers, turns the ruler on and moves the slider, then checks that all
// the labels show the same slot. The detour over 5000 matters for the rows at 0: QSlider::setValue
// signals nothing when the value stays the same.
void tst_ruler::cursorSlots()
{
    QFETCH(int, level);
    QFETCH(int, value);
    QFETCH(int, slot);
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // Counts from 1 because the chart opens at level 1; level 4 takes three zoom steps.
    for (int i = 1; i < level; ++i)
        w.chartPanel().zoomOut();
    markSlots(w);
    w.chartPanel().toggleRuler();
    child<QSlider>(&w, QStringLiteral("rulerSlider"))
        ->setValue(5000); // so that every value below is a change
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(value);
    QCOMPARE(readSlot(w), slot);
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(2))->text(),
             singleText(float(-slot)));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(), dateTimeText(slot / 86400.0));
    // markSlots leaves value 3 alone, so the expected text comes from the buffer itself.
    QCOMPARE(child<QLabel>(&w, QStringLiteral("reading%1").arg(3))->text(),
             singleText(w.chartPanel().navigator().buffers().values[size_t(slot)][3]));
}

// The slider reaches one unit past both ends of the chart, and those two values pan: -1 goes to
// older records, 12001 to newer ones. The test goes from the live end back to the oldest record
// and then one step forward.
void tst_ruler::cursorEndsPan()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    auto when = [](int s) { return 46000 + s / 86400.0; };
    auto value = [](int s, int) { return float(s); };
    // The newest record is in slot 1000 and value 0 of each record is its slot, so the expected
    // readings can be worked out from the window end.
    fillRing(h.data.dbPath(), 1000, 1000, when, value);
    h.program->handOver();
    MainWindow& w = h.main();
    w.chartPanel().toggleRuler();
    // 12001 in the live window does not pan; the cursor is drawn there.
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(12001);
    // Nothing is newer than the live end, so the window stays and the cursor simply reads the
    // right edge: 12001 / 150 rounds to 80, which is slot 260.
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(0));
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().x1, 12001.0);
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(),
             dateTimeText(w.chartPanel().navigator().buffers().times[260]));
    // -1 pans back; the slider stays at the end and reads that edge.
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(-1);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(1));
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->value(), -1);
    // -1 / 150 rounds to 0, so the cursor reads slot 180, the first visible one at level 1.
    QCOMPARE(readSlot(w), int(w.chartPanel().navigator().buffers().values[180][0]));
    // One step moves the window end back by 60 records to 940. Buffer slot 1 holds the record 320
    // before the end, which is 620.
    QCOMPARE(int(w.chartPanel().navigator().buffers().values[1][0]), 1000 - 60 - 320);
    // The slider still stands at -1, and setting the same value again would signal nothing. It has
    // to leave the edge before -1 can pan once more.
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(5);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(-1);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(2));
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(5);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(-1);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(3));
    // On to the oldest record, where the limit is set.
    for (int i = 0; i < 20 && !w.chartPanel().navigator().window().panLimit; ++i) {
        // The bound of 20 rounds only keeps a missing limit from looping forever. With 1000
        // records and 321 in a moved-back window, 679 lie further back, about twelve steps of 60.
        child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(5);
        child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(-1);
    }
    QVERIFY(w.chartPanel().navigator().window().panLimit);
    QCOMPARE(readSlot(w), int(w.chartPanel().navigator().buffers().values[180][0]));
    // Both are kept so that the next -1 can be shown to change neither the step count nor the
    // window end.
    const int16_t steps = w.chartPanel().navigator().window().panSteps;
    const int32_t end = w.chartPanel().navigator().window().windowEnd;
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(5);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))
        ->setValue(-1); // with the limit set, -1 does not pan
    QCOMPARE(w.chartPanel().navigator().window().panSteps, steps);
    QCOMPARE(w.chartPanel().navigator().window().windowEnd, end);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().x1, -1.0);
    QCOMPARE(readSlot(w),
             int(w.chartPanel().navigator().buffers().values[180][0])); // slot ZoomStart
    // 12001 moves forward again.
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(12001);
    // A step forward clears the limit, so panning back is possible again from here.
    QVERIFY(!w.chartPanel().navigator().window().panLimit);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(steps - 1));
}

// Shows the order in which leaving the ruler works: first the cursor goes to 0 and reads, then the
// buffers are reloaded. The ring is empty, so a reload that came first would leave 0 in the label
// instead of the mark 180.
void tst_ruler::rulerOffAfterAMove()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.chartPanel().toggleRuler();
    markSlots(w);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(6000);
    // 6000 / 150 = 40 slots from the left edge at 180.
    QCOMPARE(readSlot(w), 220);
    w.chartPanel().toggleRuler();
    // The cursor jumped to X = 0 first and read slot ZoomStart, then the
    // window returned to the live end.
    QCOMPARE(readSlot(w), 180);
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->value(), 0);
    QCOMPARE(child<ChartView>(&w, QStringLiteral("chartView"))->overlayLine().color, 0x00FF00u);
    QCOMPARE(w.chartPanel().navigator().buffers().values[220][0],
             0.0f); // reloaded from the (empty) ring
}

// Turning the ruler on must keep a window that was moved back, while turning it off must return to
// the live end and clear the pan steps with it.
void tst_ruler::rulerOnWhileMovedBack()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    auto when = [](int s) { return 46000 + s / 86400.0; };
    auto value = [](int s, int) { return float(s); };
    fillRing(h.data.dbPath(), 3000, 3000, when, value);
    h.program->handOver();
    MainWindow& w = h.main();
    w.chartPanel().panOlder();
    w.chartPanel().panOlder();
    const int32_t end = w.chartPanel().navigator().window().windowEnd;
    w.chartPanel().toggleRuler();
    QCOMPARE(w.chartPanel().navigator().window().windowEnd, end);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(2));
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(0);
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(150);
    // 150 units are one slot at level 1, so the cursor is on slot 181.
    QCOMPARE(readSlot(w), int(w.chartPanel().navigator().buffers().values[181][0]));
    // Two steps put the window end at 2880 and slot 1 at 2880 - 320 = 2560. Slot 181 is 180
    // records later, 2740.
    QCOMPARE(int(w.chartPanel().navigator().buffers().values[181][0]), 3000 - 120 - 320 + 180);
    // Ruler off returns to the live end, not moved back any more: F6 has
    // nothing to go forward to, so it cannot load a moved-back window that
    // the next live sample would replace.
    w.chartPanel().toggleRuler();
    QCOMPARE(w.chartPanel().navigator().window().windowEnd, 3000);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, 0);
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(241));
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    QVERIFY(child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    // F6 has to arrive at this window.
    w.activateWindow();
    pressKey(&w, Qt::Key_F6);
    // A moved-back window would have 321 records here, so 241 shows that F6 loaded nothing.
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(241));
    QCOMPARE(w.chartPanel().navigator().window().panSteps, 0);
}

// A full ring wrapped at slot 5000, one record a second, with a ten-minute
// gap after the record in slot 3000; value 0 of each record is its slot.
double gapRingTime(int s)
{
    // RingSlots is added before the remainder because C++ keeps the sign of a negative one. Slot
    // 5000 gets age 0, slot 4999 age 1, and slot 5001, just past the newest, the highest age,
    // which makes it the oldest.
    const int age = (5000 - s + RingSlots) % RingSlots; // 0 for the newest
    // Slot 3000 has age 2000 and gets the gap, slot 3001 has age 1999 and does not, so 601 seconds
    // lie between the two.
    const double gap = age >= 2000 ? 600 : 0;           // slots 3000 and older
    // The newest record falls on day 46000 at second 80000, which is 22:13:20.
    return 46000 + (80000 - age - gap) / 86400.0;
}

// The rows share one rule: the cursor reads the first record that is not older than the target. A
// target before all records therefore ends on the oldest, slot 5001.
void tst_ruler::goToTime_data()
{
    QTest::addColumn<int>("zoomOuts");
    QTest::addColumn<double>("target"); // day count + fraction
    QTest::addColumn<int>("slot");      // the record the cursor must read
    QTest::newRow("oldest record") << 0 << gapRingTime(5001) << 5001;
    QTest::newRow("before the oldest") << 0 << gapRingTime(5001) - 0.5 << 5001;
    QTest::newRow("newest record") << 0 << gapRingTime(5000) << 5000;
    QTest::newRow("30 s back, live window") << 0 << gapRingTime(4970) << 4970;
    // 60 seconds after slot 3000 is still inside the gap of 601 seconds, so the next record, slot
    // 3001, is the answer.
    QTest::newRow("in the gap: the record after it")
        << 0 << gapRingTime(3000) + 60 / 86400.0 << 3001;
    // Slot 65499 is older than slot 100 although its number is higher, so a search that compared
    // slot numbers instead of times would fail here.
    QTest::newRow("across the wrap") << 2 << gapRingTime(65499) << 65499;
    QTest::newRow("at zoom level 4") << 3 << gapRingTime(100) << 100;
}

void tst_ruler::goToTime()
{
    QFETCH(int, zoomOuts);
    QFETCH(double, target);
    QFETCH(int, slot);
    Harness h(std::make_shared<RecordingLink>(), false);
    // Value 0 is the ring slot, so the readout names the record that was found, whichever buffer
    // slot it was loaded into.
    fillRing(h.data.dbPath(), RingSlots, 5000, gapRingTime, [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    for (int i = 0; i < zoomOuts; ++i)
        w.chartPanel().zoomOut();
    // The whole part is the day and the fraction becomes seconds. These are rounded because a
    // fraction such as 79970 / 86400 is not exact in a double; cutting it off could lose a second
    // and with it hit the record before.
    const double day = std::floor(target);
    const QDateTime t = QDateTime(dateFromDayCount(day), QTime(0, 0))
                            .addSecs(qint64(std::llround((target - day) * 86400)));
    // Succeeds for the target before the oldest record too; the time is moved to the nearest end
    // instead of being refused.
    QVERIFY(w.chartPanel().goToTime(t));
    QVERIFY(w.chartPanel().rulerOn());
    QCOMPARE(readSlot(w), slot);
    // The expected time is that of the record, not of the target, which differs in the rows for
    // the gap and for the time before the oldest record.
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(),
             dateTimeText(std::round((gapRingTime(slot) - std::floor(gapRingTime(slot))) * 86400) /
                          86400));
    // The window stays while the ruler is on and no refresh comes.
    QVERIFY(!child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
}

void tst_ruler::goToTimeThroughTheDialog()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    fillRing(h.data.dbPath(), RingSlots, 5000, gapRingTime, [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    w.activateWindow();
    QVERIFY(child<QPushButton>(&w, QStringLiteral("selectButton"))->isEnabled());
    bool shown = false;
    // The dialog is modal and pressKey() returns only after it has closed, so the work inside it
    // is queued beforehand and runs in the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(d);
        auto* edit = child<QDateTimeEdit>(d, QStringLiteral("timeEdit"));
        QVERIFY(edit);
        // A QVERIFY that fails in the lambda leaves only the lambda. The flag lets the test itself
        // see that the dialog was really reached.
        shown = true;
        // Bounded by the oldest and newest records.
        QCOMPARE(edit->maximumDateTime(), edit->dateTime());
        // The oldest record is in slot 5001 and there is one record a second, so 3600 seconds
        // later is slot 8601. The gap lies elsewhere in the ring and does not shift the count.
        edit->setDateTime(edit->minimumDateTime().addSecs(3600));
        d->accept();
    });
    pressKey(&w, Qt::Key_F5);
    QVERIFY(shown);
    QCOMPARE(readSlot(w), 5001 + 3600);
}

// The page carries the title, the time range, the zoom level and the full
// scale, and the chart; checked on the PNG and on the PDF rendered back.
void tst_ruler::printedPageReadsOnItsOwn()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    fillRing(h.data.dbPath(), RingSlots, 5000, gapRingTime, [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    w.chartPanel().zoomOut();
    w.chartPanel().panOlder();
    const ChartPage page = chartPage(w.chartPanel());
    QCOMPARE(page.zoomLevel, 2);
    QCOMPARE(page.yFullScale, 6000);
    // At level 2 a moved-back window shows its slots 121..280 across the chart.
    const auto& b = w.chartPanel().navigator().buffers();
    // The buffers keep the day and the fraction of the day apart. The fraction is rounded to whole
    // seconds so that it compares equal to the times on the page.
    auto timeOf = [&](int slot) {
        return QDateTime(dateFromDayCount(b.dates[size_t(slot)]), QTime(0, 0))
            .addSecs(qint64(std::llround(b.times[size_t(slot)] * 86400)));
    };
    QCOMPARE(page.from, timeOf(121));
    QCOMPARE(page.to, timeOf(280));
    QVERIFY(page.chart.width() > 800 && page.chart.height() > 500);

    QTemporaryDir dir;
    // Gives the share of pixels, from 0 to 1, that have the chart's background colour. The margins
    // on each channel let blended or compressed pixels count as well.
    auto chartShare = [](const QImage& img) {
        qint64 green = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y); // the chart's #C0FFC0, give or take compression
                green += std::abs(qRed(c) - 0xC0) < 12 && qGreen(c) > 0xF0 &&
                         std::abs(qBlue(c) - 0xC0) < 12;
            }
        return double(green) / double(img.width() * img.height());
    };
    const QString png = dir.filePath(QStringLiteral("chart.png"));
    QVERIFY(saveChartPng(page, png));
    const QImage image(png);
    QVERIFY(chartShare(image) > 0.3); // the chart's background fills most of the page

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    QVERIFY(saveChartPdf(page, pdf));
    QProcess text;
    // The dash sends the text to standard output, where it is read below. The tool must be
    // installed: waitForFinished() returns false when the process could not start.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(20000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    // The extracted text is printed on failure, to show what the page did contain.
    QVERIFY2(words.contains(QStringLiteral("系列交流电压电流表")), qPrintable(words));
    QVERIFY(words.contains(page.from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    QVERIFY(words.contains(page.to.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    QVERIFY(words.contains(QStringLiteral("缩放级别：2")));
    QVERIFY(words.contains(QStringLiteral("Y 满量程：6000")));
    QProcess raster;
    // Draws the PDF at 40 dots per inch into files that begin with "page"; the tool adds the page
    // number, which gives page-1.png for a short document.
    raster.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"), pdf,
                  dir.filePath(QStringLiteral("page"))});
    QVERIFY(raster.waitForFinished(20000));
    const QImage rendered(dir.filePath(QStringLiteral("page-1.png")));
    QVERIFY(!rendered.isNull());
    // A tenth of the page is enough to tell a drawn chart from a page that carries only its text.
    QVERIFY(chartShare(rendered.convertToFormat(QImage::Format_RGB32)) > 0.1);
}

void tst_ruler::outputMenuOffersItsChoices()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.activateWindow();
    QVERIFY(child<QPushButton>(&w, QStringLiteral("printButton"))->isEnabled());
    QStringList offered;
    // An open menu holds pressKey() until it closes, so the entries are collected by a timer that
    // fires while the menu is up. If no menu appears, the list stays empty and the comparison at
    // the end fails.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator())
                    offered << a->text();
            // Closing the menu lets pressKey() return, and no entry is triggered.
            menu->close();
        }
    });
    pressKey(&w, Qt::Key_F3);
    // The order counts as well as the texts. The extra parentheses keep the commas in the list
    // from splitting the macro's arguments.
    QCOMPARE(offered, (QStringList{"打印…", "打印预览…", "保存为 PDF…", "保存为 PNG…",
                                   "导出当前曲线的记录…", "导出时间段的记录…"}));
}

// The class is defined in a .cpp file, so its moc output is included at the end, where the full
// definition is already known.
QTEST_MAIN(tst_ruler)
#include "tst_ruler.moc"
