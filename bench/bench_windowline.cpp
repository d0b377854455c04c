// The window over a line of fourteen meters on a paced 9600 bit/s line, one
// of them silent. Two figures, each beside its baselines of the same run:
// - the GUI thread's longest stall: a probe that asks to run every 10 ms in
//   the window's own process (the window built as the program builds it,
//   its line opened at start; its overview, then a meter chosen), beside the same probe in a bare
//   Qt event loop of the same process before the window starts;
// - CPU: three programs side by side for 60 s after 5 s of settling, each
//   with its own folders and its own paced simulator: the window over the 14
//   meters, the window over one meter, and the headless logger over the same
//   14 meters; the ratios of the first to the other two.
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/wait.h>

#include "ChildProcess.h"
#include "core/Clock.h"
#include "support/TestSupport.h"
#include "ui/common/Look.h"
#include "ui/main/DesktopApp.h"

using namespace tr;
using namespace tr::bench;

namespace {

constexpr int Meters = 14, WarmUpS = 5, MeasureS = 60, StallS = 30;

// The longest delay of a 10 ms probe beyond its period over seconds, in ms.
double longestStall(int seconds)
{
    double longest = 0;
    QElapsedTimer since;
    since.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer); // a coarse timer may fire early or late by 5 %
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, double(since.nsecsElapsed()) / 1e6 - 10);
        since.restart();
    });
    probe.start();
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return longest;
}

std::unique_ptr<QProcess> pacedSimulator(const QString& bin, const ChildFolders& f,
                                         const QString& addresses)
{
    auto sim = std::make_unique<QProcess>();
    sim->setProcessEnvironment(f.environment());
    sim->start(bin + QStringLiteral("/tr8420p-sim"),
               {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--quiet"),
                QStringLiteral("--pace"), QStringLiteral("--address"), addresses});
    for (int i = 0; i < 500 && !QFile::symLinkTarget(f.portLink(1)).size(); ++i)
        QThread::msleep(10);
    return sim;
}

void endProcess(QProcess& p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    p.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tr8420p"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    substituteUiFont(false);
    const QString bin = QCoreApplication::applicationDirPath();
    const QString many = QStringLiteral("1-%1").arg(Meters);
    const QString answering = QStringLiteral("1-%1").arg(Meters - 1); // the last is silent

    // The stall: a bare event loop, then the window over the line.
    const double bare = longestStall(5);
    double windowStall = -1, chosenStall = -1;
    {
        ChildFolders f;
        qputenv("XDG_DATA_HOME", f.data().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (f.dir.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", (f.dir.path() + QStringLiteral("/state")).toLocal8Bit());
        auto sim = pacedSimulator(bin, f, answering);
        SystemClock clock;
        DesktopOptions o;
        LineSpec line;
        line.port = 1;
        for (int a = 1; a <= Meters; ++a)
            line.addresses.push_back(a);
        o.lines = {line};
        o.openAtStart = true;
        o.endProcess = [] {};
        DesktopApp program(clock, o);
        program.start();
        longestStall(WarmUpS); // the splash, its hand-over, the first rounds
        windowStall = longestStall(StallS);
        // One of them chosen: its main window with the chart, live.
        program.chooseMeter(1);
        longestStall(2);
        chosenStall = longestStall(StallS / 2);
        program.station().closeLines();
        program.station().finishStoring();
        endProcess(*sim);
    }
    std::printf("gui_stall_14_meters_ms overview %.2f, a meter chosen %.2f  (bare event loop "
                "%.2f)\n",
                windowStall, chosenStall, bare);

    // CPU, three programs side by side.
    ChildFolders fMany, fOne, fLogger;
    auto simMany = pacedSimulator(bin, fMany, answering);
    auto simOne = pacedSimulator(bin, fOne, QStringLiteral("1"));
    auto simLogger = pacedSimulator(bin, fLogger, answering);
    const QString window = bin + QStringLiteral("/tr8420p");
    const QStringList offscreen{QStringLiteral("-platform"), QStringLiteral("offscreen")};
    Usage many14, one, logger;
    std::thread a([&] {
        many14 = measureRun(window,
                            QStringList{QStringLiteral("--port"), QStringLiteral("1"),
                                        QStringLiteral("--address"), many} +
                                offscreen,
                            fMany.environment(), WarmUpS, MeasureS);
    });
    std::thread b([&] {
        one = measureRun(window,
                         QStringList{QStringLiteral("--port"), QStringLiteral("1"),
                                     QStringLiteral("--address"), QStringLiteral("1")} +
                             offscreen,
                         fOne.environment(), WarmUpS, MeasureS);
    });
    std::thread c([&] {
        logger = measureRun(
            bin + QStringLiteral("/tr8420p-logger"),
            {QStringLiteral("--port"), QStringLiteral("1"), QStringLiteral("--address"), many},
            fLogger.environment(), WarmUpS, MeasureS);
    });
    a.join();
    b.join();
    c.join();
    for (auto* s : {simMany.get(), simOne.get(), simLogger.get()})
        endProcess(*s);
    std::printf("cpu_window_14_meters %.4f s/s  (window over 1 meter %.4f, logger over 14 %.4f)\n",
                many14.cpuPerSecond, one.cpuPerSecond, logger.cpuPerSecond);
    std::printf("ratio_to_window_1 %.2f  ratio_to_logger_14 %.2f  (all ran: %d %d %d)\n",
                many14.cpuPerSecond / std::max(1e-9, one.cpuPerSecond),
                many14.cpuPerSecond / std::max(1e-9, logger.cpuPerSecond), many14.ran, one.ran,
                logger.ran);
    return many14.ran && one.ran && logger.ran ? 0 : 1;
}
