// This file declares the main window: it composes the port panel, the clock,
// the reading panel, the chart and the bottom row, runs the refresh tick that
// shows the meter state on them, and routes the function keys.
#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QWidget>

#include "core/DataPaths.h"
#include "core/MeterState.h"
#include "core/ProgramSettings.h"
#include "samplefile/Schema.h"
#include "store/StoreStatus.h"

class QMessageBox;
class QTimer;

namespace tr {

class BottomRow;
class ChartPanel;
class ClockPanel;
class DesktopApp;
class PortPanel;
class ReadingPanel;
class TrafficMonitor;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 200;
    // How long the exit command lets the store write the records that wait
    // before it asks whether to wait for them.
    static constexpr int ExitGraceMs = 2000;

    explicit MainWindow(DesktopApp& app);
    ~MainWindow() override;

    // The window's load: state, lists, the chart's history and first drawing,
    // then the timers.
    void load();

    // The refresh tick: colours, Y-axis labels, a record held back to the
    // chart, readings, parameters and relays.
    void onRefreshTick();

    // A function key or Esc, by its Windows key code (112 = F1 .. 118 = F7, 27 = Esc).
    void keyDown(int keyCode);

    // The store's state beneath the link's: shown while storing fails, gone
    // once it works.
    void showStoreStatus(const StoreStatus& s);
    // Publishing's trouble in the field beneath the link's state (empty: none);
    // a failing store is shown before it.
    void showPublishStatus(const QString& text, const QString& details);

    void openLink();
    void closeLink();
    // The buttons show the line open (opened at start, or by another window).
    void showLineOpen(bool open);
    // The window goes away without the program ending (back to the overview
    // of several meters): the chart's connection closes, the timers stop.
    void unload();
    // The exit command: closes the database and ends the process, once the
    // records taken are in the file. While they wait, the window stays, and
    // after exitGraceMs it asks whether to wait for them; given again, the
    // command asks at once.
    void exitProgram();
    // The exit command waits for records to reach the file.
    bool exitPending() const { return m_exitPending; }

    // Asked when records still wait after the grace time, with their number:
    // true to wait until they are stored (the default), false to end now.
    // Tests replace it.
    std::function<bool(int waiting)> askWaitForRecords;
    int exitGraceMs = ExitGraceMs;

    bool keepsOpen() const { return m_keepOpen; }
    // The records taken go to the chart: from the load to the unload.
    bool loggingEnabled() const { return m_loggingEnabled; }
    PortPanel& portPanel() const { return *m_port; }
    ClockPanel& clockPanel() const { return *m_clock; }
    ReadingPanel& readingPanel() const { return *m_readings; }
    ChartPanel& chartPanel() const { return *m_chart; }
    BottomRow& bottomRow() const { return *m_bottom; }
    // "通讯监视", opened by a double click on the link's state; null until then.
    TrafficMonitor* trafficMonitor() const { return m_traffic; }
    void showTrafficMonitor();

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setRefreshRunning(bool on);
    // The link's state on the status field, the stale marks on the values.
    void showLinkState();
    void showStatusBeneath();
    QString m_storeText, m_storeDetails, m_publishText, m_publishDetails;
    bool m_storeCalm = false;          // the store's text is a note (the logger keeps the records)
    QString m_noteText, m_noteDetails; // a note for the operator, beneath the others
    QString linkDetails() const;
    void showCursorRecord(double date, double time, const std::array<float, ShownReadings>& values);
    // The port, the options, the zoom level and the full scale last kept.
    void applySavedSettings();
    // The address the editor moved the meter to, over a config file that
    // still names the old one.
    void showAddressMove(const SavedSettings& saved);
    // A line named at start or one of several meters on the port panel.
    void showNamedLine();
    QString openedDevice(const LinkSettings& s) const; // the device a port opens, or empty
    void saveChartSettings();
    // The meter's records on their way to the chart: drawn once they are in
    // the file, so that a reload of the live window finds them, or at once
    // while the file cannot take them.
    void onSampleTaken(const PendingRecord& r);
    void onRecordsCommitted(const StoreCommit& c);
    void onStoreStatusChanged(const StoreStatus& s);
    // The exit command's wait: ends the program once nothing waits, asks
    // once the grace time is over.
    void onExitTick();
    void askAfterGrace();
    bool askToWait(int waiting);
    void finishExit();

    DesktopApp& m_app;
    const MeterState& m_state;
    PortPanel* m_port = nullptr;
    ClockPanel* m_clock = nullptr;
    ReadingPanel* m_readings = nullptr;
    ChartPanel* m_chart = nullptr;
    BottomRow* m_bottom = nullptr;
    TrafficMonitor* m_traffic = nullptr;
    QTimer* m_refreshTimer = nullptr;
    ProgramSettings m_settings{configFilePath(), stateFilePath()}; // remembered in the state file
    // From the load on, only the exit command closes the window.
    bool m_keepOpen = false;
    bool m_loggingEnabled = false;
    int32_t m_polledAddress = 0;           // the address opened or followed last
    std::optional<int32_t> m_movedTo;      // the moved address shown at the start
    bool m_exitPending = false;            // the exit command waits for records
    bool m_exitAsked = false;              // the operator chose to wait
    QTimer* m_exitTimer = nullptr;         // checks the records while the exit waits
    QElapsedTimer m_exitClock;             // since the exit command
    QMessageBox* m_exitQuestion = nullptr; // the question, while it is up
};

} // namespace tr
