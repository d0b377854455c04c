// The window's CPU while it runs live at zoom level 4 against the paced
// simulator, beside two baselines of the same run: the same window with its
// link closed, and a bare Qt window with as many labels as the window and
// the same timers, changing the same fields' texts at the same rates and
// drawing a chart step a second. All three run side by side for 60 s after
// 5 s of settling. Each window is a child process of its own (this program
// again, with --window live, closed or bare); the live and closed ones are
// built as the tr8420p program builds them: the same application settings,
// the production clock, the splash and its hand-over, offscreen. Its CPU
// time comes from the scheduler (/proc/PID/task/*/schedstat), its whole
// life from getrusage once it has ended. The live window also polls and
// stores: beside the bare window runs bare_logger, which polls its own paced
// simulator through libmodbus and commits a record a second through the
// SQLite C API, and the two together are the bare baseline of the live
// window's whole work.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTime>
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

// With --census after the mode: which objects the window's event loop
// paints, wakes with timers and sends posted events to, counted over 30 s
// after 10 s of settling and printed to standard error; then the window as
// its partial repaints left it in the backing store beside the window
// painted whole, and the number of pixels in which they differ.
class Census : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (m_on && (e->type() == QEvent::Paint || e->type() == QEvent::Timer ||
                     e->type() == QEvent::MetaCall || e->type() == QEvent::LayoutRequest ||
                     e->type() == QEvent::UpdateRequest))
            ++m_counts[QStringLiteral("%1 %2 %3")
                           .arg(int(e->type()), 3)
                           .arg(QString::fromLatin1(o->metaObject()->className()),
                                o->objectName())];
        return false;
    }
    void print() const
    {
        for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
            std::fprintf(stderr, "%6d  %s\n", it.value(), qPrintable(it.key()));
    }
    bool m_on = false;
    QMap<QString, int> m_counts;
};

// The main window's backing store against a fresh paint of the window.
long long unlikePixels()
{
    QWidget* w = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow*>(t))
            w = t;
    // Offscreen, the backing store paints into an image.
    QPaintDevice* device = w && w->backingStore() ? w->backingStore()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return -1;
    const QImage kept = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
    const QImage whole = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (kept.size() != whole.size())
        return -2;
    long long unlike = 0;
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x)
            unlike += kept.pixel(x, y) != whole.pixel(x, y);
    if (const char* dir = std::getenv("TR8420P_CENSUS_DIR")) {
        kept.save(QString::fromLocal8Bit(dir) + QStringLiteral("/kept.png"));
        whole.save(QString::fromLocal8Bit(dir) + QStringLiteral("/whole.png"));
    }
    return unlike;
}

// The program as tr8420p builds it: the same application settings, the
// production clock, the splash and its hand-over, offscreen. shown is called
// once with the main window when it shows.
int runProgram(QApplication& app, const std::function<void(MainWindow&)>& shown)
{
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
        shown(*w);
    });
    poll.start();
    return app.exec();
}

// The child: the window, zoomed out to level 4 with F1, its link opened with
// 打开 when live.
int runWindow(int argc, char** argv, bool live)
{
    QApplication app(argc, argv);
    Census census;
    if (argc >= 4 && std::strcmp(argv[3], "--census") == 0) {
        app.installEventFilter(&census);
        QTimer::singleShot(10000, [&] { census.m_on = true; });
        QTimer::singleShot(40000, [&] {
            census.print();
            std::fprintf(stderr, "pixels the partial repaints left unlike a whole one: %lld\n",
                         unlikePixels());
            std::_Exit(0);
        });
    }
    return runProgram(app, [live](MainWindow& w) {
        auto* zoomOut = w.findChild<QPushButton*>(QStringLiteral("zoomOutButton"));
        while (w.chartPanel().navigator().window().zoomLevel < 4)
            zoomOut->click();
        if (live)
            w.findChild<QPushButton*>(QStringLiteral("openButton"))->click();
    });
}

