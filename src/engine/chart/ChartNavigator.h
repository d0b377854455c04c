// This file declares the chart navigator: which records of the ring the chart
// buffers hold (the live window or one moved back in time), live appending,
// panning and zoom, over the chart's own connection to the sample database.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "chart/ChartBuffers.h"
#include "chart/ChartWindow.h"
#include "core/Clock.h"
#include "core/MeterState.h"
#include "samplefile/LinkPeriods.h"
#include "samplefile/SampleReader.h"

namespace tr {

class ChartNavigator : public QObject {
    Q_OBJECT
public:
    explicit ChartNavigator(QObject* parent = nullptr);

    // Opens the chart's read-only connection and sets up the live window at
    // the stored ring position. A file the store has not made yet holds no
    // records; the reads open it once it is there.
    void open(const QString& dbPath);
    void close() { m_db.close(); }
    SampleReader& db() { return m_db; }

    const ChartBuffers& buffers() const { return m_buffers; }
    const ChartWindow& window() const { return m_window; }
    // The buffers' contents, for tools and tests that paint their own; the
    // window variables change only by the navigation rules below.
    ChartBuffers& buffers() { return m_buffers; }

    // Back to the navigation state of a fresh start: live, not moved, level 1.
    void resetNavigation();
    // The live window of 241 records ending at the ring position as stored now.
    void setLiveWindow();
    // The live window, loaded.
    void resetToLiveEnd();
    // Fills the buffers with the window's records and marks the gaps.
    void loadWindow();
    // A record just taken goes to the next live slot; reloads the live window
    // when the visible part is full.
    void appendLiveSample(const PendingRecord& record);
    // A record taken while the store cannot write: it waits in memory, so a
    // live reload, which reads the file, puts it after the stored records
    // until the file holds it.
    void noteUnstored(const PendingRecord& record);
    // Every record waiting in memory reached the file; false when none waited.
    bool clearUnstored();
    // Whether the record at t (day count + fraction) waits in memory.
    bool isUnstored(double t) const;

    enum class Pan { Moved, Blocked, AtLiveEnd };
    // One step of 60 records back, through the ring's wrap, to the window that
    // starts at the oldest stored record; Blocked when the window already
    // holds it.
    Pan panOlder();
    // One step forward; AtLiveEnd when it reaches the live window again.
    Pan panNewer();
    // Straight back to the live window, not moved.
    void returnToLive();

    // The stored history's oldest and newest records, as day count + fraction.
    struct Span {
        double oldest = 0, newest = 0;
    };
    std::optional<Span> storedSpan();
    // Shows the window that holds the first record at or after t (day count
    // + fraction of a day), or the newest record when t lies past it; gives
    // that record's buffer slot. The record is found by a binary search over
    // the ring in time order, not by a scan.
    std::optional<int> goToTime(double t);
    // The buffer slot of the record at t (day count + fraction), if loaded.
    std::optional<int> slotOf(double t) const;

    // Whether a record at t (day count + fraction) was taken without fresh
    // readings: a period of link_log overlapping the window, or the label
    // of a live sample not read back yet, by the rule of LinkPeriods, the
    // one the export's link column and MQTT's link field follow.
    bool inOutage(double t) const;
    const std::vector<Outage>& outages() const { return m_outages.periods(); }

    // How many records back from the ring position the stored history
    // reaches: the whole ring once it has wrapped, else the ring position.
    int32_t storedExtent();

    // Zoom level one closer (in) or one wider (out), with its geometry.
    void zoomIn();
    void zoomOut();
    void applyZoom() { tr::applyZoom(m_window); }

signals:
    // A window was loaded; its first visible record's date and time.
    void windowLoaded(double date, double time);

private:
    // The slot of the k-th oldest of extent stored records.
    int32_t slotOfRecord(int32_t k, int32_t extent) const;
    std::optional<double> recordTime(int32_t slot);
    void clearBuffers();
    void loadMovedBack();
    void appendUnstored();
    // How many records back from the ring position a window may end: so
    // far that the oldest stored record lies in the first visible slot at
    // the zoom level (slot 1 at level 4, slot 181 at level 1). Below 0 for
    // a short history: the window then ends past the newest record.
    int32_t farthestBack();
    // Whether a step back would show records older than the window does.
    bool olderHidden();
    // After a wider zoom: the window moved newer when it reaches past the
    // oldest record, which then lies in the first visible slot.
    void keepOnRecords();
    // The pan limit set exactly when a step back would not move.
    void updatePanLimit() { m_window.panLimit = !olderHidden(); }

    SampleReader m_db;
    LinkPeriods m_outages; // those overlapping the loaded window, read beside the records
    // Records taken while the store could not write them, oldest first, at
    // most a moved-back window's worth.
    std::deque<PendingRecord> m_unstored;
    ChartBuffers m_buffers;
    ChartWindow m_window;
    int m_leadSlots = 0; // empty slots before the oldest record of a window that reaches it
};

} // namespace tr
