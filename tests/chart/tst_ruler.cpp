// Zoom buttons, the ruler mode and the cursor that reads the buffers back.
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "Helpers.h"
#include "PictureBox.h"
#include "TestSupport.h"
#include "ssqx.h"

using namespace tr;
using namespace tr::test;

namespace {

// Buffers whose value 0 is the slot number, so the readout names the slot.
void markSlots(ssqx& w)
{
    // Value 2 is the negated slot, so a mix-up of channels shows as well. Times are fractions of a
    // day, one second per slot: slot 180 gets 180 / 86400, which is three minutes.
    for (int s = 0; s < ChartSlots; ++s) {
        w.chart.ChartValue[size_t(s)][0] = float(s);
        w.chart.ChartValue[size_t(s)][2] = float(-s);
        w.chart.ChartTime[size_t(s)] = s / 86400.0;
    }
}

int readSlot(ssqx& w)
{
    // toInt gives 0 for text that is not a whole number, so this readout is only useful with whole
    // values, and a 0 may also mean that the text could not be read.
    return w.D_3W(0)->text().toInt();
}

} // namespace

// The chart is 12000 units wide and the cursor position is the slider's value in those units. A
// slot is 150 / level units wide, and the slot read is ZoomStart plus the position divided by that
// width, rounded half to even. The tests check this rule, then what happens at both ends, where
// the cursor pans the window.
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
};

void tst_ruler::zoomButtons()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    // The slider starts with a step of 50 although the level is 1; the step follows the level only
    // once a zoom button has been used. Back at level 1 it is therefore 150, not 50.
    QCOMPARE(w.hc->singleStep(), 50);
    QCOMPARE(w.hc->pageStep(), 50);
    QTest::mouseClick(w.Command4, Qt::LeftButton); // out to 2
    QVERIFY(w.Command3->isEnabled());
    QCOMPARE(w.hc->singleStep(), 75);
    QTest::mouseClick(w.Command3, Qt::LeftButton); // in from 2
    QCOMPARE(w.win.ZoomLevel, int16_t(1));
    QVERIFY(!w.Command3->isEnabled());
    QVERIFY(w.Command4->isEnabled());
    QCOMPARE(w.hc->singleStep(), 150);
    QCOMPARE(w.hc->pageStep(), 150);
    QTest::mouseClick(w.Command4, Qt::LeftButton);
    QTest::mouseClick(w.Command4, Qt::LeftButton);
    QCOMPARE(w.win.ZoomLevel, int16_t(3));
    QTest::mouseClick(w.Command4, Qt::LeftButton); // out from 3
    QCOMPARE(w.win.ZoomLevel, int16_t(4));
    QVERIFY(!w.Command4->isEnabled());
    // One slot is 150 / 4 = 37.5 units at level 4. The slider holds whole numbers, so its step
    // becomes 38 while XScale keeps the exact 37.5.
    QCOMPARE(w.hc->singleStep(), 38);
    QCOMPARE(w.win.ZoomStart, int16_t(0));
    QCOMPARE(w.win.XScale, 37.5f);
    // The zoom changes only how the buffers are shown.
    QCOMPARE(w.win.FillCount, int16_t(241));
    QCOMPARE(w.win.WindowLen, int16_t(241));
}

