// This file declares the chart panel: the trend chart composed of its view,
// its Y axis with the full-scale editor, the time labels under it, the ruler
// above it and the function buttons beside it. It drives the chart
// navigator, draws what the navigator's buffers hold and keeps the parts'
// states in step with the window's.
#pragma once

#include <optional>
#include <utility>

#include <QDateTime>
#include <QPixmap>
#include <QWidget>

#include "chart/ChartNavigator.h"
#include "chart/UncommittedRecords.h"

class QLabel;
class QTimer;

namespace tr {

class ChartFunctionButtons;
class ChartRuler;
class ChartTimeLabels;
class ChartView;
class ChartYAxis;

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int RedrawIntervalMs = 1000;

    explicit ChartPanel(QWidget* parent);

    // The navigation state of a fresh start: live, not moved, level 1.
    void resetNavigation();
    // The chart's connection and the live window.
    void openHistory(const QString& dbPath);
    void closeHistory() { m_navigator.close(); }
    // The drawing surface's scale, the ruler off, the first window drawn.
    void showFirstWindow();
    // From here on a new full scale is drawn a redraw interval after it is
    // set; the timer runs only while such a redraw is due.
    void startRedrawTimer();

    // Parts of the main window's refresh tick.
    void setYAxisLabels(int16_t yScaleMax);
    // A record held back while the chart did not follow the live end goes
    // to the chart once it follows it again.
    void appendHeldSample();
    void showScaleLabel();

    // The logger took a record; storeOk: the file takes records, as last
    // heard. It is drawn once committed, or, when the file refuses it, at
    // once and marked as waiting in memory.
    void takeRecord(const PendingRecord& record, bool storeOk);
    // A record taken while another program (the logger the window is
    // attached to) keeps the meter's file: drawn at once, kept in memory
    // only; the file holds the other program's record of the same second.
    void takeRecordKeptElsewhere(const PendingRecord& record) { takeLiveSample(record); }
    // count records reached the file.
    void recordsCommitted(int count);
    // The store's state: the records that wait for their commit are drawn
    // as waiting in memory when it fails; the mark goes once none waits.
    void followStore(bool ok, int waiting);

    // The chart's commands, as the function buttons and keys give them.
    void zoomIn();
    void zoomOut();
    void panOlder();
    void panNewer();
    void toggleRuler();
    // "F5 选择": asks for a time and goes there.
    void chooseTime();
    // Shows the window holding the first record at or after t, with the
    // ruler's cursor on it; false when the history is empty.
    bool goToTime(const QDateTime& t);
    // A click on the chart: the ruler on (as F4) when it is off, and its
    // slider and cursor at v, with the record there read out.
    void putCursor(int v);
    // "F3 打印": the menu of printing, saving and exporting.
    void showOutputMenu();

    // The chart with its Y axis and time labels, as a picture for a page;
    // the controls of the full-scale editor are not part of it.
    QPixmap chartPicture() const;
    // The chart's full scale, 1..12000.
    int16_t yFullScale() const { return m_yScaleMax; }
    void setFullScale(int16_t v);
    // The oldest and newest stored records' times.
    std::optional<std::pair<QDateTime, QDateTime>> storedSpan() const;

    void redraw();
    // The redraw timer's tick: a redraw when the drawing is out of date.
    void redrawIfChanged();
    bool redrawDue() const { return m_yScaleMax != m_drawnYScale; }
    bool rulerOn() const;
    const ChartNavigator& navigator() const { return m_navigator; }
    // The navigator's operations (reloads, live samples), for tools that
    // measure or check them; its window variables stay its own.
    ChartNavigator& navigator() { return m_navigator; }

signals:
    // The main window's refresh tick must stop (moved back, ruler on) or run.
    void refreshWanted(bool on);
    // The ruler was switched on or off.
    void rulerToggled(bool on);
    // A window was loaded; the date and time of its first visible record.
    void windowShown(double date, double time);
    // The record under the ruler cursor.
    void cursorRecord(double date, double time, const std::array<float, ShownReadings>& values);
    // The zoom level or the Y full scale changed, settings worth keeping.
    void settingsChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    void connectParts();
    // A record in the file: it goes to the next live slot while the chart
    // follows the live end, else the newest such is held back.
    void takeLiveSample(const PendingRecord& record);
    // A record taken while the store cannot write: drawn as the others, and
    // marked along the time axis until the file holds it.
    void takeUnstoredSample(const PendingRecord& record);
    void appendLiveSample(const PendingRecord& record);
    // The ruler's slider moved to v: a pan at its ends, the cursor, the
    // record under it read out.
    void moveCursor(int v);
    void takeFullScale(int16_t v);
    void drawCurves();
    // After a zoom: the buttons, the slider's steps, the curves.
    void showZoom();
    // Starts the redraw timer when the full scale differs from the drawing's.
    void scheduleRedraw();
    // F6 off, F7 on, the refresh running: the live window.
    void showLiveButtons();
    void setRefreshRunning(bool on)
    {
        m_followsLive = on;
        emit refreshWanted(on);
    }

    ChartNavigator m_navigator;
    int16_t m_yScaleMax = 0;                   // the full scale
    bool m_followsLive = true;                 // the refresh runs: live samples are drawn
    std::optional<PendingRecord> m_heldSample; // the newest taken while held
    UncommittedRecords m_uncommitted;          // taken, drawn once committed

    QWidget* m_viewFrame = nullptr;
    ChartView* m_view = nullptr;
    ChartRuler* m_ruler = nullptr;
    ChartYAxis* m_yAxis = nullptr;
    ChartTimeLabels* m_timeLabels = nullptr;
    ChartFunctionButtons* m_buttons = nullptr;
    QLabel* m_scaleLabel = nullptr;  // hidden: units per slot
    QLabel* m_heightLabel = nullptr; // hidden: units down the chart
    QTimer* m_redrawTimer = nullptr;
    bool m_redrawsScheduled = false; // startRedrawTimer was called
    QDateTime m_lastChosen;          // the time last gone to, offered again
    int16_t m_drawnYScale = -1;      // the full scale of the last drawing
    bool m_liveDrawn = false;        // the image holds the live window as drawn whole
    QString m_dbPath;                // the sample database, for exports
    // What the scale label shows, so that the refresh tick makes its text
    // only when it changes.
    std::optional<double> m_shownXScale;
};

} // namespace tr
