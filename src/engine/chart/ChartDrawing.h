// This file declares the drawing of the chart onto a surface: the grid, the
// curves, a live step, and the bands under records in an outage or not yet
// stored.
#pragma once

#include <algorithm>
#include <cstdint>

#include "chart/ChartBuffers.h"
#include "chart/ChartWindow.h"
#include "chart/Surface.h"

namespace tr {

constexpr double ChartW = 12008; // units across and down the chart surface
constexpr double ChartH = 7508;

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
