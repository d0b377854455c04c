// The chart window against a prefilled ring: the live window, live samples
// and reloads, panning and its limit, and the drawing of grid and curves.
#include <QtTest>

#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "chart/ChartDrawing.h"
#include "chart/ChartLabels.h"
#include "core/Numbers.h"
#include "samplefile/SampleWriter.h"
#include "store/SampleLogger.h"
#include "store/StoreThread.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

const double Day0 = 46000; // 2025-12-09

// A ring whose newest record is in slot last, one record per second back
// from noon; value 0 of each record is its slot number, value k adds k.
void prefill(Harness& h, int count, int32_t last)
{
    auto when = [&](int s) {
        const int age = (last - s + RingSlots) % RingSlots;
        return Day0 + (43200 - age) / 86400.0;
    };
    auto value = [](int s, int k) { return float(s + k); };
    fillRing(h.data.dbPath(), count, last, when, value);
}

// Stores the next record and announces it as the logger and the store do,
// taken from the readings as they stand.
void logNext(Harness& h, SampleWriter& db, int slot, float value)
{
    PendingRecord r;
    r.date = Day0;
    r.time = 0.6;
    r.month = 12;
    r.values[0] = value;
    db.storeAt(slot, r);
    h.takeSample(slot);
}

// Collects the paint events that reach the widgets it watches.
class PaintRecorder : public QObject {
public:
    QRegion region;     // painted on the view
    QStringList labels; // labels painted, by text
    QObject* view = nullptr;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            if (o == view)
                region += static_cast<QPaintEvent*>(e)->region();
            else if (auto* l = qobject_cast<QLabel*>(o))
                labels << l->text();
        }
        return false;
    }
};

// The time of the record age records older than the newest of a ring that
// prefill wrote.
QDateTime timeAged(int age)
{
    return QDateTime(dateFromDayCount(Day0), QTime(0, 0)).addSecs(43200 - age);
}

int slotValue(const MainWindow& w, int slot)
{
    return int(w.chartPanel().navigator().buffers().values[size_t(slot)][0]);
}

} // namespace

class tst_chart : public QObject {
    Q_OBJECT
private slots:
    void liveWindow();
    void firstDrawingShowsWithTheWindow();
    void liveSamplesReloadAtTheThreshold_data();
    void liveSamplesReloadAtTheThreshold();
    void reloadAlsoWhenTheCountHasPassed();
    void liveStepsDrawTheSameAsAWholeRedraw();
    void aLiveStepRepaintsItsStepOnly_data();
    void aLiveStepRepaintsItsStepOnly();
    void movingBackAndForward();
    void panningReachesTheOldestRecord_data();
    void panningReachesTheOldestRecord();
    void panningToTheEndOfAFreshRing_data();
    void panningToTheEndOfAFreshRing();
    void askingForATimeKeepsTheWindow_data();
    void askingForATimeKeepsTheWindow();
    void panStepsHaveNoLimit();
    void panningAfterF5MovesOneStep();
    void zoomingOutAtTheOldestShowsRecords();
    void thePictureLeavesOutTheScaleEditor();
    void shortDatabase();
    void gapsAcrossMidnight();
    void liveSamplesWhileTheStoreCannotWrite();
    void everyRecordIsDrawnAsALockBegins();
    void samplesReachTheChartOnlyWhileLogging();
    void sampleTakenWhileHeldFollowsOnReturn();
    void grid();
    void shadesCoverWhatOneFillCovers_data();
    void shadesCoverWhatOneFillCovers();
    void curves();
    void labels();
    void yScaleEditor_data();
    void yScaleEditor();
    void zoomGeometry();
};

void tst_chart::liveWindow()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(w.chartPanel().navigator().window().ringPos, 5000);
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(241));
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(241));
    QCOMPARE(slotValue(w, 1), 4760);
    QCOMPARE(slotValue(w, 241), 5000);
    QCOMPARE(w.chartPanel().navigator().buffers().values[241][10], 5010.0f);
    QCOMPARE(slotValue(w, 0), 0);
    QCOMPARE(slotValue(w, 242), 0);
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[1],
             int16_t(1)); // slot 0 stands before slot 1
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[2], int16_t(0));
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[242],
             int16_t(0)); // slot 242 is past the loaded window
    // The first load happens before the zoom is applied: labels show slot 1.
    QCOMPARE(child<QLabel>(&w, QStringLiteral("timeField"))->text(),
             dateTimeText(w.chartPanel().navigator().buffers().times[1]));
}

void tst_chart::firstDrawingShowsWithTheWindow()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    // No timer has ticked: what the load drew is on screen. Value 9 of a
    // record is its slot + 9, far above the scale; value 0 (slot 4940..5000)
    // too; so look for the grid's dots and the line at X = 9000 instead.
    const QImage img = child<ChartView>(&w, QStringLiteral("chartView"))->grab().toImage();
    const int x9000 = int(std::lround(9000 * img.width() / ChartW));
    int blue = 0;
    for (int y = 0; y < img.height(); ++y)
        blue += img.pixelColor(x9000, y) == QColor(0x00, 0x00, 0xC0);
    QVERIFY2(blue > img.height() / 4, qPrintable(QString::number(blue)));
    QCOMPARE(img.pixelColor(img.width() / 2 + 3, img.height() / 2 + 5), QColor(0xC0, 0xFF, 0xC0));
}

void tst_chart::liveSamplesReloadAtTheThreshold_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level 1") << 1;
    QTest::newRow("level 4") << 4;
}