void tst_ruler::rulerOnAndOff()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    QCOMPARE(w.pt->overlayLine().color, 0xC0C0FFu); // the design look
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QVERIFY(isSet(w.RulerMode));
    QVERIFY(w.hc->isEnabled());
    // The refresh timer has to rest while the ruler is on, because a tick puts the live colours
    // back, as the end of this test shows.
    QVERIFY(!w.Timer1->isActive());
    QCOMPARE(w.Command5->text(), QStringLiteral("F4 复原"));
    QCOMPARE(w.pt->overlayLine().color, 0xFFFF00u);
    QCOMPARE(w.pt->overlayLine().x1, 1.0);
    QCOMPARE(w.pt->overlayLine().y2, 330.0);
    QCOMPARE(w.pt->overlayLine().width, 2);
    // The first move turns the short mark, 330 high, into a cursor over the full 7500, drawn at
    // the slider's own value.
    w.hc->setValue(3000);
    QCOMPARE(w.pt->overlayLine().color, 0xC000C0u);
    QCOMPARE(w.pt->overlayLine().x1, 3000.0);
    QCOMPARE(w.pt->overlayLine().y2, 7500.0);
    QCOMPARE(backColor(w.D_3W(0)), rgb(0xFFFF00));
    QCOMPARE(backColor(w.Label2(9)), rgb(0xFFFF00));
    QTest::mouseClick(w.Command5, Qt::LeftButton);
    QVERIFY(!isSet(w.RulerMode));
    QVERIFY(!w.hc->isEnabled());
    QVERIFY(w.Timer1->isActive());
    QCOMPARE(w.hc->value(), 0);
    QCOMPARE(w.Command5->text(), QStringLiteral("F4 标尺"));
    QCOMPARE(w.pt->overlayLine().color, 0x00FF00u);
    QCOMPARE(w.pt->overlayLine().x1, 0.0);
    QCOMPARE(w.pt->overlayLine().y2, 330.0);
    // Switching the ruler off restarts the timer but leaves the fields marked, so the tick is
    // called here rather than waited for.
    w.Timer1_Timer(); // the yellow goes within one refresh tick
    QCOMPARE(backColor(w.D_3W(0)), rgb(0xFFC0FF));
    QCOMPARE(backColor(w.Label2(9)), rgb(0x80FF80));
}

void tst_ruler::cursorSlots_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("slot");
    // First and last slot on display at levels 1 to 4. The span times the slot width is 12000 at
    // each level: 80 x 150, 160 x 75, 240 x 50 and 320 x 37.5.
    const int ends[4][2] = {{180, 260}, {120, 280}, {60, 300}, {0, 320}};
    for (int l = 1; l <= 4; ++l) {
        QTest::addRow("level %d at 0", l) << l << 0 << ends[l - 1][0];
        QTest::addRow("level %d at 12000", l) << l << 12000 << ends[l - 1][1];
    }
    // 75 / 150 = 0.5 rounds to 0 and gives slot 180; 225 / 150 = 1.5 rounds to 2 and gives 182.
    // Rounding halves up would turn the first into 181.
    QTest::newRow("75 is half a slot, to even") << 1 << 75 << 180;
    QTest::newRow("225 is 1.5 slots, to even") << 1 << 225 << 182;
    // Half a slot is 18.75 here, which the slider cannot hold. 19 / 37.5 is just over 0.5, so it
    // rounds up to slot 1.
    QTest::newRow("level 4 at 18.75") << 4 << 19 << 1;
}

void tst_ruler::cursorSlots()
{
    QFETCH(int, level);
    QFETCH(int, value);
    QFETCH(int, slot);
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    for (int i = 1; i < level; ++i)
        w.Command4_Click();
    // The buffers are marked before the ruler goes on, so the readout also shows that switching it
    // on in the live window does not reload them.
    markSlots(w);
    w.Command5_Click();
    w.hc->setValue(5000); // so that every value below is a change
    w.hc->setValue(value);
    QCOMPARE(readSlot(w), slot);
    QCOMPARE(w.D_3W(2)->text(), singleText(float(-slot)));
    QCOMPARE(w.Label2(10)->text(), dateTimeText(slot / 86400.0));
    // markSlots leaves value 3 alone, so the field is compared with whatever the buffer holds in
    // that slot.
    QCOMPARE(w.D_3W(3)->text(), singleText(w.chart.ChartValue[size_t(slot)][3]));
}

