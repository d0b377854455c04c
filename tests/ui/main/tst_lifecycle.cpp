// The splash and hand-over, the key table, the refused close, the exit and
// the main window's look, checked on real widgets.
#include <QtTest>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "core/Numbers.h"
#include "link/Poller.h"
#include "store/SampleLogger.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"
#include "ui/common/Look.h"
#include "ui/common/QtTranslations.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SplashScreen.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

// The colour of the window's pixel at a place in twips.
QColor pixelAt(const QImage& img, int xTwips, int yTwips)
{
    return img.pixelColor(px(xTwips), px(yTwips));
}

// Notes what the program holds at the moment the main window is shown.
class ShowSpy : public QObject {
public:
    explicit ShowSpy(DesktopApp& p) : m_p(p) { qApp->installEventFilter(this); }
    ~ShowSpy() override { qApp->removeEventFilter(this); }
    bool seen = false, splashGone = false, loaded = false, pollerExists = true, logExists = true;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && !seen && qobject_cast<MainWindow*>(o)) {
            seen = true;
            splashGone = m_p.splash() == nullptr;
            loaded = static_cast<MainWindow*>(o)->keepsOpen();
            pollerExists = m_p.line().poller() != nullptr;
            logExists = m_p.meter().logger() != nullptr;
        }
        return false;
    }

private:
    DesktopApp& m_p;
};

} // namespace

class tst_lifecycle : public QObject {
    Q_OBJECT
private slots:
    void splashCountsSevenTicksThenHandsOver();
    void splashHandsOverInRealTime();
    void mainWindowStartState();
    void keyTable();
    void refusedCloseKeepsEverything();
    void functionKeysWorkWithAnOpenList();
    void escClosesOnlyTheMenuOrDialog_data();
    void escClosesOnlyTheMenuOrDialog();
    void typedTextsStayOutOfTheLists();
    void exitCommandEndsTheProcess();
    void exitWaitsForRecordsThatWait_data();
    void exitWaitsForRecordsThatWait();
    void layoutIsDrawnAtItsPlaces();
    void controlsStayWhenResized();
    void alarmCaptionIsWhole();
    void qtButtonsSpeakTheInterfaceLanguage();
};

void tst_lifecycle::splashCountsSevenTicksThenHandsOver()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    h.program->start();
    SplashScreen* s = h.program->splash();
    QVERIFY(s);
    QVERIFY(child<QTimer>(s, QStringLiteral("countTimer"))->isActive());
    QVERIFY(!child<QTimer>(s, QStringLiteral("handOverTimer"))->isActive());
    child<QTimer>(s, QStringLiteral("countTimer"))->stop(); // drive the ticks by hand

    for (int i = 1; i <= 6; ++i) {
        s->onCountTick();
        QCOMPARE(int(s->ticks()), i);
    }
    QTest::keyClick(s, Qt::Key_Escape); // keys cannot skip the splash
    QTest::keyClick(s, Qt::Key_Return);
    QVERIFY(!h.program->mainWindow());
    QCOMPARE(int(s->ticks()), 6);

    child<QTimer>(s, QStringLiteral("countTimer"))->start();
    s->onCountTick(); // the seventh
    QCOMPARE(int(s->ticks()), 0);
    QVERIFY(!child<QTimer>(s, QStringLiteral("countTimer"))->isActive());
    QVERIFY(child<QTimer>(s, QStringLiteral("handOverTimer"))->isActive());
    QVERIFY(!h.program->mainWindow());

    ShowSpy spy(*h.program);
    s->onHandOverTick();
    // The order of the hand-over: splash gone, main window loaded before it
    // shows, then the poller and the logger.
    QVERIFY(spy.seen);
    QVERIFY(spy.splashGone);
    QVERIFY(spy.loaded);
    QVERIFY(!spy.pollerExists);
    QVERIFY(!spy.logExists);
    QVERIFY(h.program->mainWindow());
    QVERIFY(h.program->mainWindow()->isVisible());
    QVERIFY(!h.program->splash());
    QVERIFY(h.program->line().poller());
    QVERIFY(!h.program->line().poller()->isRunning());
    QVERIFY(h.program->meter().logger());
    QVERIFY(h.program->meter().isLogging());
    // The first record is due at once; the timer is set for it.
    QCOMPARE(h.program->meter().logger()->msUntilDue(), 0);
    // The store thread opens the logger's own connection.
    QVERIFY(waitFor([&] { return h.program->meter().storeStatus().fileOpen; }, 5000));
    QCOMPARE(h.exits, 0);
}

