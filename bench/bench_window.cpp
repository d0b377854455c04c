// The window's CPU while it runs live at zoom level 4 against the paced
// simulator, beside the same window with its link closed, both over 60 s of
// the same run after 5 s of settling. Each window is a child process of its
// own (this program again, with --window live or --window closed) built as
// the tr8420p program builds it: the same application settings, the
// production clock, the splash and its hand-over, offscreen. Its CPU time
// comes from the scheduler (/proc/PID/task/*/schedstat), its whole life from
// getrusage once it has ended.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>

#include "ChildProcess.h"
#include "core/Clock.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/Look.h"
#include "ui/main/DesktopApp.h"
#include "ui/main/MainWindow.h"

using namespace tr;
using namespace tr::bench;

namespace {

constexpr int WarmUpS = 5, MeasureS = 60;

// The child: the window, zoomed out to level 4 with F1, its link opened with
// 打开 when live.
int runWindow(int argc, char** argv, bool live)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tr8420p"));
    QApplication::setStyle(QStringLiteral("Fusion"));
    substituteUiFont(false);
    SystemClock clock;
    DesktopApp program(clock, {});
    program.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        MainWindow* w = program.mainWindow();
        if (!w || !w->isVisible())
            return;
        poll.stop();
        auto* zoomOut = w->findChild<QPushButton*>(QStringLiteral("zoomOutButton"));
        while (w->chartPanel().navigator().window().zoomLevel < 4)
            zoomOut->click();
        if (live)
            w->findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    });
    poll.start();
    return app.exec();
}

struct WindowRun {
    ChildFolders folders;
    std::unique_ptr<QProcess> sim;
    pid_t pid = -1;
    double cpuBefore = 0, cpuPerSecond = 0;
    struct rusage total {};
    bool ran = false;
};

pid_t spawn(const char* self, const char* mode, const ChildFolders& folders)
{
    const QProcessEnvironment env = folders.environment();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const QString& k : env.keys())
            setenv(qPrintable(k), qPrintable(env.value(k)), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(self, self, "--window", mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv, std::strcmp(argv[2], "live") == 0);

    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    WindowRun live, closed;
    live.sim = startPacedSimulator(bin, live.folders);
    // Both windows run side by side, so that they share the machine's state.
    live.pid = spawn(argv[0], "live", live.folders);
    closed.pid = spawn(argv[0], "closed", closed.folders);
    QThread::sleep(WarmUpS);
    live.cpuBefore = cpuSeconds(live.pid);
    closed.cpuBefore = cpuSeconds(closed.pid);
    QThread::sleep(MeasureS);
    for (WindowRun* r : {&live, &closed}) {
        r->cpuPerSecond = (cpuSeconds(r->pid) - r->cpuBefore) / MeasureS;
        int status = 0;
        r->ran = waitpid(r->pid, &status, WNOHANG) == 0;
        kill(r->pid, SIGTERM);
        wait4(r->pid, &status, 0, &r->total);
    }
    live.sim->terminate();
    live.sim->waitForFinished(5000);

    auto lifeCpu = [](const struct rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("the window at zoom level 4, %d s, live against the paced simulator and with its "
                "link closed (baseline: the same window, link closed)\n",
                MeasureS);
    if (!live.ran || !closed.ran) {
        std::printf("a window ended early: live %s, closed %s\n", live.ran ? "ran" : "ended",
                    closed.ran ? "ran" : "ended");
        return 1;
    }
    std::printf("%-40s %12s %12s %7s\n", "figure / baseline", "live", "closed", "ratio");
    std::printf("%-40s %12.3f %12.3f %7.2f   (aim <= 1.15)\n", "CPU ms per second",
                live.cpuPerSecond * 1e3, closed.cpuPerSecond * 1e3,
                live.cpuPerSecond / closed.cpuPerSecond);
    std::printf("%-40s %12.3f %12.3f %7.2f\n", "whole life's CPU s (getrusage)",
                lifeCpu(live.total), lifeCpu(closed.total),
                lifeCpu(live.total) / lifeCpu(closed.total));
    return 0;
}
