// This file declares the chart's buffers, its window variables, the zoom
// geometry and the drawing of grid and curves onto a surface.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "chart/Surface.h"
#include "core/MeterState.h"

namespace tr {

constexpr int ChartSlots = 323;             // buffer slots 0..322
constexpr int DrawnValues = ShownReadings;  // readings 0..10 are kept and plotted
constexpr int LiveLen = 241;                // records in the live window
constexpr int MovedBackLen = 321;           // records in a moved-back window
constexpr int PanStep = 60;                 // records per pan step
constexpr double GapThreshold = 0.00347222; // days, about 300 s
constexpr double ChartW = 12008;            // units across and down the chart surface
constexpr double ChartH = 7508;

struct ChartBuffers {
    std::array<double, ChartSlots> dates{};                          // day count
    std::array<double, ChartSlots> times{};                          // fraction of a day
    std::array<std::array<float, DrawnValues>, ChartSlots> values{}; // readings per slot
    std::array<int16_t, ChartSlots> gapMarks{}; // slot number where a gap precedes it
};

struct ChartWindow {
    int16_t zoomLevel = 1;   // 1 closest .. 4 widest
    int16_t zoomStart = 0;   // first visible buffer slot
    float xScale = 0;        // units per slot
    int32_t ringPos = 0;     // ring position last read by the chart
    int32_t windowEnd = 0;   // ring slot of the window's newest record
    int16_t windowLen = 0;   // 241 live, 321 moved back
    int32_t loadLen = 0;     // the same length, for loading
    int16_t fillCount = 0;   // last filled buffer slot
    int16_t liveSlot = 0;    // slot of the newest live sample
    int32_t panSteps = 0;    // steps back from the live end
    int32_t backRecords = 0; // records between the live end and the window's end
    bool panLimit = false;   // the window holds the oldest record: no further back
};

// Y-axis label i (0 at the bottom .. 5 at the top) for a full scale: steps
// of a sixth in single precision, rounded halves to even.
int yAxisLabel(int16_t yScaleMax, int i);

// Zoom geometry: xScale and zoomStart for a level; other levels change nothing.
void applyZoom(ChartWindow& w);
struct ZoomGeometry {
    float xScale;
    int16_t zoomStart;
};
std::optional<ZoomGeometry> zoomGeometry(int level);

// The first ring slot before a window of len records that ends at end.
int32_t windowStart(int32_t end, int32_t len);

// A gap precedes a record when it is more than the threshold after the one
// before it. Date and time are compared together, so midnight is no gap.
bool isGap(double prevDate, double prevTime, double date, double time);

// The buffer slot under label i (0..8) under the chart.
int labelSlot(int zoomLevel, int zoomStart, int i);

// Date and time shown by the nine labels under the chart.
struct LabelValues {
    std::array<double, 9> date{};
    std::array<double, 9> time{};
    std::array<bool, 9> valid{};
};
LabelValues chartLabels(const ChartBuffers& b, const ChartWindow& w);

// The background grid.
void drawGrid(Surface& s);
// Gap markers and the eleven curves, from the buffers as they stand.
void drawCurves(Surface& s, const ChartBuffers& b, const ChartWindow& w, int16_t yScaleMax);

// Draws the one slot step that a live sample in slot adds to what drawCurves
// drew before it came: the same pens, no redraw of the rest.
void drawLiveStep(Surface& s, const ChartBuffers& b, const ChartWindow& w, int16_t yScaleMax,
                  int slot);

// Shades the slots whose records fell in a link outage: inOutage(t) tells
// for a record's date + time.
template <class InOutage>
void drawOutages(Surface& s, const ChartBuffers& b, const ChartWindow& w, InOutage inOutage);
// The colour of the store's trouble, as its status field shows it.
constexpr uint32_t UnstoredColor = 0xC00000;
// Height of the band along the time axis under records not yet stored.
constexpr double UnstoredBandH = 150;
// Marks the slots whose records wait in memory, not yet in the file, with a
// band along the time axis: unstored(t) tells for a record's date + time.
template <class Unstored>
void drawUnstored(Surface& s, const ChartBuffers& b, const ChartWindow& w, Unstored unstored);
// Shades (or, opaque, fills) from y1 to y2 under each run of visible slots
// whose record marked(t) holds for, half a slot wider on either side so that
// one record shows.
template <class Marked>
void drawSlotBands(Surface& s, const ChartBuffers& b, const ChartWindow& w, Marked marked,
                   double y1, double y2, uint32_t color, bool opaque);

// Slot under the ruler cursor at slider value v, when it lies in the buffers.
std::optional<int> cursorSlot(const ChartWindow& w, int v);

template <class Marked>
void drawSlotBands(Surface& s, const ChartBuffers& b, const ChartWindow& w, Marked marked,
                   double y1, double y2, uint32_t color, bool opaque)
{
    const int S = w.zoomStart;
    const double xs = double(w.xScale);
    const int last = std::min(S + 60 * w.zoomLevel + w.liveSlot - 241, ChartSlots - 1);
    int runStart = -1;
    for (int slot = std::max(S, 1); slot <= last + 1; ++slot) {
        const bool filled =
            slot <= last && (b.dates[size_t(slot)] != 0 || b.times[size_t(slot)] != 0);
        const bool on = filled && marked(b.dates[size_t(slot)] + b.times[size_t(slot)]);
        if (on && runStart < 0)
            runStart = slot;
        if (!on && runStart >= 0) {
            const double x1 = std::max(0.0, xs * (runStart - S - 0.5));
            const double x2 = xs * (slot - 1 - S + 0.5);
            if (opaque)
                s.fill(x1, y1, x2, y2, color);
            else
                s.shade(x1, y1, x2, y2, color);
            runStart = -1;
        }
    }
}

template <class InOutage>
void drawOutages(Surface& s, const ChartBuffers& b, const ChartWindow& w, InOutage inOutage)
{
    drawSlotBands(s, b, w, inOutage, 0, s.scaleHeight(), 0x808080, false);
}

template <class Unstored>
void drawUnstored(Surface& s, const ChartBuffers& b, const ChartWindow& w, Unstored unstored)
{
    const double H = s.scaleHeight();
    drawSlotBands(s, b, w, unstored, H - UnstoredBandH, H, UnstoredColor, true);
}

} // namespace tr