void tst_lifecycle::splashHandsOverInRealTime()
{
    Harness h(std::make_shared<RecordingLink>(), false);
    QElapsedTimer t;
    t.start();
    h.program->start();
    QVERIFY(waitFor([&] { return h.program->mainWindow() != nullptr; }, 5000));
    // Seven ticks of 200 ms and one of 100 ms: 1500 ms, less the 5 % that
    // Qt's coarse timers may fire early by.
    QVERIFY2(t.elapsed() >= 1425, qPrintable(QString::number(t.elapsed())));
}

void tst_lifecycle::mainWindowStartState()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    QCOMPARE(w.windowTitle(), QStringLiteral("TR8420P 系列交流电压电流表"));
    QCOMPARE(w.size(), QSize(1024, 761));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->currentText(), QStringLiteral("1 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->currentText(),
             QStringLiteral("1 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->count(), 20);
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("portList"))->itemText(19), QStringLiteral("20 "));
    QCOMPARE(child<QComboBox>(&w, QStringLiteral("addressList"))->count(), 16);
    QVERIFY(child<QRadioButton>(&w, QStringLiteral("baudOption%1").arg(1))->isChecked());
    QVERIFY(child<QRadioButton>(&w, QStringLiteral("parityOption%1").arg(0))->isChecked());
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("editorButton"))->isEnabled());
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("zoomInButton"))->isEnabled());
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("newerButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("zoomOutButton"))->isEnabled());
    // An empty history gives F7 nowhere to go.
    QVERIFY(!child<QPushButton>(&w, QStringLiteral("olderButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("printButton"))->isEnabled());
    QVERIFY(child<QPushButton>(&w, QStringLiteral("selectButton"))->isEnabled());
    QVERIFY(!child<QSlider>(&w, QStringLiteral("rulerSlider"))->isEnabled());
    QCOMPARE(child<QSlider>(&w, QStringLiteral("rulerSlider"))->value(), 0);
    QCOMPARE(w.chartPanel().yFullScale(), int16_t(6000));
    QVERIFY(w.loggingEnabled());
    QVERIFY(w.keepsOpen());
    QCOMPARE(child<QLabel>(&w, QStringLiteral("scaleLabel"))->text(), QStringLiteral("12008"));
    QCOMPARE(child<QLabel>(&w, QStringLiteral("heightLabel"))->text(), QStringLiteral("7508"));
    for (auto* t : {child<QTimer>(&w, QStringLiteral("refreshTimer")),
                    child<QTimer>(&w, QStringLiteral("clockTimer"))})
        QVERIFY(t->isActive());
    // The redraw timer wakes only while a new full scale waits to be drawn.
    auto* redrawTimer = child<QTimer>(&w, QStringLiteral("redrawTimer"));
    QVERIFY(!redrawTimer->isActive());
    w.chartPanel().setFullScale(3000);
    QVERIFY(redrawTimer->isActive());
    QVERIFY(w.chartPanel().redrawDue());
    w.chartPanel().redrawIfChanged();
    QVERIFY(!w.chartPanel().redrawDue());
    QVERIFY(!redrawTimer->isActive());
    w.chartPanel().setFullScale(6000);
    QVERIFY(QTest::qWaitFor([&] { return !w.chartPanel().redrawDue(); }, 3000));
    QVERIFY(!redrawTimer->isActive());
    QCOMPARE(child<QTimer>(&w, QStringLiteral("refreshTimer"))->interval(), 200);
    w.onRefreshTick();
    for (int i = 0; i < 6; ++i)
        QCOMPARE(child<QLabel>(&w, QStringLiteral("yLabel%1").arg(i))->text(),
                 QString::number(1000 * (i + 1)));
    QVERIFY(!child<QLabel>(&w, QStringLiteral("yLabel%1").arg(6)));
    QVERIFY(!child<QLabel>(&w, QStringLiteral("param%1").arg(10)) &&
            !child<QLabel>(&w, QStringLiteral("param%1").arg(11)) &&
            !child<QLabel>(&w, QStringLiteral("param%1").arg(12)));
    QVERIFY(child<QLabel>(&w, QStringLiteral("reading%1").arg(3)) &&
            !child<QLabel>(&w, QStringLiteral("reading%1").arg(3))->isVisible());
}

void tst_lifecycle::keyTable()
{
    auto link = std::make_shared<RecordingLink>();
    Harness h(link, false);
    // An hour of history, so that F7 has somewhere to go.
    fillRing(
        h.data.dbPath(), 3600, 3600, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    w.activateWindow();

    // F3 offers its menu and F5 asks for a time; a closed menu and a
    // cancelled question change nothing.
    const auto before = h.state().link;
    int asked = 0;
    auto cancel = [&] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown)
            shown = QApplication::activePopupWidget();
        if (shown) {
            ++asked;
            if (auto* d = qobject_cast<QDialog*>(shown))
                d->reject();
            else
                shown->close();
        }
    };
    QTimer::singleShot(0, cancel);
    pressKey(&w, Qt::Key_F3);
    QTimer::singleShot(0, cancel);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("printButton")), Qt::LeftButton);
    QTimer::singleShot(0, cancel);
    pressKey(&w, Qt::Key_F5);
    QTimer::singleShot(0, cancel);
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("selectButton")), Qt::LeftButton);
    QCOMPARE(asked, 4);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(1));
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(0));
    QVERIFY(!w.chartPanel().rulerOn());
    QVERIFY(h.state().link == before);
    QVERIFY(link->calls.empty());

    // F2 at level 1 does nothing; F1 zooms out, F2 back in; F1 stops at 4.
    pressKey(&w, Qt::Key_F2);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(1));
    pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(2));
    pressKey(&w, Qt::Key_F2);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(1));
    for (int i = 0; i < 5; ++i)
        pressKey(&w, Qt::Key_F1);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(4));

    // F6 on the live window does nothing; F7 moves back, F6 forward again.
    pressKey(&w, Qt::Key_F6);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(0));
    pressKey(&w, Qt::Key_F7);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(1));
    pressKey(&w, Qt::Key_F6);
    QCOMPARE(w.chartPanel().navigator().window().panSteps, int16_t(0));

    // F4 switches the ruler on and off; Esc exits from any state.
    pressKey(&w, Qt::Key_F4);
    QVERIFY(w.chartPanel().rulerOn());
    QCOMPARE(child<QPushButton>(&w, QStringLiteral("rulerButton"))->text(),
             QStringLiteral("F4 复原"));
    pressKey(&w, Qt::Key_F7);
    QCOMPARE(h.exits, 0);
    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(h.exits, 1);
}

