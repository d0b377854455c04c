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

ChartNavigator::ChartNavigator(MeterState& state, const Clock& clock, QObject* parent)
    : QObject(parent), m_state(state), m_clock(clock)
{
}

void ChartNavigator::open(const QString& dbPath)
{
    m_db.open(dbPath);
    setLiveWindow();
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
}

void ChartNavigator::resetToLiveEnd()
{
    setLiveWindow();
    loadWindow();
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
    const auto rows = m_db.readWindow(m_window.windowEnd, len,
                                      [this](int i, double date, double time, const float* v) {
                                          m_buffers.dates[size_t(i)] = date;
                                          m_buffers.times[size_t(i)] = time;
                                          for (int j = 0; j < ShownReadings; ++j)
                                              m_buffers.values[size_t(i)][size_t(j)] = v[j];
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

void ChartNavigator::appendLiveSample()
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
            m_buffers.values[size_t(slot)][size_t(j)] = m_state.readings[size_t(j)];
        const QDateTime now = m_clock.now();
        m_buffers.dates[size_t(slot)] = dayCount(now.date());
        m_buffers.times[size_t(slot)] = timeOfDay(now.time());
    }
    m_state.newSample = false;
}

int32_t ChartNavigator::storedExtent()
{
    const int32_t pos = m_window.ringPos;
    if (pos <= 0)
        return 0;
    // The ring fills slot by slot: once it has wrapped, the slot after the
    // position holds the oldest record of the previous lap.
    const int32_t next = pos % RingSlots + 1;
    if (next != 1 && m_db.readSlot(next))
        return RingSlots;
    return std::min(pos, RingSlots);
}

void ChartNavigator::setLiveOutage(std::optional<double> since, double now)
{
    if (!since && m_liveOutageSince)
        m_outages.add({*m_liveOutageSince, now, QStringLiteral("live")});
    if (!since)
        m_answeringSince = now;
    m_liveOutageSince = since;
}

bool ChartNavigator::inOutage(double t) const
{
    if (m_liveOutageSince && t >= *m_liveOutageSince - 0.5 / SecondsPerDay)
        return true;
    // A period read while its end was not yet written ended when the meter
    // answered again.
    const std::optional<double> openEndsAt = m_liveOutageSince ? std::nullopt : m_answeringSince;
    return m_outages.covered(t, openEndsAt);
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
    if (const auto p = m_db.readPosition())
        m_window.ringPos = *p;
    const int32_t extent = storedExtent();
    if (extent <= 0)
        return std::nullopt;
    const auto oldest = recordTime(slotOfRecord(0, extent));
    const auto newest = recordTime(slotOfRecord(extent - 1, extent));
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
        // every zoom level, but never past the oldest record.
        const int32_t oldestEnd = std::max(0, extent - MovedBackLen);
        m_window.backRecords = std::clamp(back - 90, 0, oldestEnd);
        m_window.panSteps = std::max(1, (m_window.backRecords + PanStep - 1) / PanStep);
        m_window.panLimit = m_window.backRecords >= oldestEnd;
        m_window.windowLen = MovedBackLen;
        m_window.loadLen = MovedBackLen;
        loadMovedBack();
    }
    for (int i = 1; i < ChartSlots; ++i)
        if (m_buffers.dates[size_t(i)] + m_buffers.times[size_t(i)] == *target)
            return i;
    return std::nullopt;
}

ChartNavigator::Pan ChartNavigator::panOlder()
{
    const int32_t oldestEnd = storedExtent() - MovedBackLen; // the farthest window end back
    const bool moved = m_window.panSteps > 0;
    const int32_t back = moved ? m_window.backRecords : -1; // the live window is not moved back
    if (back >= oldestEnd) {
        // A moved-back window that holds the oldest record stays; the live
        // window of a short history simply stays live.
        if (moved)
            m_window.panLimit = true;
        return Pan::Blocked;
    }
    ++m_window.panSteps;
    m_window.backRecords = std::max(0, std::min(m_window.panSteps * PanStep, oldestEnd));
    m_window.windowLen = MovedBackLen;
    m_window.loadLen = MovedBackLen;
    loadMovedBack();
    return Pan::Moved;
}

// Loads the window that ends backRecords before ringPos, through the wrap.
void ChartNavigator::loadMovedBack()
{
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
}

void ChartNavigator::zoomOut()
{
    if (const auto z = roundToInt16(double(m_window.zoomLevel) + 1))
        m_window.zoomLevel = *z;
    applyZoom();
}

} // namespace tr