void tst_chart::liveSamplesReloadAtTheThreshold()
{
    QFETCH(int, level);
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    for (int i = 1; i < level; ++i)
        w.chartPanel().zoomOut();
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(level));
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    const int n = 20 * level;
    for (int i = 1; i < n; ++i) {
        h.state().readings[0] = 7000.0f + i;
        logNext(h, db, 5000 + i, 9000.0f + i);
        QCOMPARE(w.chartPanel().navigator().window().liveSlot, int16_t(241 + i));
        QCOMPARE(slotValue(w, 241 + i), 7000 + i);
        w.onRefreshTick(); // appends nothing more
        QCOMPARE(w.chartPanel().navigator().window().liveSlot, int16_t(241 + i));
    }
    QCOMPARE(slotValue(w, 1), 4760); // no reload yet
    h.state().readings[0] = 7000.0f + n;
    logNext(h, db, 5000 + n, 9000.0f + n);
    w.onRefreshTick();
    // The n-th sample reloads the 241 newest records and replaces the newest.
    QCOMPARE(w.chartPanel().navigator().window().ringPos, 5000 + n);
    QCOMPARE(w.chartPanel().navigator().window().liveSlot, int16_t(241));
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(241));
    QCOMPARE(slotValue(w, 1), 4760 + n);
    QCOMPARE(slotValue(w, 240), 4999 + n < 5001 ? 4999 + n : 9000 + n - 1);
    QCOMPARE(slotValue(w, 241), 7000 + n);
    QCOMPARE(slotValue(w, 242), 0);
}

void tst_chart::reloadAlsoWhenTheCountHasPassed()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    for (int i = 1; i < 4; ++i)
        w.chartPanel().zoomOut();
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    for (int i = 1; i <= 50; ++i) {
        logNext(h, db, 5000 + i, 1);
        w.onRefreshTick();
    }
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(291));
    for (int i = 0; i < 3; ++i)
        w.chartPanel().zoomIn(); // back to level 1: the threshold 261 lies behind
    logNext(h, db, 5051, 1);
    w.onRefreshTick();
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(241));
    QCOMPARE(w.chartPanel().navigator().window().ringPos, 5051);
}

// A live sample adds only its slot step to the image; the picture is the one
// a whole redraw gives (pixel differences only where two steps meet).
void tst_chart::liveStepsDrawTheSameAsAWholeRedraw()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    auto* view = child<ChartView>(&w, QStringLiteral("chartView"));
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    for (int i = 1; i <= 30; ++i) { // across the reload at 20
        h.state().readings[0] = float(3000 + 40 * (i % 7));
        h.state().readings[1] = float(1000 + 25 * (i % 5));
        logNext(h, db, 5000 + i, 1);
        w.onRefreshTick();
    }
    const QImage stepped = view->image().copy();
    w.chartPanel().redraw();
    const QImage whole = view->image();
    int differ = 0;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            differ += stepped.pixel(x, y) != whole.pixel(x, y);
    QVERIFY2(differ < 60, qPrintable(QString::number(differ)));
}

void tst_chart::aLiveStepRepaintsItsStepOnly_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level 1") << 1;
    QTest::newRow("level 4") << 4;
}

void tst_chart::aLiveStepRepaintsItsStepOnly()
{
    QFETCH(int, level);
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    while (w.chartPanel().navigator().window().zoomLevel < level)
        w.chartPanel().zoomOut();
    auto* view = child<ChartView>(&w, QStringLiteral("chartView"));
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    logNext(h, db, 5001, 1); // the drawing is the live one from here on
    QCoreApplication::processEvents();
    PaintRecorder paints;
    paints.view = view;
    view->installEventFilter(&paints);
    for (QLabel* l : w.findChildren<QLabel*>())
        l->installEventFilter(&paints);
    h.state().readings[0] = 4000; // a step of the first curve from low to high
    logNext(h, db, 5002, 1);
    QCoreApplication::processEvents();
    // Two slots wide at most, with the pen's round caps; the view's full height
    // at most, as a steep step may be.
    const ChartWindow& cw = w.chartPanel().navigator().window();
    const double slotPx = cw.xScale * view->width() / ChartW;
    const QRect painted = paints.region.boundingRect();
    QVERIFY2(!painted.isEmpty(), "the step was not painted");
    QVERIFY2(
        painted.width() <= int(2 * slotPx) + 8,
        qPrintable(QStringLiteral("%1 px wide, a slot is %2 px").arg(painted.width()).arg(slotPx)));
    QVERIFY(painted.width() < view->width() / 4);
    // No label changed, so none was painted again.
    QVERIFY2(paints.labels.isEmpty(), qPrintable(paints.labels.join(QLatin1Char('|'))));

    // A reload paints the whole view.
    paints.region = QRegion();
    w.chartPanel().redraw();
    QCoreApplication::processEvents();
    QCOMPARE(paints.region.boundingRect(), view->visibleRegion().boundingRect());
}

