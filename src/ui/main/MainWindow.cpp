// This file implements the main window: its composition, load, refresh tick,
// keys, the exit command and the refused close.
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "core/AddressMove.h"
#include "core/Numbers.h"
#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"
#include "station/Station.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/AppIcon.h"
#include "ui/common/Look.h"
#include "ui/main/BottomRow.h"
#include "ui/main/DesktopApp.h"
#include "ui/main/OverviewWindow.h"
#include "ui/main/PortPanel.h"
#include "ui/main/TrafficMonitor.h"
#include "ui/readout/ClockPanel.h"
#include "ui/readout/ReadingPanel.h"

namespace tr {

MainWindow::MainWindow(DesktopApp& app) : QWidget(nullptr), m_app(app), m_state(app.meter().state())
{
    // Among several meters the title names the one shown and the way back.
    if (app.severalMeters())
        setWindowTitle(tr("TR8420P 系列交流电压电流表 - %1（Esc 返回总览）")
                           .arg(app.station().meter(app.shownMeter()).identity().id()));
    else
        setWindowTitle(tr("TR8420P 系列交流电压电流表"));
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(px(ClientWidth), px(ClientHeight));
    setFont(uiFont(9));
    // Frames draw their caption over the top border line, and option buttons
    // keep their text close to the indicator, so captions fit their places.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; top: 0px; padding: 0px 1px; }"
        "QRadioButton { spacing: 2px; }"));

    m_port = new PortPanel(this);
    m_clock = new ClockPanel(m_state, app.station().clock(), this);
    m_readings = new ReadingPanel(this);
    m_chart = new ChartPanel(this);
    m_bottom = new BottomRow(this);

    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setObjectName(QStringLiteral("refreshTimer"));
    m_refreshTimer->setInterval(RefreshIntervalMs);

    connect(m_port, &PortPanel::openRequested, this, &MainWindow::openLink);
    connect(m_port, &PortPanel::closeRequested, this, &MainWindow::closeLink);
    connect(m_bottom, &BottomRow::exitRequested, this, &MainWindow::exitProgram);
    connect(m_bottom, &BottomRow::editorRequested, this, [this] { m_app.showEditor(); });
    connect(m_bottom, &BottomRow::trafficRequested, this, &MainWindow::showTrafficMonitor);
    connect(m_chart, &ChartPanel::refreshWanted, this, &MainWindow::setRefreshRunning);
    connect(m_chart, &ChartPanel::rulerToggled, m_clock, &ClockPanel::setHeld);
    connect(m_chart, &ChartPanel::windowShown, m_clock, &ClockPanel::showRecordTime);
    connect(m_chart, &ChartPanel::cursorRecord, this, &MainWindow::showCursorRecord);
    connect(m_refreshTimer, &QTimer::timeout, this, &MainWindow::onRefreshTick);
    connect(&app.linkMonitor(), &LinkMonitor::stateChanged, this, &MainWindow::showLinkState);
    showLinkState();
    const Meter& meter = app.meter();
    connect(&meter, &Meter::storeStatusChanged, this, &MainWindow::onStoreStatusChanged);
    connect(&meter, &Meter::sampleTaken, this, &MainWindow::onSampleTaken);
    connect(&meter, &Meter::recordsCommitted, this, &MainWindow::onRecordsCommitted);
    // The port panel shows the address the meter answers at.
    connect(&meter, &Meter::addressChanged, m_port, &PortPanel::showAddress);
    // The next run opens the address the meter was moved to, also when the
    // config file still names the address it had.
    connect(&meter, &Meter::addressChanged, this, [this](int32_t address) {
        if (m_app.severalMeters())
            return; // the port remembered is the single meter's
        m_settings.saveLink(m_state.link);
        noteAddressMove(m_settings.statePath(), m_state.link.port, openedDevice(m_state.link),
                        m_polledAddress, address);
        m_polledAddress = address;
    });
    // One application-wide filter serves the key preview.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::unload()
{
    m_chart->closeHistory();
    m_loggingEnabled = false;
    m_keepOpen = false;
    m_refreshTimer->stop();
    hide();
}

void MainWindow::showLineOpen(bool open)
{
    m_bottom->setLinkOpen(open);
}