void tst_lifecycle::functionKeysWorkWithAnOpenList()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.activateWindow();
    auto* ports = child<QComboBox>(&w, QStringLiteral("portList"));
    ports->showPopup();
    QVERIFY(waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_F1);
    QCOMPARE(w.chartPanel().navigator().window().zoomLevel, int16_t(2));
    QVERIFY(!QApplication::activePopupWidget());
    // F4 in an editable combo box switches the ruler and opens no list.
    ports->setFocus();
    QTest::keyClick(ports, Qt::Key_F4);
    QVERIFY(w.chartPanel().rulerOn());
    QVERIFY(!QApplication::activePopupWidget());
    // Esc with a list open ends the program as from anywhere else.
    ports->showPopup();
    QVERIFY(waitFor([] { return QApplication::activePopupWidget() != nullptr; }, 1000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QCOMPARE(h.exits, 1);
}

void tst_lifecycle::escClosesOnlyTheMenuOrDialog_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("F3 menu") << int(Qt::Key_F3);
    QTest::newRow("F5 dialog") << int(Qt::Key_F5);
}

void tst_lifecycle::escClosesOnlyTheMenuOrDialog()
{
    QFETCH(int, key);
    Harness h(std::make_shared<RecordingLink>(), false);
    fillRing(
        h.data.dbPath(), 600, 600, [](int s) { return 46000 + s / 86400.0; },
        [](int s, int) { return float(s); });
    h.program->handOver();
    MainWindow& w = h.main();
    w.activateWindow();
    // Esc goes to what the key opened, as the operator's next key would.
    bool opened = false, stillOpen = true;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activePopupWidget();
        if (!shown)
            shown = QApplication::activeModalWidget();
        opened = shown != nullptr;
        if (!shown)
            return;
        QWidget* target = QApplication::focusWidget();
        if (!target || target->window() != shown)
            target = shown;
        QTest::keyClick(target, Qt::Key_Escape);
        stillOpen = shown->isVisible();
        if (stillOpen)
            shown->close(); // let the test go on if Esc did nothing
    });
    pressKey(&w, Qt::Key(key));
    QVERIFY(opened);
    QVERIFY(!stillOpen);
    QCOMPARE(h.exits, 0);
    QVERIFY(w.isVisible());
    // Esc on the window itself still exits.
    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(h.exits, 1);
}