void tst_chart::movingBackAndForward()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 6000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("olderButton")), Qt::LeftButton);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(1));
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(321));
    QCOMPARE(w.chartPanel().navigator().window().fillCount, int16_t(321));
    QCOMPARE(slotValue(w, 1), 4620);
    QCOMPARE(slotValue(w, 321), 4940);
    QVERIFY(!child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    for (int i = 2; i <= 77; ++i)
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("olderButton")), Qt::LeftButton);
    QCOMPARE(slotValue(w, 1), 60);
    QCOMPARE(slotValue(w, 321), 380);
    // Step 78 reaches past the oldest record: it follows an empty slot 1.
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("olderButton")), Qt::LeftButton);
    QCOMPARE(slotValue(w, 1), 0);
    QCOMPARE(w.chartPanel().navigator().buffers().dates[1], 0.0);
    QCOMPARE(slotValue(w, 2), 1);
    QCOMPARE(slotValue(w, 321), 320);
    // Steps 79..81 go on until the oldest record lies in the first visible
    // slot at level 1 (181); step 82 is refused.
    for (int i = 79; i <= 81; ++i)
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("olderButton")), Qt::LeftButton);
    QCOMPARE(slotValue(w, 180), 0);
    QCOMPARE(slotValue(w, 181), 1);
    QCOMPARE(slotValue(w, 321), 141);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("olderButton")), Qt::LeftButton);
    QVERIFY(w.chartPanel().navigator().window().panLimit);
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("olderButton"))->isEnabled());
    QCOMPARE(slotValue(w, 181), 1);
    const int steps = w.chartPanel().navigator().window().panSteps;
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("newerButton")),
                      Qt::LeftButton); // F6: 60 records newer
    QCOMPARE(w.chartPanel().navigator().window().panSteps, steps - 1);
    QCOMPARE(slotValue(w, 121), 1);
    QCOMPARE(slotValue(w, 321), 201);
    QVERIFY(child<QPushButton>(&w, QStringLiteral("olderButton"))->isEnabled());
    QVERIFY(!w.chartPanel().navigator().window().panLimit);
    // Forward to the live end, which counts from the position as it is now.
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    logNext(h, db, 5001, 5001);
    for (int i = steps - 1; i >= 1; --i)
        QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("newerButton")), Qt::LeftButton);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(0));
    QCOMPARE(w.chartPanel().navigator().window().windowLen, int16_t(241));
    QCOMPARE(slotValue(w, 241), 5001);
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    QVERIFY(child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
}

void tst_chart::panningReachesTheOldestRecord_data()
{
    QTest::addColumn<int>("count");      // records in the ring
    QTest::addColumn<int>("position");   // the newest record's slot
    QTest::addColumn<int>("firstEnd");   // the window's end after one step
    QTest::addColumn<int>("oldestSlot"); // the oldest stored record
    QTest::newRow("full at 400") << RingSlots << 400 << 340 << 401;
    QTest::newRow("full at 30, through the wrap") << RingSlots << 30 << 65470 << 31;
    QTest::newRow("full at 60") << RingSlots << 60 << 65500 << 61;
    QTest::newRow("full at 65500") << RingSlots << 65500 << 65440 << 1;
    QTest::newRow("fresh, 400 records") << 400 << 400 << 340 << 1;
    QTest::newRow("fresh, 321 records") << 321 << 321 << 261 << 1;
    QTest::newRow("fresh, 241 records") << 241 << 241 << 181 << 1;
}

void tst_chart::panningReachesTheOldestRecord()
{
    QFETCH(int, count);
    QFETCH(int, position);
    QFETCH(int, firstEnd);
    QFETCH(int, oldestSlot);
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, count, position);
    h.program->handOver();
    MainWindow& w = h.main();
    ChartPanel& chart = w.chartPanel();
    const ChartWindow& win = chart.navigator().window();
    auto* older = child<QPushButton>(&w, QStringLiteral("olderButton"));
    QTest::mouseClick(older, Qt::LeftButton);
    QCOMPARE(win.windowEnd, firstEnd);
    QCOMPARE(slotValue(w, 321), firstEnd);
    // Far back in a few steps (the steps between load the same way): F5 to
    // a time near the oldest record, then F7.
    QVERIFY(chart.goToTime(timeAged(count > 1000 ? count - 600 : count - 1)));
    int steps = 0;
    while (older->isEnabled() && steps < 20) {
        QTest::mouseClick(older, Qt::LeftButton);
        ++steps;
    }
    QVERIFY(!older->isEnabled());
    QVERIFY(win.panLimit);
    // The oldest record lies in the first visible slot at level 1 (181),
    // after empty ones, and the window ends 140 records later.
    QCOMPARE(w.chartPanel().navigator().buffers().dates[180], 0.0);
    QCOMPARE(slotValue(w, 181), oldestSlot);
    QCOMPARE(slotValue(w, 321), (oldestSlot + 140 - 1) % RingSlots + 1);
    for (int i = 182; i <= 321; ++i)
        QVERIFY(w.chartPanel().navigator().buffers().times[size_t(i)] >
                    w.chartPanel().navigator().buffers().times[size_t(i - 1)] ||
                w.chartPanel().navigator().buffers().dates[size_t(i)] >
                    w.chartPanel().navigator().buffers().dates[size_t(i - 1)]);
}

void tst_chart::panningToTheEndOfAFreshRing_data()
{
    QTest::addColumn<int>("count"); // records in slots 1..count, the ring not wrapped
    QTest::addColumn<int>("level"); // zoom level while panning
    for (int count : {60, 140, 241, 300, 5000})
        for (int level : {1, 2, 3, 4})
            QTest::addRow("%d records, level %d", count, level) << count << level;
}

