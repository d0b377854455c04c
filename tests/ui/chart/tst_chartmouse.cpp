// The mouse on the chart: a click puts the ruler's cursor, the wheel zooms,
// a drag with the left button pans; driven with real mouse and wheel events.
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include "core/Numbers.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartMouse.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"
#include "ui/main/MainWindow.h"

using namespace tr;
using namespace tr::test;

namespace {

// Buffers whose value 0 is the slot number, so the readout names the slot.
void markSlots(MainWindow& w)
{
    for (int s = 0; s < ChartSlots; ++s) {
        w.chartPanel().navigator().buffers().values[size_t(s)][0] = float(s);
        w.chartPanel().navigator().buffers().times[size_t(s)] = s / 86400.0;
    }
}

ChartView* viewOf(MainWindow& w)
{
    return child<ChartView>(&w, QStringLiteral("chartView"));
}

QSlider* sliderOf(MainWindow& w)
{
    return child<QSlider>(&w, QStringLiteral("rulerSlider"));
}

QString reading0(MainWindow& w)
{
    return child<QLabel>(&w, QStringLiteral("reading%1").arg(0))->text();
}

// The slider value the view's pixel column x stands for: 12008 units across.
int valueAt(ChartView* v, int x)
{
    return int(std::clamp(std::lround(x * 12008.0 / v->width()), 0L, 12000L));
}

void wheel(QWidget* target, int dy)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
}

void mouse(QWidget* target, QEvent::Type type, double x, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    const QPointF at(x, target->height() / 2.0);
    QMouseEvent e(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// A left-button drag from x0 through the given points, released at the last.
void drag(QWidget* target, double x0, const std::vector<double>& through)
{
    mouse(target, QEvent::MouseButtonPress, x0, Qt::LeftButton, Qt::LeftButton);
    for (double x : through)
        mouse(target, QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
    mouse(target, QEvent::MouseButtonRelease, through.empty() ? x0 : through.back(), Qt::LeftButton,
          Qt::NoButton);
}

// The width of one pan step (60 records) on the view at the current zoom.
double stepPx(MainWindow& w)
{
    return 60.0 * double(w.chartPanel().navigator().window().xScale) * viewOf(w)->width() / 12008.0;
}

} // namespace

class tst_chartmouse : public QObject {
    Q_OBJECT
private slots:
    void clickTurnsTheRulerOnAndReads();
    void clickAtTheLeftEdgeReadsTheFirstVisibleRecord();
    void wheelStepsTheZoom();
    void touchpadDeltasAddUpToANotch();
    void dragPansBackAndForward();
    void dragStopsAtTheOldestRecord();
    void tinyMoveIsAClick();
};

void tst_chartmouse::clickTurnsTheRulerOnAndReads()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    markSlots(w);
    ChartView* v = viewOf(w);
    QVERIFY(v->width() > 700);
    QVERIFY(!w.chartPanel().rulerOn());

    const int x1 = v->width() / 4;
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(x1, v->height() / 2));
    QVERIFY(w.chartPanel().rulerOn());
    QCOMPARE(child<QPushButton>(&w, QStringLiteral("rulerButton"))->text(),
             QStringLiteral("F4 复原"));
    QVERIFY(!child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    const int v1 = valueAt(v, x1);
    QVERIFY(v1 > 2500 && v1 < 3500);
    QCOMPARE(sliderOf(w)->value(), v1);
    QCOMPARE(v->overlayLine().x1, double(v1));
    QCOMPARE(v->overlayLine().color, 0xC000C0u);
    // Level 1 shows slots 180.. at 150 units a slot.
    const int slot1 = 180 + int(std::lround(v1 / 150.0));
    QCOMPARE(*cursorSlot(w.chartPanel().navigator().window(), v1), slot1);
    QCOMPARE(reading0(w), singleText(float(slot1)));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(), dateTimeText(slot1 / 86400.0));

    // A second click moves the cursor; the ruler stays on.
    const int x2 = v->width() * 3 / 4;
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, QPoint(x2, 40));
    QVERIFY(w.chartPanel().rulerOn());
    const int v2 = valueAt(v, x2);
    QCOMPARE(sliderOf(w)->value(), v2);
    const int slot2 = 180 + int(std::lround(v2 / 150.0));
    QVERIFY(slot2 > slot1 + 30);
    QCOMPARE(reading0(w), singleText(float(slot2)));

    // Another button is no click.
    QTest::mouseClick(v, Qt::RightButton, Qt::NoModifier, QPoint(x1, 40));
    QCOMPARE(sliderOf(w)->value(), v2);
}