void tst_lifecycle::typedTextsStayOutOfTheLists()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    for (const char* name : {"portList", "addressList"}) {
        auto* list = child<QComboBox>(&w, QString::fromLatin1(name));
        const int count = list->count();
        list->setFocus();
        list->lineEdit()->selectAll();
        QTest::keyClicks(list->lineEdit(), QStringLiteral("COM3"));
        QTest::keyClick(list->lineEdit(), Qt::Key_Return);
        QCOMPARE(list->count(), count);
        QCOMPARE(list->currentText(), QStringLiteral("COM3"));
    }
}

void tst_lifecycle::refusedCloseKeepsEverything()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    // The store makes the file; the chart's reader opens it once it is there.
    QVERIFY(waitFor([&] { return w.chartPanel().navigator().db().readable(); }, 5000));
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QVERIFY(w.chartPanel().navigator().db().isOpen());
    QVERIFY(w.loggingEnabled());
    QCOMPARE(h.exits, 0);
}

void tst_lifecycle::exitCommandEndsTheProcess()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("exitButton")), Qt::LeftButton);
    QCOMPARE(h.exits, 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.chartPanel().navigator().db().isOpen());
    QVERIFY(!w.loggingEnabled());
    QVERIFY(!w.keepsOpen());
}

// Records the locked file cannot take yet keep the program from ending: the
// window stays and says so; after the grace time the operator is asked, and
// either the program ends once the file takes them, or at once.
void tst_lifecycle::exitWaitsForRecordsThatWait_data()
{
    QTest::addColumn<int>("graceMs");
    QTest::addColumn<bool>("answer"); // to the question: wait for the records
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("dialog"); // the program's own question, left up
    QTest::newRow("stored within the grace time") << 600000 << true << false << false;
    QTest::newRow("operator waits") << 200 << true << true << false;
    QTest::newRow("operator ends now") << 200 << false << true << false;
    QTest::newRow("stored while asked") << 200 << true << false << true;
}