void MainWindow::load()
{
    // The start-up values first, so that what the last run kept (applied
    // last) replaces only the ones it names.
    m_chart->setFullScale(6000);
    m_port->fillLists();
    // The chart starts live and at level 1; records taken from now on are
    // announced to it.
    m_chart->resetNavigation();
    m_loggingEnabled = true;
    // The chart's own read-only connection finds the ring position and
    // loads the live window; the store makes the file, never the chart.
    m_chart->openHistory(m_app.meter().sampleDbPath());
    // Who keeps the records, when it is not this program.
    showStoreStatus(m_app.meter().storeStatus());
    // Only the exit command closes the window from here on.
    m_keepOpen = true;
    // The ruler off, the live window drawn.
    m_chart->showFirstWindow();
    applySavedSettings();

    m_refreshTimer->start();
    m_chart->startRedrawTimer();
    m_clock->start();
}

void MainWindow::applySavedSettings()
{
    const SavedSettings saved = m_settings.load();
    if (saved.port)
        m_port->showPort(*saved.port);
    if (saved.device)
        m_port->showDevice(*saved.device);
    if (saved.address)
        m_port->showAddress(*saved.address);
    if (saved.baud)
        m_port->pickBaud(int32_t(*saved.baud));
    if (saved.parity)
        m_port->pickParity(int32_t(*saved.parity));
    showAddressMove(saved);
    showNamedLine();
    if (saved.yScale)
        m_chart->setFullScale(*saved.yScale);
    // Through the zoom command, so that the buttons and slider steps follow.
    for (int level = 1; saved.zoom && level < *saved.zoom; ++level)
        m_chart->zoomOut();
    // Only changes from now on are kept.
    connect(m_chart, &ChartPanel::settingsChanged, this, &MainWindow::saveChartSettings,
            Qt::UniqueConnection);
}

void MainWindow::showNamedLine()
{
    // A line named at start, or one of several meters: the panel shows its
    // line and the meter's address rather than what the last run kept.
    if (!m_app.opensAtStart() && !m_app.severalMeters())
        return;
    const LineSpec& l = m_app.station().line(m_app.shownLine()).spec();
    if (m_app.severalMeters()) {
        // Which meter of the line this is, and the way back, beneath the
        // link's state.
        const StationMeter& meter = m_app.station().meter(m_app.shownMeter());
        m_noteText =
            tr("仪表 %1（地址 %2）  Esc 返回总览").arg(meter.identity().id()).arg(meter.address());
        m_noteDetails = lineBudgetText(m_app.station().line(m_app.shownLine()));
        showStatusBeneath();
    }
    if (l.port)
        m_port->showPort(l.port);
    else if (!l.device.isEmpty())
        m_port->showDevice(l.device);
    if (m_app.severalMeters())
        m_port->showAddressList(l.addresses);
    else
        m_port->showAddress(m_app.station().meter(m_app.shownMeter()).address());
    m_port->pickBaud(int32_t(l.baud));
    m_port->pickParity(int32_t(l.parity));
}

void MainWindow::showAddressMove(const SavedSettings& saved)
{
    // The address in the config file was the meter's until the editor moved
    // it: the move is newer than the file, so the meter's new address is
    // shown, and the operator is told why it is not the file's. A file that
    // names any other address wins, as it does for every setting.
    const std::optional<int32_t> named = readSettingsFile(m_settings.path()).address;
    const auto move = readAddressMove(m_settings.statePath());
    const int32_t port = saved.device ? FirstBoundPort : saved.port.value_or(1);
    if (!named || !move || *named != move->from || !move->isOn(port, saved.device.value_or("")))
        return;
    m_port->showAddress(move->to);
    m_movedTo = move->to;
    m_noteText = tr("仪表已改为地址 %1（配置文件为 %2）").arg(move->to).arg(move->from);
    m_noteDetails = tr("参数设置把仪表从地址 %1 改到了 %2，配置文件 %3 仍写着 %1；"
                       "打开时用地址 %2。把配置文件改为 %2 后不再提示。")
                        .arg(move->from)
                        .arg(move->to)
                        .arg(m_settings.path());
    showStatusBeneath();
}

QString MainWindow::openedDevice(const LinkSettings& s) const
{
    return s.port >= FirstBoundPort ? m_port->device() : QString();
}

void MainWindow::saveChartSettings()
{
    m_settings.saveChart(m_chart->navigator().window().zoomLevel, m_chart->yFullScale());
}

void MainWindow::onSampleTaken(const PendingRecord& r)
{
    if (!m_loggingEnabled)
        return;
    const StoreStatus store = m_app.meter().storeStatus();
    if (store.keeper != RecordKeeper::Own)
        m_chart->takeRecordKeptElsewhere(r);
    else
        m_chart->takeRecord(r, store.ok);
}

