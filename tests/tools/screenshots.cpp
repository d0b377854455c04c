// tr8420p-screenshots DIR [--language en|zh]: saves PNGs of every window as
// the operator sees it, with a fixed clock, a prefilled history and the
// simulated meter on port 1, in Chinese unless English is asked for.
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "core/Language.h"
#include "core/Numbers.h"
#include "link/Poller.h"
#include "store/SampleLogger.h"
#include "support/LineOfMeters.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartOutput.h"
#include "ui/chart/ChartPage.h"
#include "ui/chart/ChartPanel.h"
#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OverviewWindow.h"
#include "ui/main/SplashScreen.h"
#include "ui/overview/LineOverview.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

namespace {

bool save(QWidget* w, const QString& dir, const QString& name);

// The overview of a line of meters at addresses 1..count on port, the
// simulated meters answering at 1..count - 1 and the last one silent, in the
// part of the main window's client area between the port panel and the
// bottom row.
bool saveOverview(const DataDir& data, int port, int count, const QString& dir, const QString& name)
{
    Simulator sim({QStringLiteral("--address"), QStringLiteral("1-%1").arg(count - 1)}, port);
    if (!sim.isReady())
        return false;
    SystemClock clock;
    std::vector<int> addresses;
    for (int a = 1; a <= count; ++a)
        addresses.push_back(a);
    LineOfMeters line(data, clock, addresses, port);
    LineOverview overview;
    overview.resize(1024, 670);
    std::vector<OverviewEntry> entries;
    for (size_t i = 0; i < line.meters.size(); ++i)
        entries.push_back({line.ids[i], addresses[i], line.meters[i].get()});
    overview.setEntries(entries);
    overview.show();
    waitFor(
        [&] {
            for (int i = 0; i + 1 < count; ++i)
                if (!overview.look(i).linkOk || overview.look(i).stale ||
                    overview.look(i).store.isEmpty())
                    return false;
            return overview.look(count - 1).silent;
        },
        30000);
    QTest::qWait(1500); // a record stored by each
    overview.setCurrentIndex(1);
    return save(&overview, dir, name);
}

// The window over a line: three meters and a silent fourth on port, opened
// at start; its overview, then meter 2 chosen.
bool saveLineWindow(int port, const QString& dir)
{
    Simulator sim({QStringLiteral("--address"), QStringLiteral("1-3")}, port);
    if (!sim.isReady())
        return false;
    SystemClock clock;
    DesktopOptions o;
    LineSpec line;
    line.port = port;
    line.addresses = {1, 2, 3, 4};
    o.lines = {line};
    o.openAtStart = true;
    o.endProcess = [] {};
    DesktopApp program(clock, o);
    program.handOver();
    LineOverview& overview = program.overviewWindow()->overview();
    waitFor(
        [&] {
            for (int i = 0; i < 3; ++i)
                if (!overview.look(i).linkOk || overview.look(i).stale ||
                    overview.look(i).store.isEmpty())
                    return false;
            return overview.look(3).silent;
        },
        30000);
    QTest::qWait(1500);
    bool ok = save(program.overviewWindow(), dir, QStringLiteral("line-overview.png"));
    program.chooseMeter(1);
    QTest::qWait(4000); // a few records of meter 2 on its chart
    ok &= save(program.mainWindow(), dir, QStringLiteral("line-meter.png"));
    program.station().closeLines();
    program.station().finishStoring();
    return ok;
}

// Walks the program through a fixed scenario and saves a picture at each stage: splash, live
// chart, ruler, moved-back chart, parameter editor and lost meter. main() prefills the history,
// stops the window's, logger's and poller's timers and then drives each tick itself, so the
// pictures do not depend on timing. Stages build on one another, since zoom, pan and ruler state
// carry over from one save() to the next.
bool save(QWidget* w, const QString& dir, const QString& name)
{
    // Delivers pending layout and paint events, so that the grab shows the latest state.
    QCoreApplication::processEvents();
    const bool ok = w->grab().save(dir + u'/' + name);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(dir + u'/' + name));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    std::optional<Language> language = Language::Chinese;
    if (argc == 4 && QByteArray(argv[2]) == "--language")
        language = parseLanguage(QString::fromLocal8Bit(argv[3]));
    if ((argc != 2 && argc != 4) || !language) {
        std::fprintf(stderr, "usage: tr8420p-screenshots DIR [--language en|zh]\n");
        return 2;
    }
    installTranslation(app, *language);
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(dir);
    setUpFonts(*language == Language::English);