void tst_lifecycle::exitWaitsForRecordsThatWait()
{
    QFETCH(int, graceMs);
    QFETCH(bool, answer);
    QFETCH(bool, asked);
    QFETCH(bool, dialog);
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    Meter& meter = h.program->meter();
    QVERIFY(waitFor([&] { return meter.storeStatus().fileOpen; }, 5000));
    QVERIFY(waitFor([&] { return meter.unstoredRecords() == 0; }, 5000));
    int questions = 0, askedAbout = 0;
    w.exitGraceMs = graceMs;
    if (!dialog)
        w.askWaitForRecords = [&](int waiting) {
            ++questions;
            askedAbout = waiting;
            return answer;
        };

    SqlFile locker(h.data.dbPath());
    QVERIFY(locker.isOpen());
    const auto rows = [&] {
        const QVariant n = locker.value(QStringLiteral("SELECT COUNT(*) FROM pv_data"));
        return n.isNull() ? -1 : n.toInt();
    };
    const int before = rows();
    QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    constexpr int Taken = 3;
    for (int i = 0; i < Taken; ++i) {
        h.clock.advanceMs(1000);
        QVERIFY(meter.logger()->tick());
    }
    QVERIFY(waitFor([&] { return meter.storeStatus().waiting == Taken; }, 10000));

    pressKey(&w, Qt::Key_Escape);
    QCOMPARE(h.exits, 0);
    QVERIFY(w.isVisible());
    QVERIFY(w.exitPending());
    QCOMPARE(child<QLabel>(&w, QStringLiteral("storeStatus"))->text(),
             QStringLiteral("正在保存 3 条记录，保存后退出"));
    h.clock.advanceMs(1000);
    // The logger looks at a clock set by hand every LookAgainMs.
    QTest::qWait(2 * SampleLogger::LookAgainMs);
    QCOMPARE(meter.unstoredRecords(), Taken); // no record is taken after the exit command

    if (asked) {
        QVERIFY(waitFor([&] { return questions > 0; }, 10000));
        QCOMPARE(askedAbout, Taken);
    }
    QString shown; // the question's text, while it is up
    if (dialog) {
        // The question runs its own event loop: the file is freed from
        // inside it, and the question closes by itself once the records are
        // stored.
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                watch.stop();
                shown = box->text();
                locker.exec(QStringLiteral("ROLLBACK"));
            }
        });
        watch.start();
        QVERIFY(waitFor([&] { return h.exits == 1; }, 10000));
        QVERIFY(shown.startsWith(QStringLiteral("还有 3 条记录未能存入数据库（数据库被锁定）。")));
    } else if (answer) {
        QCOMPARE(h.exits, 0);
        QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(waitFor([&] { return h.exits == 1; }, 10000));
    }
    if (answer) {
        QCOMPARE(rows(), before + Taken);
        QVERIFY(!QApplication::activeModalWidget());
    } else {
        QCOMPARE(h.exits, 1);
        QCOMPARE(meter.unstoredRecords(), Taken);
    }
    QVERIFY(!w.isVisible());
    QCOMPARE(questions, asked ? 1 : 0);
}

