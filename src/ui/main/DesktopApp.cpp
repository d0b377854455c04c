// This file implements the windowed program's start-up, hand-over and window switches.
#include "ui/main/DesktopApp.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "ui/editor/ParameterEditor.h"
#include "ui/main/MainWindow.h"
#include "ui/main/OverviewWindow.h"
#include "ui/main/PortPanel.h"
#include "ui/main/PublishText.h"
#include "ui/main/SplashScreen.h"
#include "ui/overview/LineOverview.h"

namespace tr {

namespace {

size_t metersOn(const std::vector<LineSpec>& lines)
{
    size_t meters = 0;
    for (const LineSpec& l : lines)
        meters += l.addresses.size();
    return meters;
}

// One meter is polled every 500 ms; several share the wire on the logger's
// schedule.
StationPolling pollingFor(size_t meters)
{
    return meters > 1 ? StationPolling::Logger : StationPolling::Window;
}

StationOptions windowPolling(StationOptions o, const std::vector<LineSpec>& lines)
{
    o.polling = pollingFor(metersOn(lines));
    return o;
}

std::vector<LineSpec> linesToBuild(std::vector<LineSpec> lines)
{
    if (lines.empty())
        lines.push_back(DesktopOptions::defaultMeter());
    if (lines.size() == 1 && lines.front().addresses.empty())
        lines.front().addresses = {1};
    return lines;
}

// The window's lines: the logger's when attached to it.
std::vector<LineSpec> linesToBuild(const DesktopOptions& o)
{
    return o.attachTo ? Station::linesOf(*o.attachTo) : linesToBuild(o.lines);
}

bool processRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The offers name the same sockets with the same meters on them.
bool sameLines(const AttachOffer& a, const AttachOffer& b)
{
    const auto sameMeter = [](const OfferedMeter& x, const OfferedMeter& y) {
        return x.address == y.address && x.id == y.id && x.sampleDbPath == y.sampleDbPath;
    };
    return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(),
                      [&](const OfferedLine& x, const OfferedLine& y) {
                          return x.socketPath == y.socketPath &&
                                 std::equal(x.meters.begin(), x.meters.end(), y.meters.begin(),
                                            y.meters.end(), sameMeter);
                      });
}

} // namespace

LineSpec DesktopOptions::defaultMeter()
{
    LineSpec line;
    line.port = 1;
    line.addresses = {1};
    return line;
}

DesktopApp::DesktopApp(const Clock& clock, DesktopOptions options)
    : m_station(clock, windowPolling(std::move(options.station), linesToBuild(options))),
      m_endProcess(std::move(options.endProcess)),
      m_openAtStart(options.openAtStart || options.attachTo)
{
    if (!m_endProcess)
        m_endProcess = [] { ::_exit(0); };
    // The front end has checked the lines (Station::refusal); the logger
    // runs the lines it offers.
    [[maybe_unused]] const QString unbuilt = options.attachTo
                                                 ? m_station.attach(*options.attachTo)
                                                 : m_station.build(linesToBuild(options.lines));
    Q_ASSERT(unbuilt.isEmpty());
    // Publishing's lines go to standard error, its trouble also beneath the
    // link's state.
    QObject::connect(&m_station, &Station::publishEvent,
                     [this](int, MqttPublisher::Event e, const QString& text) {
                         std::fprintf(stderr, "%s\n", qPrintable(text));
                         showPublishEvent(*this, e, text);
                     });
}

DesktopApp::~DesktopApp()
{
    // The station goes last: what it says from now on has no window to go to.
    QObject::disconnect(&m_station, nullptr, nullptr, nullptr);
    delete m_editor;
    delete m_splash;
}

const LinkMonitor& DesktopApp::linkMonitor() const
{
    return severalMeters() ? meter().linkMonitor() : line().linkMonitor();
}

void DesktopApp::start()
{
    m_splash = new SplashScreen;
    QObject::connect(m_splash, &SplashScreen::handOverDue, [this] { handOver(); });
    m_splash->start();
    m_splash->show();
}

void DesktopApp::handOver()
{
    if (m_splash) {
        m_splash->close(); // deletes itself once its tick has returned
        m_splash = nullptr;
    }

    showFirstWindow();

    // The chart's connection has created the file before the logger opens
    // it; a publisher that cannot use its settings has said so.
    m_station.start();
    if (m_openAtStart) {
        m_station.openLines();
        for (int i = 0; i < m_station.lineCount(); ++i)
            noteLineOpen(i, true);
        if (m_main)
            m_main->showLineOpen(true);
    }
    if (attached()) {
        m_loggerWatch = new QTimer(&m_station);
        m_loggerWatch->setInterval(LoggerCheckMs);
        QObject::connect(m_loggerWatch, &QTimer::timeout, [this] { checkLogger(); });
        m_loggerWatch->start();
    }
}