void MainWindow::onRecordsCommitted(const StoreCommit& c)
{
    m_chart->recordsCommitted(c.count);
}

void MainWindow::onStoreStatusChanged(const StoreStatus& s)
{
    m_chart->followStore(s.ok, s.waiting);
    showStoreStatus(s);
}

void MainWindow::onRefreshTick()
{
    // The ruler paints the clock and readings in colours of its own while it
    // is on; otherwise each tick puts the normal ones back.
    if (!m_chart->rulerOn()) {
        m_clock->resetColours();
        m_readings->resetColours();
    }
    m_chart->setYAxisLabels(m_chart->yFullScale());
    // A record taken while the chart was held goes to it now; the others
    // went as they were taken.
    m_chart->appendHeldSample();
    m_readings->setReadings(m_state.readings);
    m_readings->setParameters(m_state.paramRegs);
    m_bottom->setRelays(m_state.relays);
    // The hidden scale label follows the zoom.
    m_chart->showScaleLabel();
}

void MainWindow::showLinkState()
{
    const LinkMonitor& m = m_app.linkMonitor();
    const LinkState st = m.state();
    const bool ok = st == LinkState::Answering || st == LinkState::Closed;
    m_bottom->setLinkStatus(linkStatusText(st, m.counters()), ok, [this] { return linkDetails(); });
    m_readings->setStale(!m.isLive());
    m_bottom->setRelaysStale(!m.isLive());
}

void MainWindow::showStoreStatus(const StoreStatus& s)
{
    QString details;
    if (s.waiting > 0)
        details = tr("%1 条记录在内存中等待写入，数据库恢复后自动补写").arg(s.waiting);
    if (!s.movedAside.isEmpty())
        details += (details.isEmpty() ? QString() : QStringLiteral("\n")) +
                   tr("损坏的数据库已另存为 %1").arg(s.movedAside);
    QString text = s.text();
    if (!text.isEmpty() && s.waiting > 0)
        text += tr("（%1 条待写）").arg(s.waiting);
    m_storeText = text;
    m_storeDetails = details;
    m_storeCalm = s.keeper == RecordKeeper::Logger;
    showStatusBeneath();
}

void MainWindow::showPublishStatus(const QString& text, const QString& details)
{
    m_publishText = text;
    m_publishDetails = details;
    showStatusBeneath();
}

// The field beneath the link's state: the store's failure first, else the
// publishing's, else the note on the address the meter was moved to, else
// nothing.
void MainWindow::showStatusBeneath()
{
    if (!m_storeText.isEmpty())
        m_bottom->setStoreStatus(m_storeText, m_storeDetails, !m_storeCalm);
    else if (!m_publishText.isEmpty())
        m_bottom->setStoreStatus(m_publishText, m_publishDetails);
    else
        m_bottom->setStoreStatus(m_noteText, m_noteDetails);
}