// F7 until it is disabled: every press moves the window, every window shows
// records, and the last one shows the oldest record,
// also when the logger has stored the next record since the live window was loaded.
void tst_chart::panningToTheEndOfAFreshRing()
{
    QFETCH(int, count);
    QFETCH(int, level);
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, count, count);
    h.program->handOver();
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    const ChartBuffers& b = w.chartPanel().navigator().buffers();
    for (int l = 1; l < level; ++l)
        w.keyDown(112); // F1
    QCOMPARE(int(win.zoomLevel), level);
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    // The logger stores the next record; the chart has not drawn it yet.
    PendingRecord next;
    next.date = Day0;
    next.time = 0.6;
    next.month = 12;
    next.values[0] = float(count + 1);
    QCOMPARE(db.storeAt(count + 1, next).fault, DbFault::None);

    auto* older = child<QPushButton>(&w, QStringLiteral("olderButton"));
    // The records in the visible slots, by their value 0 (the slot number).
    auto visible = [&] {
        std::vector<int> v;
        for (int s = win.zoomStart + 1; s <= win.zoomStart + 80 * win.zoomLevel && s < ChartSlots;
             ++s)
            if (b.dates[size_t(s)] != 0)
                v.push_back(int(b.values[size_t(s)][0]));
        return v;
    };
    const int most = count / 60 + 8;
    int presses = 0;
    while (older->isEnabled() && presses < most) {
        const int32_t stepsBefore = win.panSteps, endBefore = win.windowEnd;
        QTest::mouseClick(older, Qt::LeftButton);
        ++presses;
        QVERIFY2(win.panSteps == stepsBefore + 1 &&
                     (stepsBefore == 0 || win.windowEnd != endBefore),
                 qPrintable(QStringLiteral("press %1 did not move").arg(presses)));
        QVERIFY2(!visible().empty(),
                 qPrintable(QStringLiteral("press %1 shows no record").arg(presses)));
    }
    QVERIFY2(presses < most, qPrintable(QString::number(presses)));
    if (presses == 0) {
        // Only a live window that shows every record offers no step back.
        QCOMPARE(level, 4);
        QVERIFY(count <= 241);
        QCOMPARE(win.windowLen, int16_t(241));
        QCOMPARE(slotValue(w, 1), 1);
        QVERIFY(child<QTimer>(&w, QStringLiteral("refreshTimer"))->isActive());
    }
    QVERIFY(!older->isEnabled());
    QVERIFY(win.panLimit);
    const std::vector<int> shown = visible();
    QVERIFY(!shown.empty());
    QCOMPARE(*std::min_element(shown.begin(), shown.end()), 1);
    // The key does nothing more either.
    const int32_t end = win.windowEnd;
    w.keyDown(118); // F7
    QCOMPARE(win.windowEnd, end);
    // A closer level hides the oldest record again: F7 goes on to it.
    if (level == 1)
        return;
    w.keyDown(113); // F2
    const int closer = level - 1;
    auto oldestShown = [&] {
        const std::vector<int> v = visible();
        return std::find(v.begin(), v.end(), 1) != v.end();
    };
    QCOMPARE(older->isEnabled(), !oldestShown());
    for (presses = 0; older->isEnabled() && presses < 8; ++presses)
        QTest::mouseClick(older, Qt::LeftButton);
    QVERIFY(!older->isEnabled());
    QVERIFY2(oldestShown(), qPrintable(QStringLiteral("level %1").arg(closer)));
}

void tst_chart::askingForATimeKeepsTheWindow_data()
{
    QTest::addColumn<bool>("byF5"); // F5 cancelled, else the export's range asked for
    QTest::newRow("F5 cancelled") << true;
    QTest::newRow("export range") << false;
}

// A question that only reads the stored span leaves the navigation where
// it was: the next F7 moves 60 records back from the window on screen,
// though the logger has stored records since it was loaded.
void tst_chart::askingForATimeKeepsTheWindow()
{
    QFETCH(bool, byF5);
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 5000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    ChartPanel& chart = w.chartPanel();
    const ChartWindow& win = chart.navigator().window();
    w.keyDown(118); // F7
    w.keyDown(118);
    QCOMPARE(win.windowEnd, 5000 - 120);
    QCOMPARE(slotValue(w, 321), 5000 - 120);
    SampleWriter db;
    QCOMPARE(db.open(h.data.dbPath()).fault, DbFault::None);
    for (int s = 5001; s <= 5030; ++s)
        logNext(h, db, s, float(s));
    if (byF5) {
        bool asked = false;
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                asked = true;
                d->reject();
            }
        });
        w.keyDown(116); // F5
        QVERIFY(asked);
    } else {
        const auto span = chart.storedSpan();
        QVERIFY(span);
        QCOMPARE(span->second, QDateTime(dateFromDayCount(Day0), QTime(0, 0)).addSecs(51840));
    }
    QCOMPARE(slotValue(w, 321), 5000 - 120); // the window on screen is unchanged
    w.keyDown(118);                          // F7
    QCOMPARE(win.windowEnd, 5000 - 180);
    QCOMPARE(slotValue(w, 321), 5000 - 180);
    w.keyDown(117); // F6
    QCOMPARE(slotValue(w, 321), 5000 - 120);
}

// Steps far back through the wrap, where 60 x the steps no longer fits in 16
// bits, still move 60 records each.
void tst_chart::panStepsHaveNoLimit()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, RingSlots, 30);
    h.program->handOver();
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    // F5 to a record 32850 back: the window ends 90 records after it.
    QVERIFY(w.chartPanel().goToTime(timeAged(32760 + 90)));
    QCOMPARE(win.windowEnd, 30 - 32760 + RingSlots);
    QCOMPARE(win.panSteps, 546);
    w.keyDown(118); // F7: 547 x 60 = 32820 records back
    QCOMPARE(win.panSteps, 547);
    QCOMPARE(win.windowEnd, 30 - 32820 + RingSlots);
    QCOMPARE(slotValue(w, 321), 30 - 32820 + RingSlots);
    w.keyDown(118);
    QCOMPARE(win.windowEnd, 30 - 32880 + RingSlots);
}