void DesktopApp::checkLogger()
{
    if (!attached())
        return;
    // A logger that stops cleanly takes its offer away; one that was killed
    // leaves it, naming a process that is gone. A logger started again on
    // the same lines offers the same sockets, which the lines reach again;
    // one on other lines is not this window's.
    // The file is read again only when it was replaced or changed; in
    // between, whether its process still runs is all that can change.
    const QString folder = m_station.dataFolderLock().folder();
    OfferSeen seen;
    struct stat st;
    if (::stat(QFile::encodeName(offerPath(folder)).constData(), &st) == 0)
        seen = {quint64(st.st_ino), qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                qint64(st.st_size)};
    if (!(seen == m_offerSeen)) {
        m_offerSeen = seen;
        QString why;
        m_offerRead = readOffer(folder, &why);
    }
    const std::optional<AttachOffer>& offer = m_offerRead;
    const AttachOffer& was = *m_station.attachedTo();
    const bool runs = offer && processRuns(offer->pid) && sameLines(*offer, was);
    if (runs == !m_loggerStopped)
        return;
    m_loggerStopped = !runs;
    std::fprintf(stderr, "tr8420p: the logger %s (pid %lld) %s\n", qPrintable(was.program),
                 qlonglong(runs ? offer->pid : was.pid), runs ? "runs again" : "has stopped");
    m_station.noteLoggerRunning(runs);
    if (!runs)
        askToOpenLines();
    else if (m_loggerQuestion)
        m_loggerQuestion->done(QMessageBox::Cancel); // nothing to choose any more
}

void DesktopApp::askToOpenLines()
{
    QWidget* over = m_main && m_main->isVisible() ? static_cast<QWidget*>(m_main.get())
                                                  : static_cast<QWidget*>(m_overview.get());
    const QString title =
        QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表");
    m_loggerQuestion = new QMessageBox(
        QMessageBox::Question, title,
        QCoreApplication::translate("tr::DesktopApp", "记录程序 %1 已停止，仪表不再被记录。\n"
                                                      "由本窗口打开线路并记录吗？")
            .arg(m_station.attachedTo()->program),
        QMessageBox::Yes | QMessageBox::No, over);
    m_loggerQuestion->setAttribute(Qt::WA_DeleteOnClose);
    m_loggerQuestion->setDefaultButton(QMessageBox::Yes);
    QObject::connect(m_loggerQuestion, &QMessageBox::finished, [this](int answer) {
        m_loggerQuestion = nullptr;
        if (answer != QMessageBox::Yes)
            return; // the meters stay, shown as not answering
        // After the dialog has returned: the windows it sits over go.
        QTimer::singleShot(0, &m_station, [this] {
            const QString refused = openLoggerLines();
            if (!refused.isEmpty())
                std::fprintf(stderr, "tr8420p: %s\n", qPrintable(refused));
        });
    });
    m_loggerQuestion->open();
}