void tst_chartmouse::clickAtTheLeftEdgeReadsTheFirstVisibleRecord()
{
    // The slider stands at 0 already once the ruler is on; the record there
    // is read all the same.
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.chartPanel().zoomOut(); // level 2 starts at slot 120
    markSlots(w);
    QVERIFY(reading0(w) != singleText(120.0f));
    QTest::mouseClick(viewOf(w), Qt::LeftButton, Qt::NoModifier, QPoint(0, 100));
    QVERIFY(w.chartPanel().rulerOn());
    QCOMPARE(sliderOf(w)->value(), 0);
    QCOMPARE(reading0(w), singleText(120.0f));
}

void tst_chartmouse::wheelStepsTheZoom()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    ChartView* v = viewOf(w);
    auto level = [&] { return int(w.chartPanel().navigator().window().zoomLevel); };
    auto* zoomIn = child<QPushButton>(&w, QStringLiteral("zoomInButton"));
    auto* zoomOut = child<QPushButton>(&w, QStringLiteral("zoomOutButton"));

    wheel(v, 120); // away from the user at level 1: nothing closer
    QCOMPARE(level(), 1);
    wheel(v, -120); // towards: out, as F1
    QCOMPARE(level(), 2);
    QVERIFY(zoomIn->isEnabled());
    QCOMPARE(sliderOf(w)->singleStep(), 75);
    wheel(v, -240); // two notches at once
    QCOMPARE(level(), 4);
    QVERIFY(!zoomOut->isEnabled());
    QCOMPARE(sliderOf(w)->singleStep(), 38);
    wheel(v, -120); // stops at 4
    QCOMPARE(level(), 4);
    wheel(v, 120); // in, as F2
    QCOMPARE(level(), 3);
    QVERIFY(zoomOut->isEnabled());
    wheel(v, 120);
    wheel(v, 120);
    QCOMPARE(level(), 1);
    QVERIFY(!zoomIn->isEnabled());
    QCOMPARE(sliderOf(w)->singleStep(), 150);
    wheel(v, 120); // stops at 1
    QCOMPARE(level(), 1);
    // The notch spent at the end does not carry over.
    wheel(v, -120);
    QCOMPARE(level(), 2);
}

void tst_chartmouse::touchpadDeltasAddUpToANotch()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    ChartView* v = viewOf(w);
    auto level = [&] { return int(w.chartPanel().navigator().window().zoomLevel); };
    for (int i = 0; i < 2; ++i) {
        wheel(v, -40);
        QCOMPARE(level(), 1);
    }
    wheel(v, -40);
    QCOMPARE(level(), 2); // 3 x 40 = one notch
    wheel(v, -100);
    QCOMPARE(level(), 2);
    wheel(v, -20);
    QCOMPARE(level(), 3);
    // A turn back drops what was left the other way.
    wheel(v, -100);
    wheel(v, 60);
    wheel(v, 60);
    QCOMPARE(level(), 2);
}