// What the bare window draws a second: one step of a line into an image
// that holds the rest, and a repaint of the step's rectangle only.
class BareChart : public QWidget {
public:
    explicit BareChart(QWidget* parent) : QWidget(parent), m_image(800, 500, QImage::Format_RGB32)
    {
        m_image.fill(Qt::white);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void step(int y)
    {
        const QPoint from(m_x, m_y), to(m_x + 3, y);
        QPainter p(&m_image);
        p.setPen(QPen(Qt::red, 1));
        p.drawLine(from, to);
        p.end();
        update(QRect(from, to).normalized().adjusted(-1, -1, 1, 1));
        m_x = (m_x + 3) % (m_image.width() - 3);
        m_y = y;
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        p.drawImage(e->rect(), m_image, e->rect());
    }

private:
    QImage m_image;
    int m_x = 0, m_y = 250;
};

// The bare window: labels as many as the window's, placed in a grid, with
// the window's font; a poll every 500 ms changes three values, a 200 ms
// refresh puts them into their fields when they changed, a 1 s clock sets
// the time field and draws a chart step.
int runBareWindow(int argc, char** argv, int labels)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    substituteUiFont(false);
    QWidget w;
    w.resize(px(15360), px(11415));
    w.setFont(uiFont(9));
    std::vector<QLabel*> fields;
    for (int i = 0; i < labels; ++i) {
        auto* l = new QLabel(QString::number(i), &w);
        l->setGeometry(10 + (i % 10) * 100, 10 + (i / 10) * 24, 96, 20);
        l->setFrameStyle(QFrame::Box | QFrame::Plain);
        l->setAutoFillBackground(true);
        fields.push_back(l);
    }
    auto* chart = new BareChart(&w);
    chart->setGeometry(100, 250, 800, 500);
    w.show();
    float values[3] = {220.5f, 4.0f, 50.0f};
    QTimer poll, refresh, clock;
    poll.setInterval(500);
    refresh.setInterval(200);
    clock.setInterval(1000);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (float& v : values)
            v += 0.1f;
    });
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        for (int k = 0; k < 3 && k < labels; ++k) {
            const QString text = QString::number(values[k], 'f', 1);
            if (fields[size_t(k)]->text() != text)
                fields[size_t(k)]->setText(text);
        }
    });
    int y = 0;
    QObject::connect(&clock, &QTimer::timeout, [&] {
        if (labels > 3)
            fields[3]->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        y = (y + 37) % 500;
        chart->step(y);
    });
    poll.start();
    refresh.start();
    clock.start();
    return app.exec();
}

// The number of labels the main window shows, printed for the bare window.
int countLabels(int argc, char** argv)
{
    QApplication app(argc, argv);
    return runProgram(app, [](MainWindow& w) {
        int count = 0;
        for (const QLabel* l : w.findChildren<QLabel*>())
            count += l->isVisible() ? 1 : 0;
        std::printf("%d\n", count);
        std::fflush(stdout);
        std::_Exit(0);
    });
}

struct WindowRun {
    ChildFolders folders;
    std::unique_ptr<QProcess> sim;
    pid_t pid = -1;
    double cpuBefore = 0, cpuPerSecond = 0;
    struct rusage total {};
    bool ran = false;
};