// F5 accepted, then F7: exactly one step of 60 records from the window F5
// showed, and F6 returns to it.
void tst_chart::panningAfterF5MovesOneStep()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 5000, 5000);
    h.program->handOver();
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    bool asked = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        auto* edit = d->findChild<QDateTimeEdit*>();
        if (!edit)
            return;
        asked = true;
        edit->setDateTime(timeAged(1000)); // the record in slot 4000
        d->accept();
    });
    w.keyDown(116); // F5
    QVERIFY(asked);
    QVERIFY(win.panSteps > 0);
    const int32_t end = win.windowEnd;
    QCOMPARE(slotValue(w, 321), int(end));
    QVERIFY(end > 4000 && end < 4000 + 321);
    w.keyDown(118); // F7
    QCOMPARE(win.windowEnd, end - 60);
    QCOMPARE(slotValue(w, 321), int(end) - 60);
    w.keyDown(117); // F6
    QCOMPARE(win.windowEnd, end);
    QCOMPARE(slotValue(w, 321), int(end));
}

// F7 to the oldest record at level 1, then F1 to the widest level: every
// visible slot holds a record and no time label under the chart is empty.
void tst_chart::zoomingOutAtTheOldestShowsRecords()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 1000, 1000);
    h.program->handOver();
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    const ChartBuffers& b = w.chartPanel().navigator().buffers();
    auto* older = child<QPushButton>(&w, QStringLiteral("olderButton"));
    for (int i = 0; i < 30 && older->isEnabled(); ++i)
        w.keyDown(118); // F7
    QVERIFY(!older->isEnabled());
    for (int level = 2; level <= 4; ++level) {
        w.keyDown(112); // F1
        QCOMPARE(int(win.zoomLevel), level);
        int empty = 0;
        for (int s = win.zoomStart + 1; s <= win.zoomStart + 80 * level; ++s)
            empty += b.dates[size_t(s)] == 0;
        QVERIFY2(empty == 0, qPrintable(QStringLiteral("level %1: %2 of %3 slots empty")
                                            .arg(level)
                                            .arg(empty)
                                            .arg(80 * level)));
        int oldest = 1000;
        for (int s = win.zoomStart + 1; s <= win.zoomStart + 80 * level; ++s)
            oldest = std::min(oldest, slotValue(w, s));
        QCOMPARE(oldest, 1);
        for (int i = 0; i < 9; ++i)
            QVERIFY(child<QLabel>(&w, QStringLiteral("timeLabel%1").arg(i))->text() !=
                    QStringLiteral("00:00:00"));
        QVERIFY(!older->isEnabled()); // the oldest record is in view
    }
}

// A printed (or previewed, or saved) chart is the chart, also while the
// Y-scale editor is open over its axis.
void tst_chart::thePictureLeavesOutTheScaleEditor()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 1000, 1000);
    h.program->handOver();
    MainWindow& w = h.main();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QImage closed = w.chartPanel().chartPicture().toImage();
    QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("yLabel%1").arg(5)), Qt::LeftButton);
    auto* input = child<QLineEdit>(&w, QStringLiteral("scaleInput"));
    QVERIFY(input->isVisible());
    input->setText(QStringLiteral("1234"));
    const QImage open = w.chartPanel().chartPicture().toImage();
    QVERIFY(input->isVisible()); // the editor stays open on screen
    QVERIFY(child<QPushButton>(&w, QStringLiteral("scaleButton"))->isVisible());
    QCOMPARE(open, closed);
}

void tst_chart::shortDatabase()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    prefill(h, 100, 100);
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(slotValue(w, 1), 1);
    QCOMPARE(slotValue(w, 100), 100);
    for (int s = 101; s <= 241; ++s) {
        QCOMPARE(slotValue(w, s), 0);
        QCOMPARE(w.chartPanel().navigator().buffers().times[size_t(s)], 0.0);
    }
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[101],
             int16_t(101)); // the data ends here
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[102], int16_t(0));
}

void tst_chart::gapsAcrossMidnight()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    // Slots 1..10 run across midnight second by second; slot 11 comes a whole
    // day after slot 10 at the same time of day; slot 12 six minutes later.
    auto when = [](int s) {
        if (s <= 10)
            return Day0 + 1 + (s - 6) / 86400.0;
        if (s == 11)
            return Day0 + 2 + 4 / 86400.0;
        return Day0 + 2 + 364 / 86400.0;
    };
    auto value = [](int s, int) { return float(s); };
    fillRing(h.data.dbPath(), 12, 12, when, value);
    h.program->handOver();
    MainWindow& w = h.main();
    QCOMPARE(w.chartPanel().navigator().buffers().times[6], 0.0); // midnight
    QCOMPARE(w.chartPanel().navigator().buffers().dates[6], Day0 + 1);
    for (int s = 2; s <= 10; ++s)
        QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[size_t(s)], int16_t(0));
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[11], int16_t(11));
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[12], int16_t(12));
    QCOMPARE(w.chartPanel().navigator().buffers().gapMarks[13], int16_t(13));
}