void tst_chartmouse::dragPansBackAndForward()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // An hour of history, one record a second.
    fillRing(
        h.data.dbPath(), 3600, 3600, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    ChartView* v = viewOf(w);
    // At level 4 a step of 60 records is about 150 pixels.
    for (int i = 0; i < 3; ++i)
        w.chartPanel().zoomOut();
    const double step = stepPx(w);
    QVERIFY(step > 100 && step < 200);
    const ChartWindow& win = w.chartPanel().navigator().window();

    // To the right by two steps and a bit: two steps back in time.
    mouse(v, QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    mouse(v, QEvent::MouseMove, 110, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(v->cursor().shape(), Qt::ClosedHandCursor);
    QCOMPARE(win.panSteps, 0);
    mouse(v, QEvent::MouseMove, 100 + step + 5, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(win.panSteps, 1);
    mouse(v, QEvent::MouseMove, 100 + 2 * step + 5, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(win.panSteps, 2);
    mouse(v, QEvent::MouseButtonRelease, 100 + 2 * step + 5, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(win.panSteps, 2);
    QCOMPARE(win.backRecords, 120);
    QCOMPARE(win.windowEnd, 3600 - 120);
    QVERIFY(v->cursor().shape() != Qt::ClosedHandCursor);
    QVERIFY(!w.chartPanel().rulerOn()); // a drag is no click
    QVERIFY(child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    QVERIFY(!child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());

    // Shorter than a step: nothing, either way.
    drag(v, 300, {310, 300 + step - 3});
    QCOMPARE(win.panSteps, 2);
    drag(v, 600, {590, 600 - step + 3});
    QCOMPARE(win.panSteps, 2);
    QVERIFY(!w.chartPanel().rulerOn());

    // To the left by one step, then back and on by two in the same drag.
    drag(v, 600, {600 - step - 2});
    QCOMPARE(win.panSteps, 1);
    drag(v, 600, {600 + step + 2, 600 - step - 2});
    QCOMPARE(win.panSteps, 0);
    // At the live end again: the refresh runs, F6 is off.
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    QVERIFY(child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    QCOMPARE(win.windowEnd, 3600);
    // Further left there is nothing newer.
    drag(v, 600, {600 - 2 * step - 2});
    QCOMPARE(win.panSteps, 0);
}

void tst_chartmouse::dragStopsAtTheOldestRecord()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // 420 records: two steps back reach the oldest (a moved-back window
    // holds 321), the third is refused.
    fillRing(
        h.data.dbPath(), 420, 420, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    for (int i = 0; i < 3; ++i)
        w.chartPanel().zoomOut();
    const double step = stepPx(w);
    const ChartWindow& win = w.chartPanel().navigator().window();
    drag(viewOf(w), 50, {50 + step + 1, 50 + 2 * step + 1, 50 + 3 * step + 1});
    QVERIFY(win.panLimit);
    QCOMPARE(win.panSteps, 2);
    QCOMPARE(win.backRecords, 420 - 321);
    // The step the window could not take is spent: one step to the left
    // comes one step forward.
    drag(viewOf(w), 50 + 3 * step + 1, {50 + 2 * step});
    QCOMPARE(win.panSteps, 1);
}

void tst_chartmouse::tinyMoveIsAClick()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    fillRing(
        h.data.dbPath(), 3600, 3600, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    ChartView* v = viewOf(w);
    drag(v, 400, {401, 402});
    QVERIFY(w.chartPanel().rulerOn());
    QCOMPARE(w.chartPanel().navigator().window().panSteps, 0);
    QVERIFY(v->cursor().shape() != Qt::ClosedHandCursor);
    const int value = valueAt(v, 402);
    QCOMPARE(sliderOf(w)->value(), value);
    const auto slot = cursorSlot(w.chartPanel().navigator().window(), value);
    QVERIFY(slot);
    QCOMPARE(reading0(w),
             singleText(w.chartPanel().navigator().buffers().values[size_t(*slot)][0]));
    // The record there is one of the stored hour, not an empty slot.
    QVERIFY(w.chartPanel().navigator().buffers().values[size_t(*slot)][0] > 3000);
}

QTEST_MAIN(tst_chartmouse)
#include "tst_chartmouse.moc"
