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

#include "core/Numbers.h"
#include "link/LinkMonitor.h"
#include "meter/Engine.h"
#include "ui/chart/ChartPanel.h"
#include "ui/common/AppIcon.h"
#include "ui/common/Look.h"
#include "ui/main/BottomRow.h"
#include "ui/main/DesktopApp.h"
#include "ui/main/PortPanel.h"
#include "ui/main/TrafficMonitor.h"
#include "ui/readout/ClockPanel.h"
#include "ui/readout/ReadingPanel.h"

namespace tr {

MainWindow::MainWindow(DesktopApp& app)
    : QWidget(nullptr), m_app(app), m_state(app.engine().meter().state())
{
    setWindowTitle(tr("TR8420P 系列交流电压电流表"));
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(px(15360), px(11415));
    setFont(uiFont(9));
    // Frames draw their caption over the top border line, and option buttons
    // keep their text close to the indicator, so captions fit their places.
    setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #a0a0a0; border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; top: 0px; padding: 0px 1px; }"
        "QRadioButton { spacing: 2px; }"));

    m_port = new PortPanel(this);
    m_clock = new ClockPanel(m_state, app.engine().clock(), this);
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
    connect(&app.engine().line().linkMonitor(), &LinkMonitor::stateChanged, this,
            &MainWindow::showLinkState);
    showLinkState();
    Meter& meter = app.engine().meter();
    connect(&meter, &Meter::storeStatusChanged, this, &MainWindow::onStoreStatusChanged);
    connect(&meter, &Meter::sampleTaken, this, &MainWindow::onSampleTaken);
    connect(&meter, &Meter::recordsCommitted, this, &MainWindow::onRecordsCommitted);
    // The port panel shows the address the meter answers at.
    connect(&meter, &Meter::addressChanged, m_port, &PortPanel::showAddress);
    // The next run opens the address the meter was moved to.
    connect(&meter, &Meter::addressChanged, this, [this] { m_settings.saveLink(m_state.link); });
    // One application-wide filter serves the key preview.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::load()
{
    // 1. Full scale of the chart.
    m_chart->setFullScale(6000);
    // 2. Port lists and options.
    m_port->fillLists();
    // 3. Chart navigation state; logging may announce records from now on.
    m_chart->resetNavigation();
    m_loggingEnabled = true;
    // 4. The chart's database connection, ring position and live window.
    m_chart->openHistory(m_app.engine().meter().sampleDbPath());
    // 5. From now on only the exit command closes the window.
    m_keepOpen = true;
    // 6-8. The chart surface, the ruler off, the first window and its drawing.
    m_chart->showFirstWindow();
    // What the last run kept replaces the start-up values it names.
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
        m_port->pickBaud(*saved.baud);
    if (saved.parity)
        m_port->pickParity(*saved.parity);
    if (saved.yScale)
        m_chart->setFullScale(*saved.yScale);
    // Through the zoom command, so that the buttons and slider steps follow.
    for (int level = 1; saved.zoom && level < *saved.zoom; ++level)
        m_chart->zoomOut();
    // Only changes from now on are kept.
    connect(m_chart, &ChartPanel::settingsChanged, this, &MainWindow::saveChartSettings,
            Qt::UniqueConnection);
}

void MainWindow::saveChartSettings()
{
    m_settings.saveChart(m_chart->navigator().window().zoomLevel, m_chart->yFullScale());
}

void MainWindow::onSampleTaken(const PendingRecord& r)
{
    if (!m_loggingEnabled)
        return;
    if (m_app.engine().meter().storeStatus().ok) {
        m_uncommitted = r;
        return;
    }
    m_uncommitted.reset();
    m_chart->takeUnstoredSample(r);
}

void MainWindow::onRecordsCommitted()
{
    if (!m_uncommitted)
        return;
    const PendingRecord r = *m_uncommitted;
    m_uncommitted.reset();
    if (m_loggingEnabled)
        m_chart->takeLiveSample(r);
}