QString DesktopApp::openLoggerLines()
{
    if (!attached())
        return QString();
    // The lock first: the stores make files in the folder.
    const DataFolderLock::Result locked = m_station.lockDataFolder();
    if (locked != DataFolderLock::Result::Held) {
        const QString why = m_station.dataFolderLock().errorText();
        auto* box = new QMessageBox(
            QMessageBox::Warning,
            QCoreApplication::translate("tr::DesktopApp", "TR8420P 系列交流电压电流表"),
            QCoreApplication::translate("tr::DesktopApp", "未能打开线路：%1").arg(why),
            QMessageBox::Ok, m_main ? static_cast<QWidget*>(m_main.get()) : m_overview.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return why;
    }
    if (m_loggerWatch) {
        m_loggerWatch->stop();
        m_loggerWatch->deleteLater();
        m_loggerWatch = nullptr;
    }
    const std::vector<LineSpec> lines = Station::linesOf(*m_station.attachedTo());
    return rebuildOn(lines);
}

void DesktopApp::showFirstWindow()
{
    if (severalMeters()) {
        m_overview = std::make_unique<OverviewWindow>(m_station);
        QObject::connect(m_overview.get(), &OverviewWindow::meterChosen,
                         [this](int index) { chooseMeter(index); });
        QObject::connect(m_overview.get(), &OverviewWindow::exitRequested,
                         [this] { exitProgram(); });
        if (const QScreen* s = QGuiApplication::primaryScreen())
            m_overview->move(s->availableGeometry().center() - m_overview->rect().center());
        m_overview->show();
    } else {
        makeMainWindow();
        if (const QScreen* s = QGuiApplication::primaryScreen())
            m_main->move(s->availableGeometry().center() - m_main->rect().center());
        m_main->show();
    }
}

void DesktopApp::openLineOfMeters(const LineSpec& line)
{
    QTimer::singleShot(0, &m_station, [this, line] { rebuildOn({line}); });
}

QString DesktopApp::rebuildOn(const std::vector<LineSpec>& lines)
{
    const QPoint at = m_main ? m_main->pos() : m_overview ? m_overview->pos() : QPoint();
    const StationPolling polling = pollingFor(metersOn(lines));
    // The windows go first: they show the meters that go.
    if (m_main) {
        m_main->unload();
        m_main.reset();
    }
    m_overview.reset();
    const QString refused = m_station.rebuild(lines, polling);
    if (refused.isEmpty()) {
        m_shown = 0;
        m_openLines.clear();
        m_openAtStart = true; // the panel shows the line built
    }
    showFirstWindow();
    if (m_overview)
        m_overview->move(at);
    else if (m_main)
        m_main->move(at);
    if (!refused.isEmpty()) {
        // The meters stay as they were; the operator is told why.
        std::fprintf(stderr, "tr8420p: %s\n", qPrintable(refused));
        if (m_main)
            m_main->showLineOpen(lineOpen(shownLine()));
        showPublishStatus(
            QCoreApplication::translate("tr::DesktopApp", "线路未改：%1").arg(refused), refused);
        return refused;
    }
    for (int i = 0; i < m_station.lineCount(); ++i)
        noteLineOpen(i, true);
    if (m_main)
        m_main->showLineOpen(true);
    return QString();
}

void DesktopApp::noteLineOpen(int index, bool open)
{
    if (open)
        m_openLines.insert(index);
    else
        m_openLines.erase(index);
}

void DesktopApp::makeMainWindow()
{
    m_main = std::make_unique<MainWindow>(*this);
    m_main->load();
    m_main->showPublishStatus(m_publishText, m_publishDetails);
}

void DesktopApp::chooseMeter(int index)
{
    if (index < 0 || index >= m_station.meterCount())
        return;
    if (m_main && (m_shown != index || m_main->exitPending())) {
        if (m_main->exitPending())
            return; // the exit waits for records: it goes on where it began
        m_main->unload();
        m_main.reset();
    }
    m_shown = index;
    if (!m_main)
        makeMainWindow();
    m_main->showLineOpen(lineOpen(shownLine()));
    if (m_overview) {
        m_main->move(m_overview->pos());
        m_overview->overview().setCurrentIndex(index);
    }
    m_main->show();
    m_main->raise();
    m_main->activateWindow();
    if (m_overview)
        m_overview->hide();
}

void DesktopApp::showOverview()
{
    if (!m_overview)
        return;
    if (m_main) {
        m_overview->move(m_main->pos());
        // The chart and its timers go with the window: a hidden meter costs
        // the overview nothing.
        m_main->unload();
        m_main.reset();
    }
    m_overview->show();
    m_overview->raise();
    m_overview->activateWindow();
}

void DesktopApp::exitProgram()
{
    // The exit command's wait and question live in the main window; over
    // the overview one is made for them, unseen.
    if (!m_main)
        makeMainWindow();
    m_main->exitProgram();
}

void DesktopApp::showEditor()
{
    if (m_main)
        m_main->hide();
    if (!m_editor) {
        m_editor = new ParameterEditor(meter());
        QObject::connect(m_editor, &ParameterEditor::backRequested, [this] { closeEditor(); });
        QObject::connect(m_editor, &ParameterEditor::addressChanged,
                         [this](int32_t address) { followMeterAddress(address); });
    }
    m_editor->show();
}

void DesktopApp::closeEditor()
{
    if (m_editor) {
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (m_main)
        m_main->show();
}

void DesktopApp::followMeterAddress(int32_t address)
{
    // The main window shows the new address as the meter announces it; the
    // meter's topics follow it.
    m_station.followAddress(m_shown, address);
}

void DesktopApp::showPublishStatus(const QString& text, const QString& details)
{
    m_publishText = text;
    m_publishDetails = details;
    if (m_main)
        m_main->showPublishStatus(text, details);
}

void DesktopApp::endProcess()
{
    if (m_overview) {
        m_overview->allowClose();
        m_overview->close();
    }
    m_endProcess();
}

} // namespace tr