pid_t spawn(const char* self, const char* mode, const ChildFolders& folders,
            const char* extra = nullptr)
{
    const QProcessEnvironment env = folders.environment();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const QString& k : env.keys())
            setenv(qPrintable(k), qPrintable(env.value(k)), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(self, self, "--window", mode, extra, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// bare_logger on device, storing into db.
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
    if (argc >= 4 && std::strcmp(argv[1], "--window") == 0 && std::strcmp(argv[2], "bare") == 0)
        return runBareWindow(argc, argv, std::atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0 && std::strcmp(argv[2], "count") == 0)
        return countLabels(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--window") == 0)
        return runWindow(argc, argv, std::strcmp(argv[2], "live") == 0);

    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    WindowRun live, closed, bare, bareLogger;
    int labels = 0;
    {
        QProcess count;
        count.setProcessEnvironment(bare.folders.environment());
        count.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--window"), QStringLiteral("count")});
        count.waitForFinished(30000);
        labels = count.readAllStandardOutput().trimmed().toInt();
    }
    if (labels <= 0) {
        std::printf("the window's labels could not be counted\n");
        return 1;
    }
    const QByteArray labelArg = QByteArray::number(labels);
    live.sim = startPacedSimulator(bin, live.folders);
    // The windows run side by side, so that they share the machine's state.
    live.pid = spawn(argv[0], "live", live.folders);
    closed.pid = spawn(argv[0], "closed", closed.folders);
    bare.pid = spawn(argv[0], "bare", bare.folders, labelArg.constData());
    bareLogger.sim = startPacedSimulator(bin, bareLogger.folders);
    QDir().mkpath(bareLogger.folders.dir.path() + QStringLiteral("/bare"));
    bareLogger.pid =
        spawnBareLogger(bin, QFileInfo(bareLogger.folders.portLink(1)).symLinkTarget(),
                        bareLogger.folders.dir.path() + QStringLiteral("/bare/bare.db"));
    QThread::sleep(WarmUpS);
    for (WindowRun* r : {&live, &closed, &bare, &bareLogger})
        r->cpuBefore = cpuSeconds(r->pid);
    QThread::sleep(MeasureS);
    for (WindowRun* r : {&live, &closed, &bare, &bareLogger}) {
        r->cpuPerSecond = (cpuSeconds(r->pid) - r->cpuBefore) / MeasureS;
        int status = 0;
        r->ran = waitpid(r->pid, &status, WNOHANG) == 0;
        kill(r->pid, SIGTERM);
        wait4(r->pid, &status, 0, &r->total);
    }
    for (WindowRun* r : {&live, &bareLogger}) {
        r->sim->terminate();
        r->sim->waitForFinished(5000);
    }

    auto lifeCpu = [](const struct rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    std::printf("the window at zoom level 4, %d s, live against the paced simulator; baselines "
                "of the same run: the same window with its link closed (earlier), a bare Qt "
                "window of %d labels and the same timers and texts (bare)\n",
                MeasureS, labels);
    if (!live.ran || !closed.ran || !bare.ran || !bareLogger.ran) {
        std::printf("a child ended early: live %s, closed %s, bare %s, bare logger %s\n",
                    live.ran ? "ran" : "ended", closed.ran ? "ran" : "ended",
                    bare.ran ? "ran" : "ended", bareLogger.ran ? "ran" : "ended");
        return 1;
    }
    const double bareWork = bare.cpuPerSecond + bareLogger.cpuPerSecond;
    std::printf("%-44s %-8s %10s %10s %7s\n", "figure / baseline", "baseline", "live", "base",
                "ratio");
    std::printf("%-44s %-8s %10.3f %10.3f %7.2f   (aim <= 1.15)\n",
                "CPU ms per second / link closed", "earlier", live.cpuPerSecond * 1e3,
                closed.cpuPerSecond * 1e3, live.cpuPerSecond / closed.cpuPerSecond);
    std::printf("%-44s %-8s %10.3f %10.3f %7.2f\n", "CPU ms per second / bare Qt window", "bare",
                live.cpuPerSecond * 1e3, bare.cpuPerSecond * 1e3,
                live.cpuPerSecond / bare.cpuPerSecond);
    std::printf("%-44s %-8s %10.3f %10.3f %7.2f\n", "CPU ms per second / bare window + logger",
                "bare", live.cpuPerSecond * 1e3, bareWork * 1e3, live.cpuPerSecond / bareWork);
    std::printf("%-44s %-8s %10.3f %10.3f %7.2f\n", "closed window's CPU ms per second / bare",
                "bare", closed.cpuPerSecond * 1e3, bare.cpuPerSecond * 1e3,
                closed.cpuPerSecond / bare.cpuPerSecond);
    std::printf("%-44s %-8s %10.3f %10.3f %7.2f\n", "whole life's CPU s (getrusage) / closed",
                "earlier", lifeCpu(live.total), lifeCpu(closed.total),
                lifeCpu(live.total) / lifeCpu(closed.total));
    return 0;
}
