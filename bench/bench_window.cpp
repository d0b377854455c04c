// The window's CPU while it runs live at zoom level 4 against the paced
// simulator, beside a bare Qt window doing the same work with a bare C
// logger, and beside the same window with its link closed, all over 60 s of
// the same run after 5 s of settling. Each window is a child process of its
// own (this program again, with --window live, closed or bare). The live and
// closed windows are built as the tr8420p program builds them: the same
// application settings, the production clock, the splash and its hand-over,
// offscreen. The bare window has no program code: a widget of the main
// window's size with eleven readings refreshed at the poll's period and a
// chart of eleven curves of 321 points redrawn once a second, its timers
// those of the program (the logger's tick, the poll, the record); bare_logger
// polls its own paced simulator through libmodbus and commits a record a
// second through the SQLite C API, and its CPU counts with the bare window's.
// The CPU time comes from the scheduler (/proc/PID/task/*/schedstat), the
// whole life from getrusage once a child has ended.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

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

// The bare window's chart: a grid and eleven curves of 321 points, one
// polyline each, the newest point taken each second.
class BareChart : public QWidget {
public:
    BareChart()
    {
        for (int k = 0; k < 11; ++k) {
            QPen p{QColor::fromHsv(k * 32, 255, 200)};
            p.setWidth(2);
            p.setCosmetic(true);
            m_pens[k] = p;
        }
        m_grid = QPen(QColor(0, 0, 192), 1, Qt::DotLine);
    }
    void take(double t)
    {
        m_newest = (m_newest + 1) % 321;
        for (int k = 0; k < 11; ++k)
            m_values[m_newest][k] = float(0.5 + 0.4 * std::sin(t / 30 + k));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xC0, 0xFF, 0xC0));
        p.setPen(m_grid);
        for (int i = 0; i <= 24; ++i)
            p.drawLine(0, height() * i / 24, width(), height() * i / 24);
        for (int i = 0; i <= 32; ++i)
            p.drawLine(width() * i / 32, 0, width() * i / 32, height());
        QPointF points[321];
        for (int k = 0; k < 11; ++k) {
            for (int i = 0; i < 321; ++i)
                points[i] = QPointF(width() * i / 320.0,
                                    height() * (1 - m_values[(m_newest + 1 + i) % 321][k]));
            p.setPen(m_pens[k]);
            p.drawPolyline(points, 321);
        }
    }

private:
    QPen m_pens[11], m_grid;
    float m_values[321][11] = {};
    int m_newest = 0;
};

// The bare child: the window, its readings at the poll's period, its chart
// once a second, and the logger's tick of 100 ms, which only reads the clock.
int runBareWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QWidget window;
    window.resize(1024, 761); // the main window's size
    auto* layout = new QVBoxLayout(&window);
    auto* readings = new QHBoxLayout;
    QLabel* labels[11];
    for (QLabel*& l : labels) {
        l = new QLabel(QStringLiteral("0.000"));
        readings->addWidget(l);
    }
    layout->addLayout(readings);
    auto* chart = new BareChart;
    layout->addWidget(chart, 1);
    window.show();
    QTimer tick, poll, record;
    qint64 now = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { now = QDateTime::currentMSecsSinceEpoch(); });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (int k = 0; k < 11; ++k)
            labels[k]->setText(QString::number(double((now / 100 + k) % 10000) / 1000, 'f', 3));
    });
    QObject::connect(&record, &QTimer::timeout, [&] { chart->take(double(now) / 1000); });
    tick.start(100);
    poll.start(500);
    record.start(1000);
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