// A record that the file cannot take now is drawn from memory: the chart
// goes on while the store fails, and the records written later on are not
// drawn twice.
void tst_chart::liveSamplesWhileTheStoreCannotWrite()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    Meter& meter = h.program->meter();
    QVERIFY(waitFor([&] { return meter.storeStatus().fileOpen; }, 5000));
    meter.stopLoggerTimer(); // each tick returns once the store tried its record
    meter.store()->settle(); // and the record of the start is drawn
    const ChartWindow& win = w.chartPanel().navigator().window();
    const int16_t before = win.fillCount;

    auto locker = std::make_unique<SqlFile>(h.data.dbPath());
    QVERIFY(locker->isOpen());
    QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    const ChartNavigator& nav = w.chartPanel().navigator();
    auto* view = child<ChartView>(&w, QStringLiteral("chartView"));
    QVERIFY(view);
    // The pixel at the foot of a slot: in the band along the time axis.
    auto footOf = [&](int slot) {
        const QImage& img = view->image();
        const double x = double(win.xScale) * (slot - win.zoomStart) / ChartW * img.width();
        // Above the curves of the readings at 0, which run along the bottom edge.
        return img.pixelColor(std::clamp(int(x), 0, img.width() - 1), img.height() - 6);
    };
    auto liveTime = [&] {
        const ChartBuffers& b = nav.buffers();
        return b.dates[size_t(win.liveSlot)] + b.times[size_t(win.liveSlot)];
    };
    // The drawing ends one slot short of the newest sample.
    auto drawnEnd = [&] { return win.zoomStart + 60 * win.zoomLevel + win.liveSlot - 241; };
    const QColor marked = QColor::fromRgb(UnstoredColor);
    QVERIFY(footOf(drawnEnd()) != marked);
    for (int i = 1; i <= 2; ++i) {
        h.state().readings[0] = float(3200 + i);
        h.clock.advanceMs(1000);
        QVERIFY(meter.logger()->tick());
        QVERIFY(!meter.storeStatus().ok);
        QCOMPARE(meter.storeStatus().waiting, i);
        QCOMPARE(win.fillCount, int16_t(before + i));
        QCOMPARE(slotValue(w, win.liveSlot), 3200 + i);
        QVERIFY(nav.isUnstored(liveTime()));
    }
    QCOMPARE(footOf(drawnEnd()), marked); // the first one that waits
    // A live reload reads the file, which lacks them: the records that wait
    // in memory still end the window, after the stored ones.
    const int n = 22; // the live window reloads after 20 at level 1
    for (int i = 3; i <= n; ++i) {
        h.state().readings[0] = float(3200 + i);
        h.clock.advanceMs(1000);
        QVERIFY(meter.logger()->tick());
    }
    QVERIFY(win.fillCount < int16_t(before + n)); // it reloaded
    for (int back = 0; back < n; ++back)
        QCOMPARE(slotValue(w, win.liveSlot - back), 3200 + n - back);
    QVERIFY(nav.isUnstored(liveTime()));
    QCOMPARE(footOf(drawnEnd()), marked);
    QCOMPARE(footOf(drawnEnd() - (n - 3)), marked); // the first one is under the gap mark
    QVERIFY(footOf(drawnEnd() - n) != marked);      // stored before the lock

    QVERIFY(locker->exec(QStringLiteral("ROLLBACK")));
    locker.reset();
    QVERIFY(
        waitFor([&] { return meter.storeStatus().ok && meter.storeStatus().waiting == 0; }, 5000));
    w.onRefreshTick();
    QVERIFY(!nav.isUnstored(liveTime()));
    QVERIFY(footOf(drawnEnd()) != marked);
    QCOMPARE(slotValue(w, win.liveSlot), 3200 + n);
}

// A lock that begins while records wait for their commit: the store thread
// waits on the lock with one record while the logger takes the next; both
// reach the chart, in order, and none twice.
void tst_chart::everyRecordIsDrawnAsALockBegins()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    Meter& meter = h.program->meter();
    QVERIFY(waitFor([&] { return meter.storeStatus().fileOpen; }, 5000));
    meter.stopLoggerTimer();
    meter.store()->settle();
    QCoreApplication::processEvents();
    // Ticks that do not wait for the store, as the logger's timer gives them.
    meter.logger()->setHandDriven(false);
    const ChartWindow& win = w.chartPanel().navigator().window();
    const int16_t before = win.liveSlot;

    auto locker = std::make_unique<SqlFile>(h.data.dbPath());
    QVERIFY(locker->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    for (int i = 1; i <= 3; ++i) {
        h.state().readings[0] = float(3300 + i);
        h.clock.advanceMs(1000);
        QVERIFY(meter.logger()->tick()); // no event runs between the ticks
    }
    QVERIFY(waitFor([&] { return !meter.storeStatus().ok && meter.storeStatus().waiting == 3; },
                    15000));
    QVERIFY(waitFor([&] { return win.liveSlot == before + 3; }, 5000));
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(slotValue(w, before + i), 3300 + i);
    // The lock ends: the records reach the file, the chart keeps them once.
    QVERIFY(locker->exec(QStringLiteral("ROLLBACK")));
    locker.reset();
    QVERIFY(
        waitFor([&] { return meter.storeStatus().ok && meter.storeStatus().waiting == 0; }, 15000));
    h.state().readings[0] = 3304;
    h.clock.advanceMs(1000);
    QVERIFY(meter.logger()->tick());
    QVERIFY(waitFor([&] { return win.liveSlot == before + 4; }, 5000));
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(slotValue(w, before + i), 3300 + i);
    QTest::qWait(200);
    QCOMPARE(win.liveSlot, int16_t(before + 4));
}