void tst_lifecycle::layoutIsDrawnAtItsPlaces()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    w.onRefreshTick();
    const QImage img = w.grab().toImage();
    QCOMPARE(img.size(), QSize(1024, 761));
    struct Probe {
        const char* what;
        int x, y; // twips in the client area
        uint32_t color;
    };
    const Probe probes[] = {
        // The reading panel at (-30, 630); value fields inside it, 1500 x 285.
        {"measured value background", -30 + 1110 + 700, 630 + 210 + 140, 0xFFC0FF},
        {"delay parameter background", -30 + 11190 + 700, 630 + 960 + 140, 0xFFC0FF},
        {"clock date background", 12750 + 60, 30 + 60, 0x80FF80},
        {"clock time background", 14010 + 1200, 30 + 200, 0x80FF80},
        {"model field background", 14400 + 600, 390 + 200, 0xFFC0FF},
        {"relay 1 open", 210 + 30, 10830 + 40, 0xC0FFFF},
        {"relay 2 open", 1320 + 970, 10830 + 240, 0xC0FFFF},
        {"chart frame above the chart", 1620 + 6000, 2310 + 10, 0xC0C0FF},
        {"chart background", 1620 + 200, 2310 + 30 + 200, 0xC0FFC0},
        {"long tick bottom", 1650, 9900, 0xC00000},
        {"long tick left", 1480, 2340, 0xC00000},
        {"short tick right", 13700, 2940, 0x0000FF},
    };
    for (const Probe& p : probes)
        QVERIFY2(pixelAt(img, p.x, p.y) == rgb(p.color),
                 qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(p.what),
                                                         pixelAt(img, p.x, p.y).name())));
    // Red text of the Y-axis labels lies in their box, right-aligned.
    const QRect yLabel(px(60 + 90), px(2010 + 210), px(1080), px(285));
    bool red = false;
    for (int x = yLabel.left(); x <= yLabel.right(); ++x)
        for (int y = yLabel.top(); y <= yLabel.bottom(); ++y) {
            const QColor c = img.pixelColor(x, y);
            red |= c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    QVERIFY(red);
}

void tst_lifecycle::controlsStayWhenResized()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    const QRect before = child<QPushButton>(&w, QStringLiteral("exitButton"))->geometry();
    const QRect chart = child<QWidget>(&w, QStringLiteral("chartFrame"))->geometry();
    w.resize(600, 400);
    QCoreApplication::processEvents();
    QCOMPARE(child<QPushButton>(&w, QStringLiteral("exitButton"))->geometry(), before);
    QCOMPARE(child<QWidget>(&w, QStringLiteral("chartFrame"))->geometry(), chart);
}

// "报警状态" at its full size inside the client area, not cut by the
// bottom row: the same pixels in the window as in the label drawn on its
// own, at the window's size and when enlarged.
void tst_lifecycle::alarmCaptionIsWhole()
{
    Harness h(std::make_shared<RecordingLink>());
    MainWindow& w = h.main();
    auto* caption = child<QLabel>(&w, QStringLiteral("alarmCaption"));
    QCOMPARE(caption->text(), QStringLiteral("报警状态"));
    const QRect place(caption->mapTo(&w, QPoint(0, 0)), caption->size());
    QCOMPARE(place.size(), QSize(px(1035), px(255)));
    QCOMPARE(place.left(), px(870));
    QVERIFY(place.top() >= px(11115));
    QVERIFY(QRect(0, 0, px(15360), px(11415)).contains(place));
    QVERIFY(caption->parentWidget()->rect().contains(caption->geometry()));

    auto magenta = [](const QImage& img, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom() && y < img.height(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 150 && c.blue() > 150 && c.green() < 120;
            }
        return n;
    };
    const int whole = magenta(caption->grab().toImage(), caption->rect());
    QVERIFY(whole > 20);
    for (const QSize size : {QSize(1024, 761), QSize(1024, 820)}) {
        w.resize(size);
        QCoreApplication::processEvents();
        QCOMPARE(magenta(w.grab().toImage(), place), whole);
    }
}

// The message box of a second copy, like every box of Qt's own, has its
// buttons in Chinese with the rest of its texts.
void tst_lifecycle::qtButtonsSpeakTheInterfaceLanguage()
{
    auto box = [] {
        QMessageBox b(QMessageBox::Warning, QStringLiteral("TR8420P 系列交流电压电流表"),
                      QStringLiteral("程序已在运行。"), QMessageBox::Ok);
        return b.button(QMessageBox::Ok)->text();
    };
    QVERIFY(box().contains(QStringLiteral("OK")));
    QTranslator* t = installQtTranslations(*qApp);
    QVERIFY(t);
    QCOMPARE(box(), QStringLiteral("确定"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    QCoreApplication::removeTranslator(t);
    delete t;
    QVERIFY(box().contains(QStringLiteral("OK")));
}

QTEST_MAIN(tst_lifecycle)
#include "tst_lifecycle.moc"
