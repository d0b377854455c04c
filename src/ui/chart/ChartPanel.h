// This file declares the chart panel: the trend chart with its Y axis and
// full-scale editor, the time and date labels under it, the ruler slider
// above it and the function buttons beside it. It drives the chart
// navigator and draws what the navigator's buffers hold.
#pragma once

#include <array>
#include <limits>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QPixmap>
#include <QWidget>

#include "chart/ChartNavigator.h"
#include "chart/UncommittedRecords.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;

namespace tr {

class ChartView;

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
    // count records reached the file.
    void recordsCommitted(int count);
    // The store's state: the records that wait for their commit are drawn
    // as waiting in memory when it fails; the mark goes once none waits.
    void followStore(bool ok, int waiting);
    void appendLiveSample(const PendingRecord& record);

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
    // The ruler's slider moved to v.
    void moveCursor(int v);
    // A click on the chart: the ruler on (as F4) when it is off, and its
    // slider and cursor at v, with the record there read out.
    void putCursor(int v);
    // The Y-axis labels were double-clicked: show the full-scale editor.
    void showScaleEditor();
    // "修改Y刻度": take the typed full scale when it lies in 1..12000.
    void applyScale();

    // "F3 打印": the menu of printing, saving and exporting.
    void showOutputMenu();
    // The chart with its Y axis and time labels, as a picture for a page.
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
    bool rulerOn() const { return m_rulerOn; }
    const ChartNavigator& navigator() const { return m_navigator; }
    ChartNavigator& navigator() { return m_navigator; }
    const ChartView& view() const { return *m_view; }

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
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    // A record in the file: it goes to the next live slot while the chart
    // follows the live end, else the newest such is held back.
    void takeLiveSample(const PendingRecord& record);
    // A record taken while the store cannot write: drawn as the others, and
    // marked along the time axis until the file holds it.
    void takeUnstoredSample(const PendingRecord& record);
    void drawGrid();
    void drawCurves();
    void setCursorLine(uint32_t color, double x1, double y1, double x2, double y2);
    void setSliderSteps();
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
    bool m_rulerOn = false;

    QSlider* m_slider = nullptr;
    QWidget* m_viewFrame = nullptr;
    ChartView* m_view = nullptr;
    std::array<QLabel*, 6> m_yLabels{};      // full-scale sixths, bottom to top
    std::array<QLabel*, 6> m_yMinorLabels{}; // 20 .. 120
    QLabel* m_scaleCaption = nullptr;        // hidden "Y刻度"
    QLineEdit* m_scaleInput = nullptr;
    QPushButton* m_scaleButton = nullptr;
    std::array<QLabel*, 9> m_timeLabels{};
    std::array<QLabel*, 9> m_dateLabels{};
    QPushButton* m_zoomOutButton = nullptr; // "F1 缩小"
    QPushButton* m_zoomInButton = nullptr;  // "F2 放大"
    QPushButton* m_printButton = nullptr;   // "F3 打印"
    QPushButton* m_rulerButton = nullptr;   // "F4 标尺" / "F4 复原"
    QPushButton* m_selectButton = nullptr;  // "F5 选择"
    QPushButton* m_newerButton = nullptr;   // "F6 左移"
    QPushButton* m_olderButton = nullptr;   // "F7 右移"
    QLabel* m_scaleLabel = nullptr;         // hidden: units per slot
    QLabel* m_heightLabel = nullptr;        // hidden: units down the chart
    QTimer* m_redrawTimer = nullptr;
    bool m_redrawsScheduled = false; // startRedrawTimer was called
    QDateTime m_lastChosen;          // the time last gone to, offered again
    int16_t m_drawnYScale = -1;      // the full scale of the last drawing
    bool m_liveDrawn = false;        // the image holds the live window as drawn whole
    QString m_dbPath;                // the sample database, for exports

    // What each time and date label shows, NaN until first drawn.
    std::array<double, 9> m_shownTime;
    // What the Y-axis labels and the scale label show, so that the refresh
    // tick makes their texts only when these change.
    std::optional<int16_t> m_shownYScale;
    std::optional<double> m_shownXScale;
    std::array<double, 9> m_shownDate;
};

} // namespace tr