void tst_ruler::cursorEndsPan()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    auto when = [](int s) { return 46000 + s / 86400.0; };
    auto value = [](int s, int) { return float(s); };
    // The ring is filled before the hand-over so that the main window finds the records when it
    // loads. Each record's value is its own number, which makes the window's position readable
    // from the buffers.
    fillRing(h.data.dbPath(), 1000, 1000, when, value);
    h.program->handOver();
    ssqx& w = h.main();
    w.Command5_Click();
    // 12001 in the live window does not pan; the cursor is drawn there.
    w.hc->setValue(12001);
    QCOMPARE(w.win.PanSteps, int16_t(0));
    QCOMPARE(w.pt->overlayLine().x1, 12001.0);
    QCOMPARE(w.Label2(10)->text(), dateTimeText(w.chart.ChartTime[260]));
    // -1 pans back; the slider stays at the end and reads that edge.
    w.hc->setValue(-1);
    QCOMPARE(w.win.PanSteps, int16_t(1));
    QCOMPARE(w.hc->value(), -1);
    QCOMPARE(readSlot(w), int(w.chart.ChartValue[180][0]));
    // One pan step is 60 records, so the window now ends at 1000 - 60 = 940, and slot 1 holds
    // record 940 - 320 = 620.
    QCOMPARE(int(w.chart.ChartValue[1][0]), 1000 - 60 - 320);
    // The slider reports only changes of its value. It has to leave -1 and come back before the
    // edge can pan a second time.
    w.hc->setValue(5);
    w.hc->setValue(-1);
    QCOMPARE(w.win.PanSteps, int16_t(2));
    w.hc->setValue(5);
    w.hc->setValue(-1);
    QCOMPARE(w.win.PanSteps, int16_t(3));
    // The limit is set by hand here; it blocks only the move, so the cursor is still drawn at -1
    // and the edge slot is still read.
    w.win.PanLimit = True;
    const int16_t steps = w.win.PanSteps;
    w.hc->setValue(5);
    w.hc->setValue(-1); // with the limit set, -1 does not pan
    QCOMPARE(w.win.PanSteps, steps);
    QCOMPARE(w.pt->overlayLine().x1, -1.0);
    QCOMPARE(readSlot(w), int(w.chart.ChartValue[180][0])); // slot ZoomStart
    // 12001 moves forward again.
    w.win.PanLimit = False;
    // The forward end works again once the window is off the live position: the same 12001 that
    // did nothing at step 0 now takes one step off.
    w.hc->setValue(12001);
    QCOMPARE(w.win.PanSteps, int16_t(steps - 1));
}

void tst_ruler::rulerOffAfterAMove()
{
    Harness h(std::make_shared<RecordingLink>());
    ssqx& w = h.main();
    w.Command5_Click();
    // Marked after the ruler goes on; position 6000 is then 6000 / 150 = 40 slots past 180, which
    // reads 220.
    markSlots(w);
    w.hc->setValue(6000);
    QCOMPARE(readSlot(w), 220);
    w.Command5_Click();
    // The cursor jumped to X = 0 first and read slot ZoomStart, then the
    // window returned to the live end.
    QCOMPARE(readSlot(w), 180);
    QCOMPARE(w.hc->value(), 0);
    QCOMPARE(w.pt->overlayLine().color, 0x00FF00u);
    QCOMPARE(w.chart.ChartValue[220][0], 0.0f); // reloaded from the (empty) ring
}

void tst_ruler::rulerOnWhileMovedBack()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    auto when = [](int s) { return 46000 + s / 86400.0; };
    auto value = [](int s, int) { return float(s); };
    fillRing(h.data.dbPath(), 3000, 3000, when, value);
    h.program->handOver();
    ssqx& w = h.main();
    w.PanOlder();
    w.PanOlder();
    // Two steps back of 60 records each put the end at 3000 - 120 = 2880. Switching the ruler on
    // must leave this window in place.
    const int32_t end = w.win.WindowEnd;
    w.Command5_Click();
    QCOMPARE(w.win.WindowEnd, end);
    QCOMPARE(w.win.PanSteps, int16_t(2));
    w.hc->setValue(0);
    w.hc->setValue(150);
    // 150 units are one slot at level 1, so the cursor reads slot 180 + 1 = 181. With the window
    // ending at 2880, that slot holds record 2880 - 320 + 180 = 2740.
    QCOMPARE(readSlot(w), int(w.chart.ChartValue[181][0]));
    QCOMPARE(int(w.chart.ChartValue[181][0]), 3000 - 120 - 320 + 180);
    // Ruler off returns to the live end; the pan state stays as it was.
    w.Command5_Click();
    QCOMPARE(w.win.WindowEnd, 3000);
    QCOMPARE(w.win.PanSteps, int16_t(2));
    QVERIFY(w.Command7->isEnabled());
}

QTEST_MAIN(tst_ruler)
#include "tst_ruler.moc"