// The window's logging switch: on from the load, off once the window is
// unloaded.
void tst_chart::samplesReachTheChartOnlyWhileLogging()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    QVERIFY(w.loggingEnabled());
    const int16_t before = win.fillCount;
    h.takeSample(1);
    QCOMPARE(win.fillCount, int16_t(before + 1));
    w.exitProgram();
    QVERIFY(!w.loggingEnabled());
    h.takeSample(2);
    w.onRefreshTick();
    QCOMPARE(win.fillCount, int16_t(before + 1));
}

// While the ruler holds the chart, the newest record taken waits and goes
// to the chart at the first refresh tick once it follows the live end again.
void tst_chart::sampleTakenWhileHeldFollowsOnReturn()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    const ChartWindow& win = w.chartPanel().navigator().window();
    w.chartPanel().toggleRuler();
    const int16_t before = win.fillCount;
    h.state().readings[0] = 1111;
    h.takeSample(1);
    h.state().readings[0] = 2222;
    h.takeSample(2);
    w.onRefreshTick();
    QCOMPARE(win.fillCount, before);
    w.chartPanel().toggleRuler();
    QCOMPARE(win.fillCount, before);
    w.onRefreshTick();
    QCOMPARE(win.fillCount, int16_t(before + 1));
    QCOMPARE(slotValue(w, win.liveSlot), 2222);
    w.onRefreshTick();
    QCOMPARE(win.fillCount, int16_t(before + 1));
}

void tst_chart::shadesCoverWhatOneFillCovers_data()
{
    // A rectangle in the chart's units (12000 x 5940 on 800 x 500 pixels).
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<bool>("shaded"); // shade (translucent) rather than fill
    QTest::newRow("a slot's column, the whole height") << QRectF(7507.5, 0, 50, 5940) << true;
    QTest::newRow("a column from a fractional row") << QRectF(301, 13.3, 47, 5000.6) << true;
    QTest::newRow("drawn bottom up") << QRectF(900, 5940, 30, -4321.7) << true;
    QTest::newRow("a band along the bottom") << QRectF(0, 5750, 12000, 190) << false;
    QTest::newRow("a short one") << QRectF(10, 10, 70, 70) << true;
}

void tst_chart::shadesCoverWhatOneFillCovers()
{
    QFETCH(QRectF, area);
    QFETCH(bool, shaded);
    ChartView view;
    view.resize(800, 500);
    view.setScale(12000, 5940);
    view.setBackColor(0xC0FFC0);
    view.setPen(1, PenStyle::Solid, 0xFF0000);
    for (int x = 0; x < 12000; x += 600)
        view.line(x, 0, x, 5940);
    QImage expected = view.image().copy();
    const double sx = 800.0 / 12000, sy = 500.0 / 5940;
    QColor c = QColor::fromRgb(0x808080);
    if (shaded) {
        c.setAlpha(90);
        view.shade(area.left(), area.top(), area.right(), area.bottom(), 0x808080);
    } else {
        view.fill(area.left(), area.top(), area.right(), area.bottom(), 0x808080);
    }
    QPainter p(&expected);
    p.fillRect(QRectF(QPointF(area.left() * sx, area.top() * sy),
                      QPointF(area.right() * sx, area.bottom() * sy)),
               c);
    p.end();
    QCOMPARE(view.image(), expected);
}

void tst_chart::grid()
{
    RecordingSurface s;
    drawGrid(s);
    QCOMPARE(s.lines.size(), size_t(62));
    std::vector<double> ys;
    for (const auto& l : s.lines) {
        QCOMPARE(l.style, PenStyle::Dot);
        QCOMPARE(l.color, 0x0000C0u);
        QCOMPARE(l.width, 1);
        if (l.y1 == l.y2 && !(l.x1 == l.x2))
            ys.push_back(l.y1);
    }
    const std::vector<double> expected = {0,    7500, 0,    312,  625,  938,  1250, 1562, 1875,
                                          2188, 2500, 2812, 3125, 3438, 3750, 4062, 4375, 4688,
                                          5000, 5312, 5625, 5938, 6250, 6562, 6875, 7188, 7500};
    QCOMPARE(ys, expected);
    QCOMPARE(s.lines[27].x1, 8.0);
    QCOMPARE(s.lines[28].x1, 9000.0);
    QCOMPARE(s.lines[29].x1, 0.0);
    QCOMPARE(s.lines.back().x1, 12000.0);
    QCOMPARE(s.lines.back().y2, 7508.0);
}