QString MainWindow::linkDetails() const
{
    const LinkCounters& c = m_app.linkMonitor().counters();
    QString text = tr("自打开以来：请求 %1，应答 %2，超时 %3，校验错误 %4，"
                      "异常应答 %5，重新打开 %6")
                       .arg(c.requests)
                       .arg(c.answers)
                       .arg(c.timeouts)
                       .arg(c.badFrames)
                       .arg(c.exceptions)
                       .arg(c.reopenings);
    if (c.lastError != LinkError::None)
        text += tr("\n最后错误：%1（%2）")
                    .arg(linkErrorText(c.lastError, c.device),
                         c.lastErrorTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Several meters share the wire: what it carries, as the logger says
    // it at start.
    if (m_app.severalMeters())
        text += u'\n' + lineBudgetText(m_app.station().line(m_app.shownLine()));
    return text;
}

void MainWindow::setRefreshRunning(bool on)
{
    if (on && !m_refreshTimer->isActive())
        m_refreshTimer->start();
    else if (!on)
        m_refreshTimer->stop();
}

void MainWindow::showCursorRecord(double date, double time,
                                  const std::array<float, ShownReadings>& values)
{
    m_clock->showCursorTime(date, time);
    m_readings->showCursorValues(values);
}

void MainWindow::openLink()
{
    if (m_app.attached()) {
        // The line is the logger's: the window reaches it through the
        // logger's socket alone, whatever the panel shows.
        m_app.station().reopenLine(m_app.shownLine());
        m_app.noteLineOpen(m_app.shownLine(), true);
        m_bottom->setLinkOpen(true);
        return;
    }
    const LinkSettings s = m_port->chosenSettings(m_state.link);
    const std::vector<int32_t> list = m_port->chosenAddressList();
    if (m_app.severalMeters() || list.size() > 1) {
        // A line of meters: the panel's line, built anew when it names other
        // meters or settings; lines it cannot show (gateways, several lines)
        // open anew as they were named.
        const Station& station = m_app.station();
        const LineSpec& built = station.line(m_app.shownLine()).spec();
        LineSpec spec;
        if (s.port >= FirstBoundPort)
            spec.device = m_port->device();
        else
            spec.port = s.port;
        spec.baud = s.baud;
        spec.parity = s.parity;
        spec.addresses = list.size() > 1 ? list : std::vector<int32_t>{s.address};
        const bool same = spec.port == built.port && spec.device == built.device &&
                          spec.baud == built.baud && spec.parity == built.parity &&
                          spec.addresses == built.addresses;
        const bool panelShowsIt = station.lineCount() == 1 && built.tcpHost.isEmpty();
        if (m_app.severalMeters() && (same || !panelShowsIt)) {
            m_app.station().reopenLine(m_app.shownLine());
            m_app.noteLineOpen(m_app.shownLine(), true);
            m_bottom->setLinkOpen(true);
        } else {
            m_app.openLineOfMeters(spec);
        }
        return;
    }
    if (m_app.opensAtStart() && m_app.station().line(0).spec().port == 0 &&
        m_app.station().line(0).spec().device.isEmpty()) {
        // A gateway named at start: the panel has no place for it.
        m_app.station().reopenLine(0);
        m_app.noteLineOpen(0, true);
        m_bottom->setLinkOpen(true);
        return;
    }
    m_settings.saveLink(s); // a device's port is not remembered: the config file names it
    // Another address than the one the meter was moved to is the operator's
    // choice: the move is forgotten, and so is the note on it.
    keepAddressMoveFor(m_settings.statePath(), s.port, openedDevice(s), s.address);
    m_polledAddress = s.address;
    if (m_movedTo && s.address != *m_movedTo) {
        m_movedTo.reset();
        m_noteText.clear();
        m_noteDetails.clear();
        showStatusBeneath();
    }
    LineTarget target;
    target.device = m_port->device();
    m_app.station().openLine(0, s, target);
    m_app.noteLineOpen(0, true);
    m_bottom->setLinkOpen(true);
}

void MainWindow::closeLink()
{
    m_app.station().closeLine(m_app.shownLine());
    m_app.noteLineOpen(m_app.shownLine(), false);
    m_bottom->setLinkOpen(false);
}

void MainWindow::keyDown(int keyCode)
{
    const ChartWindow& w = m_chart->navigator().window();
    switch (keyCode) {
    case 113: // F2
        if (w.zoomLevel > 1)
            m_chart->zoomIn();
        break;
    case 112: // F1
        if (w.zoomLevel < 4)
            m_chart->zoomOut();
        break;
    case 117: // F6
        if (w.panSteps > 0)
            m_chart->panNewer();
        break;
    case 118: // F7
        if (!w.panLimit)
            m_chart->panOlder();
        break;
    case 115: // F4
        m_chart->toggleRuler();
        break;
    case 114: // F3
        m_chart->showOutputMenu();
        break;
    case 116: // F5
        m_chart->chooseTime();
        break;
    case 27: // Esc
        // Among several meters Esc goes back to the overview, where it is
        // the exit command; "退出" exits from here too. While the exit waits
        // for records, Esc is the exit command given again.
        if (m_app.severalMeters() && !m_exitPending)
            m_app.showOverview();
        else
            exitProgram();
        break;
    default: break;
    }
}

static int windowsKeyCode(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return 112 + (qtKey - Qt::Key_F1);
    if (qtKey == Qt::Key_Escape)
        return 27;
    return 0;
}

void MainWindow::showTrafficMonitor()
{
    if (!m_traffic)
        m_traffic = new TrafficMonitor(m_app.line().link(), TraceQueue::instance(), this);
    m_traffic->show();
    m_traffic->raise();
    m_traffic->activateWindow();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e)
{
    // Key preview: the window sees the function keys and Esc before any of
    // its controls, also while a list of one of its combo boxes is open (the
    // list is a window of its own), and takes them, so that no control acts
    // on them as well (an editable combo box would open its list on F4).
    if (e->type() != QEvent::KeyPress || !watched->isWidgetType() || !isVisible())
        return false;
    const int code = windowsKeyCode(static_cast<QKeyEvent*>(e)->key());
    if (!code)
        return false;
    // A combo box's list belongs to the window; any other popup (the F3
    // menu) is a window of its own and handles its keys, Esc closing it.
    QWidget* w = static_cast<QWidget*>(watched)->window();
    if (w != this && w->windowType() == Qt::Popup && qobject_cast<QComboBox*>(w->parentWidget()))
        w = w->parentWidget()->window();
    if (w != this)
        return false;
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    keyDown(code);
    return true;
}

void MainWindow::exitProgram()
{
    Station& station = m_app.station();
    if (m_exitPending) {
        // Given again while records wait: the operator may end now.
        if (!m_exitQuestion && !askToWait(station.unstoredRecords()))
            finishExit();
        return;
    }
    // No record is taken after the exit command; those taken reach the file
    // before the process ends.
    station.beginStop();
    if (station.unstoredRecords() == 0) {
        finishExit();
        return;
    }
    m_exitPending = true;
    m_exitClock.start();
    if (!m_exitTimer) {
        m_exitTimer = new QTimer(this);
        m_exitTimer->setInterval(100);
        connect(m_exitTimer, &QTimer::timeout, this, &MainWindow::onExitTick);
    }
    m_exitTimer->start();
    onExitTick();
}

void MainWindow::onExitTick()
{
    const int waiting = m_app.station().unstoredRecords();
    if (waiting == 0) {
        if (m_exitQuestion)
            m_exitQuestion->done(0); // stored while the question is up: as if waited
        else
            finishExit();
        return;
    }
    const QString saving = m_app.severalMeters()
                               ? tr("正在保存 %1 台仪表的 %2 条记录，保存后退出")
                                     .arg(m_app.station().metersWithUnstoredRecords())
                                     .arg(waiting)
                               : tr("正在保存 %1 条记录，保存后退出").arg(waiting);
    m_bottom->setStoreStatus(saving, m_storeDetails);
    if (OverviewWindow* o = m_app.overviewWindow())
        o->showNote(saving);
    if (!m_exitAsked && !m_exitQuestion && m_exitClock.elapsed() >= exitGraceMs) {
        m_exitAsked = true;
        // Asked from an event of its own: a timer does not fire again inside
        // its own slot, and this one must go on watching while the question
        // is up.
        QMetaObject::invokeMethod(this, &MainWindow::askAfterGrace, Qt::QueuedConnection);
    }
}

void MainWindow::askAfterGrace()
{
    if (!m_exitPending)
        return;
    if (!askToWait(m_app.station().unstoredRecords()) || m_app.station().unstoredRecords() == 0)
        finishExit();
}

bool MainWindow::askToWait(int waiting)
{
    if (askWaitForRecords)
        return askWaitForRecords(waiting);
    const QString why = faultText(m_app.meter().storeStatus().fault);
    const QString text = m_app.severalMeters()
                             ? tr("还有 %1 台仪表的 %2 条记录未能存入数据库。\n"
                                  "等待：存好后自动退出；立即退出：这些记录将丢失。")
                                   .arg(m_app.station().metersWithUnstoredRecords())
                                   .arg(waiting)
                             : tr("还有 %1 条记录未能存入数据库%2。\n"
                                  "等待：存好后自动退出；立即退出：这些记录将丢失。")
                                   .arg(waiting)
                                   .arg(why.isEmpty() ? QString() : tr("（%1）").arg(why));
    QMessageBox box(QMessageBox::Warning, tr("退出"), text, QMessageBox::NoButton, this);
    QPushButton* wait = box.addButton(tr("等待"), QMessageBox::YesRole);
    QPushButton* endNow = box.addButton(tr("立即退出"), QMessageBox::DestructiveRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(wait);
    m_exitQuestion = &box;
    box.exec();
    m_exitQuestion = nullptr;
    return box.clickedButton() != endNow;
}

void MainWindow::finishExit()
{
    if (m_exitTimer)
        m_exitTimer->stop();
    m_exitPending = false;
    // The chart's read connection goes first; then the window lets itself be
    // closed, and the process ends at once: the link is not closed, the
    // operating system frees the port.
    m_chart->closeHistory();
    m_keepOpen = false;
    close();
    m_app.endProcess();
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // A refused close leaves the connection and the logging flag alone; only
    // the exit command's unload runs the unload steps.
    if (m_keepOpen) {
        e->ignore();
        return;
    }
    m_chart->closeHistory();
    m_loggingEnabled = false;
    e->accept();
}

} // namespace tr