    DataDir data;
    Simulator sim;
    if (!sim.isReady()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // Two hours of history, one record a second, with a ten-minute gap.
    const QDateTime now(QDate(2026, 12, 22), QTime(14, 30, 0));
    const int records = 7200;
    auto when = [&](int s) {
        const int age = records - s + (s < 3000 ? 600 : 0);
        return dayCount(now.date()) + (timeOfDay(now.time()) * 86400 - age) / 86400.0;
    };
    auto value = [](int s, int k) {
        const double pv = 2200 + 300 * std::sin(s * 2 * M_PI / 120) + 40 * std::sin(s / 2.7);
        switch (k) {
        case 0: return float(std::round(pv));
        case 1: return float(std::round(400 + (pv / 5000) * 1600));
        case 2: return float(5000 + std::round(3 * std::sin(s / 7.0)));
        case 3: return float(std::round(pv * 0.98));
        default: return 0.0f;
        }
    };
    fillRing(data.dbPath(), records, records, when, value);

    FixedClock clock(now);
    DesktopOptions o;
    o.station.aloneSampleDbPath = data.dbPath();
    o.endProcess = [] {};
    o.station.linkThread = false; // the polls below are driven by hand
    DesktopApp program(clock, o);
    program.start();
    SplashScreen* splash = program.splash();
    child<QTimer>(splash, QStringLiteral("countTimer"))->stop();
    bool ok = save(splash, dir, QStringLiteral("splash.png"));
    splash->onHandOverTick();

    MainWindow& w = *program.mainWindow();
    // Every tick below is driven by hand on the fixed clock.
    for (const char* name : {"refreshTimer", "redrawTimer", "clockTimer"})
        child<QTimer>(&w, QString::fromLatin1(name))->stop();
    program.meter().stopLoggerTimer();
    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("openButton")), Qt::LeftButton);
    Poller& poll = *program.line().poller();
    poll.stop();
    for (int second = 0; second < 45; ++second) {
        poll.pollOnce();
        clock.advanceMs(1000);
        program.meter().logger()->tick();
        w.onRefreshTick();
        w.clockPanel().onClockTick();
    }
    ok &= save(&w, dir, QStringLiteral("main-live-zoom1.png"));
    // The Y-scale editor, opened by a double-click on the axis, then taken.
    QTest::mouseDClick(child<QLabel>(&w, QStringLiteral("yLabel%1").arg(2)), Qt::LeftButton);
    child<QLineEdit>(&w, QStringLiteral("scaleInput"))->setText(QStringLiteral("6000"));
    ok &= save(&w, dir, QStringLiteral("main-scale-editor.png"));
    child<QPushButton>(&w, QStringLiteral("scaleButton"))->click();
    for (int i = 0; i < 3; ++i)
        w.chartPanel().zoomOut();
    w.onRefreshTick();
    ok &= save(&w, dir, QStringLiteral("main-live-zoom4.png"));
    w.chartPanel().toggleRuler();
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(7000);
    ok &= save(&w, dir, QStringLiteral("main-ruler-zoom4.png"));
    for (int i = 0; i < 3; ++i)
        w.chartPanel().zoomIn();
    child<QSlider>(&w, QStringLiteral("rulerSlider"))->setValue(4000);
    ok &= save(&w, dir, QStringLiteral("main-ruler-zoom1.png"));
    w.chartPanel().toggleRuler();
    for (int i = 0; i < 55; ++i)
        w.chartPanel().panOlder();
    w.clockPanel().onClockTick();
    ok &= save(&w, dir, QStringLiteral("main-moved-back.png"));
    // The page that "F3 打印" prints, as PDF and PNG.
    ok &= saveChartPdf(chartPage(w.chartPanel()), dir + QStringLiteral("/chart-page.pdf"));
    ok &= saveChartPng(chartPage(w.chartPanel()), dir + QStringLiteral("/chart-page.png"));
    while (w.chartPanel().navigator().window().panSteps > 0)
        w.chartPanel().panNewer();
    // F7 on to the oldest record at level 1, then the widest level: the
    // window keeps records in every slot.
    for (int i = 0; i < 200 && !w.chartPanel().navigator().window().panLimit; ++i)
        w.keyDown(118); // F7
    for (int i = 0; i < 3; ++i)
        w.keyDown(112); // F1
    w.clockPanel().onClockTick();
    ok &= save(&w, dir, QStringLiteral("main-oldest-zoom4.png"));
    for (int i = 0; i < 3; ++i)
        w.keyDown(113); // F2
    // A time gone to (as F5 does), then one step back from there.
    w.chartPanel().goToTime(now.addSecs(-3000));
    w.keyDown(118); // F7
    ok &= save(&w, dir, QStringLiteral("main-time-then-older.png"));
    w.chartPanel().toggleRuler(); // off, back to the live end
    while (w.chartPanel().navigator().window().panSteps > 0)
        w.chartPanel().panNewer();

    QTest::mouseClick(child<QPushButton>(&w, QStringLiteral("editorButton")), Qt::LeftButton);
    ParameterEditor& e = *program.editor();
    ok &= save(&e, dir, QStringLiteral("editor-opened.png"));
    poll.pollOnce();
    e.onRefreshTick();
    const char* names[4] = {"relay", "retransmission", "input", "communication"};
    for (int t = 0; t < 4; ++t) {
        child<QTabBar>(&e, QStringLiteral("tabStrip"))->setCurrentIndex(t);
        ok &= save(&e, dir, QStringLiteral("editor-%1.png").arg(QLatin1String(names[t])));
    }
    // The results of writes: one done, one without a number, one the meter refuses.
    child<QTabBar>(&e, QStringLiteral("tabStrip"))->setCurrentIndex(0);
    child<QLineEdit>(&e, QStringLiteral("input4"))->setText(QStringLiteral("2450"));
    child<QPushButton>(&e, QStringLiteral("writeButton4"))->click();
    child<QLineEdit>(&e, QStringLiteral("input5"))->clear();
    child<QPushButton>(&e, QStringLiteral("writeButton5"))->click();
    child<QLineEdit>(&e, QStringLiteral("input6"))->setText(QStringLiteral("99999"));
    child<QPushButton>(&e, QStringLiteral("writeButton6"))->click();
    poll.pollOnce();
    e.onRefreshTick();
    ok &= save(&e, dir, QStringLiteral("editor-relay-written.png"));
    QTest::mouseClick(child<QPushButton>(&e, QStringLiteral("backButton")), Qt::LeftButton);

    // The meter goes away: the values stay, grey, and the status says so.
    sim.vanish();
    poll.pollOnce();
    w.onRefreshTick();
    ok &= save(&w, dir, QStringLiteral("main-meter-gone.png"));

    // A line of meters at a glance: three and a silent fourth, and as many
    // as a 9600 bit/s line carries (fourteen), the last silent.
    ok &= saveOverview(data, 2, 4, dir, QStringLiteral("overview-4.png"));
    ok &= saveOverview(data, 3, 14, dir, QStringLiteral("overview-14.png"));
    ok &= saveLineWindow(4, dir);
    return ok ? 0 : 1;
}