void MainWindow::onStoreStatusChanged(const StoreStatus& s)
{
    // A record that the file did not take is drawn from memory, marked as
    // not yet stored; the mark goes once nothing waits any more.
    if (!s.ok && m_uncommitted) {
        const PendingRecord r = *m_uncommitted;
        m_uncommitted.reset();
        if (m_loggingEnabled)
            m_chart->takeUnstoredSample(r);
    }
    if (s.ok && s.waiting == 0)
        m_chart->clearUnstored();
    showStoreStatus(s);
}

void MainWindow::onRefreshTick()
{
    // 1. Normal colours, unless the ruler has painted its own.
    if (!m_chart->rulerOn()) {
        m_clock->resetColours();
        m_readings->resetColours();
    }
    // 2. Y-axis labels.
    m_chart->setYAxisLabels(m_chart->yFullScale());
    // 3. A record taken while the chart was held goes to it now; the others
    // went as they were taken.
    m_chart->appendHeldSample();
    // 4-5. Readings and parameters.
    m_readings->setReadings(m_state.readings);
    m_readings->setParameters(m_state.paramRegs);
    // 6-7. Alarm relays.
    m_bottom->setRelays(m_state.relays);
    // 8. The hidden scale label follows the zoom.
    m_chart->showScaleLabel();
}

void MainWindow::showLinkState()
{
    const LinkMonitor& m = m_app.engine().line().linkMonitor();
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
    showStatusBeneath();
}

void MainWindow::showPublishStatus(const QString& text, const QString& details)
{
    m_publishText = text;
    m_publishDetails = details;
    showStatusBeneath();
}

// The field beneath the link's state: the store's failure first, else the
// publishing's, else nothing.
void MainWindow::showStatusBeneath()
{
    if (!m_storeText.isEmpty())
        m_bottom->setStoreStatus(m_storeText, m_storeDetails);
    else
        m_bottom->setStoreStatus(m_publishText, m_publishDetails);
}

QString MainWindow::linkDetails() const
{
    const LinkCounters& c = m_app.engine().line().linkMonitor().counters();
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
    Engine& engine = m_app.engine();
    const LinkSettings s = m_port->chosenSettings(m_state.link);
    m_settings.saveLink(s); // a device's port is not remembered: the config file names it
    LineTarget target;
    target.device = m_port->device();
    engine.openLink(s, target);
    m_bottom->setLinkOpen(true);
}

void MainWindow::closeLink()
{
    m_app.engine().closeLink();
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
        m_traffic = new TrafficMonitor(m_app.engine().line().link(), TraceQueue::instance(), this);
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
    Meter& meter = m_app.engine().meter();
    if (m_exitPending) {
        // Given again while records wait: the operator may end now.
        if (!m_exitQuestion && !askToWait(meter.unstoredRecords()))
            finishExit();
        return;
    }
    // No record is taken after the exit command; those taken reach the file
    // before the process ends.
    if (meter.storeStatus().ok)
        meter.finishStoring(); // the working file takes those on their way at once
    else
        meter.stopTakingRecords();
    if (meter.unstoredRecords() == 0) {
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
    const int waiting = m_app.engine().meter().unstoredRecords();
    if (waiting == 0) {
        if (m_exitQuestion)
            m_exitQuestion->done(0); // stored while the question is up: as if waited
        else
            finishExit();
        return;
    }
    m_bottom->setStoreStatus(tr("正在保存 %1 条记录，保存后退出").arg(waiting), m_storeDetails);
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
    if (!askToWait(m_app.engine().meter().unstoredRecords()) ||
        m_app.engine().meter().unstoredRecords() == 0)
        finishExit();
}

bool MainWindow::askToWait(int waiting)
{
    if (askWaitForRecords)
        return askWaitForRecords(waiting);
    const QString why = faultText(m_app.engine().meter().storeStatus().fault);
    QMessageBox box(QMessageBox::Warning, tr("退出"),
                    tr("还有 %1 条记录未能存入数据库%2。\n"
                       "等待：存好后自动退出；立即退出：这些记录将丢失。")
                        .arg(waiting)
                        .arg(why.isEmpty() ? QString() : tr("（%1）").arg(why)),
                    QMessageBox::NoButton, this);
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
    // 1. Close the chart's database connection.
    m_chart->closeHistory();
    // 2-3. Let the window go, and unload it.
    m_keepOpen = false;
    close();
    // 4. End the process at once, without closing the link.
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