pid_t spawnBareLogger(const QString& bin, const QString& device, const QString& db)
{
    const QByteArray program = QFile::encodeName(bin + QStringLiteral("/bare_logger")),
                     dev = QFile::encodeName(device), file = QFile::encodeName(db);
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.constData(), program.constData(), dev.constData(), file.constData(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0)
        return std::strcmp(argv[2], "bare") == 0
                   ? runBareWindow(argc, argv)
                   : runWindow(argc, argv, std::strcmp(argv[2], "live") == 0);

    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    WindowRun live, closed, bare, bareLogger;
    live.sim = startPacedSimulator(bin, live.folders);
    bare.sim = startPacedSimulator(bin, bare.folders);
    // All run side by side, so that they share the machine's state.
    live.pid = spawn(argv[0], "live", live.folders);
    closed.pid = spawn(argv[0], "closed", closed.folders);
    bare.pid = spawn(argv[0], "bare", bare.folders);
    QDir().mkpath(bare.folders.dir.path() + QStringLiteral("/bare"));
    bareLogger.pid = spawnBareLogger(bin, QFileInfo(bare.folders.portLink(1)).symLinkTarget(),
                                     bare.folders.dir.path() + QStringLiteral("/bare/bare.db"));
    QThread::sleep(WarmUpS);
    WindowRun* runs[] = {&live, &closed, &bare, &bareLogger};
    for (WindowRun* r : runs)
        r->cpuBefore = cpuSeconds(r->pid);
    QThread::sleep(MeasureS);
    for (WindowRun* r : runs) {
        r->cpuPerSecond = (cpuSeconds(r->pid) - r->cpuBefore) / MeasureS;
        int status = 0;
        r->ran = waitpid(r->pid, &status, WNOHANG) == 0;
        kill(r->pid, SIGTERM);
        wait4(r->pid, &status, 0, &r->total);
    }
    for (WindowRun* r : {&live, &bare}) {
        r->sim->terminate();
        r->sim->waitForFinished(5000);
    }

    auto lifeCpu = [](const struct rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("the window at zoom level 4, %d s, live against the paced simulator; baselines: "
                "bare = a bare Qt window with the same timers and a bare C logger (libmodbus, "
                "SQLite C API) against their own paced simulator, earlier = the same window "
                "with its link closed\n",
                MeasureS);
    if (!live.ran || !closed.ran || !bare.ran || !bareLogger.ran) {
        std::printf("a child ended early: live %s, closed %s, bare window %s, bare logger %s\n",
                    live.ran ? "ran" : "ended", closed.ran ? "ran" : "ended",
                    bare.ran ? "ran" : "ended", bareLogger.ran ? "ran" : "ended");
        return 1;
    }
    const double bareCpu = bare.cpuPerSecond + bareLogger.cpuPerSecond;
    const double liveLife = lifeCpu(live.total), closedLife = lifeCpu(closed.total),
                 bareLife = lifeCpu(bare.total) + lifeCpu(bareLogger.total);
    std::printf("%-54s %-8s %12s %12s %7s\n", "figure / baseline", "baseline", "figure", "baseline",
                "ratio");
    std::printf("%-54s %-8s %12.3f %12.3f %7.2f\n",
                "CPU ms per second: live / bare window + bare logger", "bare",
                live.cpuPerSecond * 1e3, bareCpu * 1e3, live.cpuPerSecond / bareCpu);
    std::printf("%-54s %-8s %12.3f %12.3f %7.2f   (aim <= 1.15)\n",
                "CPU ms per second: live / link closed", "earlier", live.cpuPerSecond * 1e3,
                closed.cpuPerSecond * 1e3, live.cpuPerSecond / closed.cpuPerSecond);
    std::printf("%-54s %-8s %12.3f %12.3f %7.2f\n",
                "whole life's CPU s: live / bare window + bare logger", "bare", liveLife, bareLife,
                liveLife / bareLife);
    std::printf("%-54s %-8s %12.3f %12.3f %7.2f\n", "whole life's CPU s: live / link closed",
                "earlier", liveLife, closedLife, liveLife / closedLife);
    std::printf("bare window %.3f ms/s, bare logger %.3f ms/s\n", bare.cpuPerSecond * 1e3,
                bareLogger.cpuPerSecond * 1e3);
    return 0;
}
