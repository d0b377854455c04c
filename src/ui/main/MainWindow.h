// This file declares the main window: it composes the port panel, the clock,
// the reading panel, the chart and the bottom row, runs the refresh tick that
// shows the meter state on them, and routes the function keys.
#pragma once

#include <QWidget>

#include "core/MeterState.h"
#include "core/ProgramSettings.h"
#include "samplefile/Schema.h"
#include "store/StoreStatus.h"

class QTimer;

namespace tr {

class BottomRow;
class ChartPanel;
class ClockPanel;
class DesktopApp;
class PortPanel;
class ReadingPanel;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int RefreshIntervalMs = 200;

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
    // The exit command: closes the database and ends the process.
    void exitProgram();

    bool keepsOpen() const { return m_keepOpen; }
    // The records taken go to the chart: from the load to the unload.
    bool loggingEnabled() const { return m_loggingEnabled; }
    PortPanel& portPanel() const { return *m_port; }
    ClockPanel& clockPanel() const { return *m_clock; }
    ReadingPanel& readingPanel() const { return *m_readings; }
    ChartPanel& chartPanel() const { return *m_chart; }
    BottomRow& bottomRow() const { return *m_bottom; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setRefreshRunning(bool on);
    // The link's state on the status field, the stale marks on the values.
    void showLinkState();
    void showStatusBeneath();
    QString m_storeText, m_storeDetails, m_publishText, m_publishDetails;
    QString linkDetails() const;
    void showCursorRecord(double date, double time, const std::array<float, ShownReadings>& values);
    // The port, the options, the zoom level and the full scale last kept.
    void applySavedSettings();
    void saveChartSettings();
    // The meter's records on their way to the chart: drawn once they are in
    // the file, so that a reload of the live window finds them, or at once
    // while the file cannot take them.
    void onSampleTaken(const PendingRecord& r);
    void onRecordsCommitted();
    void onStoreStatusChanged(const StoreStatus& s);

    DesktopApp& m_app;
    const MeterState& m_state;
    PortPanel* m_port = nullptr;
    ClockPanel* m_clock = nullptr;
    ReadingPanel* m_readings = nullptr;
    ChartPanel* m_chart = nullptr;
    BottomRow* m_bottom = nullptr;
    QTimer* m_refreshTimer = nullptr;
    ProgramSettings m_settings;
    // From the load on, only the exit command closes the window.
    bool m_keepOpen = false;
    bool m_loggingEnabled = false;
    std::optional<PendingRecord> m_uncommitted; // taken, drawn once committed
};

} // namespace tr