void tst_chart::curves()
{
    ChartBuffers b;
    for (int s = 1; s <= 321; ++s)
        for (int k = 0; k < 11; ++k)
            b.values[size_t(s)][size_t(k)] = 3000;
    b.gapMarks[1] = 1;
    b.gapMarks[200] = 200;
    for (int level = 1; level <= 4; ++level) {
        ChartWindow w;
        w.zoomLevel = int16_t(level);
        applyZoom(w);
        w.windowLen = 241;
        w.fillCount = w.liveSlot = 241;
        RecordingSurface s;
        drawCurves(s, b, w, 6000);
        const auto& last = s.lines.back();
        QCOMPARE(last.x2, 9000.0); // slot 240 lies on the line at 9000
        QCOMPARE(last.width, 2);
        QCOMPARE(last.color, 0xFF00FFu); // value 10
        if (level == 4) {
            // Slot 0 holds no sample: the first segment starts at the bottom.
            const auto& first =
                s.lines[size_t(std::count_if(s.lines.begin(), s.lines.end(),
                                             [](auto& l) { return l.style == PenStyle::Dash; }))];
            QCOMPARE(first.x1, 0.0);
            QCOMPARE(first.y1, 7508.0);
            QCOMPARE(first.y2, 3758.0); // 3000 of 6000
            QCOMPARE(first.color, 0xFF0000u);
            // Gap markers: yellow dashes at unrounded X, up to 9000.
            QCOMPARE(s.lines[0].x1, 37.5);
            QCOMPARE(s.lines[0].y2, 9000.0);
            QCOMPARE(s.lines[0].color, 0xFFFF00u);
            QCOMPARE(s.lines[1].x1, 7500.0);
        }
    }
    // A moved-back window at level 4: 320 steps of 11 segments, to X = 12000.
    ChartWindow w;
    w.zoomLevel = 4;
    applyZoom(w);
    w.windowLen = 321;
    w.fillCount = w.liveSlot = 321;
    RecordingSurface s;
    drawCurves(s, b, w, 6000);
    QCOMPARE(s.lines.size(), size_t(3520 + 2));
    QCOMPARE(s.lines.back().x2, 12000.0);
}

void tst_chart::labels()
{
    ChartBuffers b;
    for (int s = 1; s <= 321; ++s) {
        b.dates[size_t(s)] = Day0;
        b.times[size_t(s)] = (80000 + s) / 86400.0;
    }
    ChartWindow w;
    w.zoomLevel = 2;
    applyZoom(w);
    w.windowLen = 241;
    LabelValues v = chartLabels(b, w);
    QCOMPARE(v.time[0], b.times[121]);
    QCOMPARE(v.time[6], b.times[241]);
    // Projected: slot 241 plus 20 and 40 seconds at level 2.
    QCOMPARE(dateTimeText(v.time[7]), QStringLiteral("22:17:41"));
    QCOMPARE(dateTimeText(v.time[8]), QStringLiteral("22:18:01"));
    // Moved back: every label from its slot.
    w.windowLen = 321;
    v = chartLabels(b, w);
    QCOMPARE(v.time[7], b.times[261]);
    QCOMPARE(v.time[8], b.times[281]);
    // A projection past midnight shows the next day.
    w.windowLen = 241;
    w.zoomLevel = 1;
    applyZoom(w);
    b.times[241] = 86395 / 86400.0;
    v = chartLabels(b, w);
    QCOMPARE(v.date[7], Day0 + 1);
    QCOMPARE(dateTimeText(v.time[7]), QStringLiteral("00:00:05"));
    QCOMPARE(v.date[6], Day0);
}

void tst_chart::yScaleEditor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("scale"); // 0: refused
    QTest::newRow("6000") << "6000" << 6000;
    QTest::newRow("12000") << "12000" << 12000;
    QTest::newRow("12000.1") << "12000.1" << 0;
    QTest::newRow("0.99") << "0.99" << 0;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("1.5") << "1.5" << 2;
    QTest::newRow("2.5") << "2.5" << 2;
    QTest::newRow("blanks") << " 3 0 0 " << 300;
    QTest::newRow("overflow") << "1e999" << 0;
}

void tst_chart::yScaleEditor()
{
    QFETCH(QString, text);
    QFETCH(int, scale);
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    QVERIFY(!child<QLineEdit>(&w, QStringLiteral("scaleInput"))->isVisible());
    QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("yLabel%1").arg(3)), Qt::LeftButton);
    QVERIFY(child<QLineEdit>(&w, QStringLiteral("scaleInput"))->isVisible() &&
            child<QLabel>(&w, QStringLiteral("scaleCaption"))->isVisible() &&
            child<QPushButton>(&w, QStringLiteral("scaleButton"))->isVisible());
    child<QLineEdit>(&w, QStringLiteral("scaleInput"))->setText(text);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("scaleButton")), Qt::LeftButton);
    if (scale) {
        QCOMPARE(w.chartPanel().yFullScale(), int16_t(scale));
        QVERIFY(!child<QLineEdit>(&w, QStringLiteral("scaleInput"))->isVisible() &&
                !child<QPushButton>(&w, QStringLiteral("scaleButton"))->isVisible());
    } else {
        QCOMPARE(w.chartPanel().yFullScale(), int16_t(6000));
        QVERIFY(child<QLineEdit>(&w, QStringLiteral("scaleInput"))->isVisible());
    }
}

void tst_chart::zoomGeometry()
{
    ChartWindow w;
    w.zoomLevel = 2;
    applyZoom(w);
    QCOMPARE(w.xScale, 75.0f);
    QCOMPARE(w.zoomStart, int16_t(120));
    w.zoomLevel = 5;
    applyZoom(w);
    QCOMPARE(w.xScale, 75.0f);
    QCOMPARE(w.zoomStart, int16_t(120));
    for (int level = 1; level <= 4; ++level) {
        w.zoomLevel = int16_t(level);
        applyZoom(w);
        QCOMPARE(double(w.xScale) * (240 - w.zoomStart), 9000.0);
        QCOMPARE(w.zoomStart + 12000 / double(w.xScale), 240.0 + 20 * level);
    }
}

QTEST_MAIN(tst_chart)
#include "tst_chart.moc"
