// This file implements the chart navigator: which records of the ring the
// chart buffers hold, live appending, panning and zoom.
#include "chart/ChartNavigator.h"

#include <algorithm>

#include "core/Numbers.h"

namespace tr {

namespace {

std::optional<int16_t> add16(int16_t a, int b)
{
    return roundToInt16(double(a) + b);
}

} // namespace

ChartNavigator::ChartNavigator(QObject* parent) : QObject(parent)
{
}

void ChartNavigator::open(const QString& dbPath)
{
    m_db.open(dbPath);
    setLiveWindow();
    updatePanLimit();
}

void ChartNavigator::resetNavigation()
{
    m_window.panLimit = false;
    m_window.panSteps = 0;
    m_window.backRecords = 0;
    for (int i = 1; i <= 321; ++i)
        m_buffers.gapMarks[size_t(i)] = 0;
    m_window.zoomLevel = 1;
}

void ChartNavigator::setLiveWindow()
{
    if (const auto p = m_db.readPosition())
        m_window.ringPos = *p;
    m_window.windowLen = LiveLen;
    m_window.loadLen = LiveLen;
    m_window.windowEnd = m_window.ringPos;
    m_window.fillCount = LiveLen;
    m_window.liveSlot = LiveLen;
    m_leadSlots = 0;
}

void ChartNavigator::resetToLiveEnd()
{
    setLiveWindow();
    loadWindow();
    appendUnstored();
    updatePanLimit(); // a growing history may give F7 somewhere to go
}

// The live window as loaded ends with the newest stored record; records that
// wait in memory are newer: they take the last slots, the oldest records
// making room for them.
void ChartNavigator::appendUnstored()
{
    double newest = 0;
    for (int i = 1; i <= LiveLen; ++i)
        newest = std::max(newest, m_buffers.dates[size_t(i)] + m_buffers.times[size_t(i)]);
    std::vector<const PendingRecord*> newer;
    for (const PendingRecord& r : m_unstored)
        if (r.date + r.time > newest)
            newer.push_back(&r);
    const int k = std::min(int(newer.size()), LiveLen);
    if (k == 0)
        return;
    for (int i = 1; i + k <= LiveLen; ++i) {
        m_buffers.dates[size_t(i)] = m_buffers.dates[size_t(i + k)];
        m_buffers.times[size_t(i)] = m_buffers.times[size_t(i + k)];
        m_buffers.values[size_t(i)] = m_buffers.values[size_t(i + k)];
    }
    for (int j = 0; j < k; ++j) {
        const PendingRecord& r = *newer[newer.size() - size_t(k) + size_t(j)];
        const size_t slot = size_t(LiveLen - k + 1 + j);
        m_buffers.dates[slot] = r.date;
        m_buffers.times[slot] = r.time;
        for (int v = 0; v < DrawnValues; ++v)
            m_buffers.values[slot][size_t(v)] = r.values[size_t(v)];
    }
    for (int i = 1; i <= LiveLen; ++i) {
        const size_t s = size_t(i), p = size_t(i - 1);
        m_buffers.gapMarks[s] =
            isGap(m_buffers.dates[p], m_buffers.times[p], m_buffers.dates[s], m_buffers.times[s])
                ? int16_t(i)
                : int16_t(0);
    }
}

void ChartNavigator::noteUnstored(const PendingRecord& record)
{
    m_unstored.push_back(record);
    while (m_unstored.size() > size_t(MovedBackLen))
        m_unstored.pop_front();
}

bool ChartNavigator::clearUnstored()
{
    const bool any = !m_unstored.empty();
    m_unstored.clear();
    return any;
}

bool ChartNavigator::isUnstored(double t) const
{
    for (const PendingRecord& r : m_unstored)
        if (r.date + r.time == t)
            return true;
    return false;
}

// Slot 322 and the readings past 8 keep their values.
void ChartNavigator::clearBuffers()
{
    for (int i = 0; i <= 321; ++i) {
        m_buffers.dates[size_t(i)] = 0;
        m_buffers.times[size_t(i)] = 0;
        for (int j = 0; j <= 8; ++j)
            m_buffers.values[size_t(i)][size_t(j)] = 0;
    }
}

void ChartNavigator::loadWindow()
{
    clearBuffers();
    for (int i = 0; i <= 321; ++i)
        m_buffers.gapMarks[size_t(i)] = 0;

    const int len = std::clamp(m_window.loadLen, 0, 321);
    // A window that reaches past the oldest record holds it after its lead.
    const int lead = std::min(m_leadSlots, len);
    const auto rows =
        m_db.readWindow(m_window.windowEnd, len - lead,
                        [this, lead](int r, double date, double time, const float* v) {
                            const size_t i = size_t(r + lead);
                            m_buffers.dates[i] = date;
                            m_buffers.times[i] = time;
                            for (int j = 0; j < ShownReadings; ++j)
                                m_buffers.values[i][size_t(j)] = v[j];
                        });
    // The gap test runs over every slot of the window; slots past the last row
    // keep their cleared values, so the first of them shows where data ends.
    if (rows) {
        for (int i = 1; i <= len; ++i) {
            const size_t s = size_t(i), p = size_t(i - 1);
            if (isGap(m_buffers.dates[p], m_buffers.times[p], m_buffers.dates[s],
                      m_buffers.times[s]))
                m_buffers.gapMarks[s] = int16_t(i);
        }
    }

    // The outages that overlap the window's records.
    double from = 0, to = 0;
    for (int i = 1; i <= len; ++i) {
        const double t = m_buffers.dates[size_t(i)] + m_buffers.times[size_t(i)];
        if (t == 0)
            continue;
        from = from == 0 ? t : std::min(from, t);
        to = std::max(to, t);
    }
    m_outages.clear();
    if (to > 0 && m_db.isOpen())
        m_outages.load(m_db.connection(), from, to + 1); // and a day on for the live samples

    const int first = m_window.zoomStart + 1;
    if (first >= 0 && first < ChartSlots)
        emit windowLoaded(m_buffers.dates[size_t(first)], m_buffers.times[size_t(first)]);
}

void ChartNavigator::appendLiveSample(const PendingRecord& record)
{
    if (const auto f = add16(m_window.fillCount, 1))
        m_window.fillCount = *f;
    if (const auto l = add16(m_window.liveSlot, 1))
        m_window.liveSlot = *l;
    // Reload when the count reaches or has passed the threshold, so that a
    // lower zoom level or a return through the ruler never stops the reloads.
    if (m_window.fillCount >= m_window.zoomLevel * 20 + LiveLen)
        resetToLiveEnd();
    const int slot = m_window.liveSlot;
    if (slot >= 0 && slot < ChartSlots) {
        for (int j = 0; j < DrawnValues; ++j)
            m_buffers.values[size_t(slot)][size_t(j)] = record.values[size_t(j)];
        m_buffers.dates[size_t(slot)] = record.date;
        m_buffers.times[size_t(slot)] = record.time;
    }
    // Shaded by the label the store writes into link_log with the record.
    m_outages.noteRecord(record.date + record.time, record.link);
}

int32_t ChartNavigator::storedExtent()
{
    const int32_t pos = m_window.ringPos;
    if (pos <= 0)
        return 0;
    // The ring fills slot by slot from slot 1: once it has wrapped, its last
    // slot holds a record and the slot after the position holds the oldest
    // one of the previous lap. The last slot tells: the logger fills the slot
    // after the position within a second of any reload.
    const int32_t next = pos % RingSlots + 1;
    if (next != 1 && m_db.readSlot(RingSlots) && m_db.readSlot(next))
        return RingSlots;
    return std::min(pos, RingSlots);
}

bool ChartNavigator::inOutage(double t) const
{
    return m_outages.covered(t);
}

int32_t ChartNavigator::slotOfRecord(int32_t k, int32_t extent) const
{
    int32_t slot = m_window.ringPos - (extent - 1 - k);
    while (slot < 1)
        slot += RingSlots;
    return slot;
}

std::optional<double> ChartNavigator::recordTime(int32_t slot)
{
    if (const auto r = m_db.readSlot(slot))
        return r->date + r->time;
    return std::nullopt;
}

std::optional<ChartNavigator::Span> ChartNavigator::storedSpan()
{
    // The span as stored now; the navigation keeps counting from the
    // position it last loaded.
    const int32_t loaded = m_window.ringPos;
    if (const auto p = m_db.readPosition())
        m_window.ringPos = *p;
    const int32_t extent = storedExtent();
    std::optional<double> oldest, newest;
    if (extent > 0) {
        oldest = recordTime(slotOfRecord(0, extent));
        newest = recordTime(slotOfRecord(extent - 1, extent));
    }
    m_window.ringPos = loaded;
    if (!oldest || !newest)
        return std::nullopt;
    return Span{*oldest, *newest};
}

std::optional<int> ChartNavigator::goToTime(double t)
{
    if (const auto p = m_db.readPosition())
        m_window.ringPos = *p;
    const int32_t extent = storedExtent();
    if (extent <= 0)
        return std::nullopt;
    // The first record at or after t; a missing row counts as older.
    int32_t lo = 0, hi = extent - 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const auto at = recordTime(slotOfRecord(mid, extent));
        if (at && *at >= t - 0.5 / SecondsPerDay)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int32_t slot = slotOfRecord(lo, extent);
    const auto target = recordTime(slot);
    if (!target)
        return std::nullopt;

    const int32_t back = extent - 1 - lo; // records between it and the newest
    if (back < PanStep) {
        returnToLive();
    } else {
        // Moved back so that the record lies well inside the visible part at
        // every zoom level, but never past the farthest window.
        const int32_t oldestEnd = std::max(0, farthestBack());
        m_window.backRecords = std::clamp(back - 90, 0, oldestEnd);
        m_window.panSteps = std::max(1, (m_window.backRecords + PanStep - 1) / PanStep);
        m_window.windowLen = MovedBackLen;
        m_window.loadLen = MovedBackLen;
        loadMovedBack();
        updatePanLimit();
    }
    return slotOf(*target);
}

std::optional<int> ChartNavigator::slotOf(double t) const
{
    for (int i = 1; i < ChartSlots; ++i)
        if (m_buffers.dates[size_t(i)] + m_buffers.times[size_t(i)] == t)
            return i;
    return std::nullopt;
}

ChartNavigator::Pan ChartNavigator::panOlder()
{
    if (!olderHidden()) {
        // The window shows the oldest record already: F7 goes nowhere.
        m_window.panLimit = true;
        return Pan::Blocked;
    }
    const int32_t oldestEnd = farthestBack();
    // One step from the window on screen, wherever it was put (a pan, a
    // time gone to), so that F6 returns to it.
    ++m_window.panSteps;
    m_window.backRecords = std::min(m_window.backRecords + PanStep, oldestEnd);
    m_window.windowLen = MovedBackLen;
    m_window.loadLen = MovedBackLen;
    loadMovedBack();
    m_window.panLimit = m_window.backRecords >= oldestEnd;
    return Pan::Moved;
}

int32_t ChartNavigator::farthestBack()
{
    const auto g = zoomGeometry(m_window.zoomLevel);
    return storedExtent() - MovedBackLen + (g ? g->zoomStart : 0);
}

bool ChartNavigator::olderHidden()
{
    const int32_t extent = storedExtent();
    if (m_window.panSteps > 0)
        return m_window.backRecords < farthestBack();
    // The live window holds a short history from slot 1 on, visible only at
    // the widest level.
    const auto g = zoomGeometry(m_window.zoomLevel);
    return extent > (g && g->zoomStart == 0 ? LiveLen : 0);
}

// Loads the window that ends backRecords before ringPos, through the wrap;
// the slots of a window that reaches past the oldest record stay empty
// before it.
void ChartNavigator::loadMovedBack()
{
    m_leadSlots = std::clamp(m_window.backRecords + MovedBackLen - storedExtent(), 0, MovedBackLen);
    int32_t end = m_window.ringPos - m_window.backRecords;
    while (end < 1)
        end += RingSlots;
    m_window.windowEnd = end;
    m_window.fillCount = MovedBackLen;
    m_window.liveSlot = MovedBackLen;
    loadWindow();
}

ChartNavigator::Pan ChartNavigator::panNewer()
{
    m_window.panLimit = false;
    if (m_window.panSteps <= 1) {
        returnToLive();
        return Pan::AtLiveEnd;
    }
    --m_window.panSteps;
    m_window.backRecords = std::max(0, m_window.backRecords - PanStep);
    m_window.windowLen = MovedBackLen;
    m_window.loadLen = MovedBackLen;
    loadMovedBack();
    updatePanLimit(); // still at the end when a wider level sees it from here
    return Pan::Moved;
}

void ChartNavigator::returnToLive()
{
    m_window.panSteps = 0;
    m_window.backRecords = 0;
    m_window.panLimit = false;
    resetToLiveEnd();
}

void ChartNavigator::zoomIn()
{
    if (const auto z = roundToInt16(double(m_window.zoomLevel) - 1))
        m_window.zoomLevel = *z;
    applyZoom();
    updatePanLimit(); // the oldest record may leave the visible part
}

void ChartNavigator::zoomOut()
{
    if (const auto z = roundToInt16(double(m_window.zoomLevel) + 1))
        m_window.zoomLevel = *z;
    applyZoom();
    keepOnRecords();
    updatePanLimit();
}

// A wider level shows older slots of the window: one that reached the oldest
// record at a closer level moves newer, so that the oldest record lies in the
// first visible slot and no visible slot before it stays empty.
void ChartNavigator::keepOnRecords()
{
    if (m_window.panSteps <= 0)
        return;
    // Below 0 for a short history, as a step back gives it.
    const int32_t oldestEnd = farthestBack();
    if (m_window.backRecords <= oldestEnd)
        return;
    m_window.backRecords = oldestEnd;
    m_window.panSteps = std::max(1, (oldestEnd + PanStep - 1) / PanStep);
    loadMovedBack();
}

} // namespace tr
