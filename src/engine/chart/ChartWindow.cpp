// This file implements the chart's zoom geometry and window rules.
#include "chart/ChartWindow.h"

#include "core/Numbers.h"

namespace tr {

namespace {

// Turns a zoom level into a scale and first slot, which cursorSlot then uses to map slider
// positions to slots; each row puts slot 240 at 9000 units.
constexpr ZoomGeometry ZoomTable[4] = {
    {150.0f, 180},
    {75.0f, 120},
    {50.0f, 60},
    {37.5f, 0},
};

} // namespace

std::optional<ZoomGeometry> zoomGeometry(int level)
{
    if (level < 1 || level > 4)
        return std::nullopt;
    return ZoomTable[level - 1];
}

void applyZoom(ChartWindow& w)
{
    if (const auto g = zoomGeometry(w.zoomLevel)) {
        w.xScale = g->xScale;
        w.zoomStart = g->zoomStart;
    }
}

int32_t windowStart(int32_t end, int32_t len)
{
    // Wraps below zero: end 100 with len 241 gives 65359, while end equal to len gives 0.
    return end >= len ? end - len : end - len + 65500;
}

std::optional<int> cursorSlot(const ChartWindow& w, int v)
{
    // xScale stays 0 until applyZoom has run with a level from 1 to 4; this avoids dividing by it.
    if (w.xScale == 0)
        return std::nullopt;
    const auto steps = roundToInt32(double(v) / double(w.xScale));
    if (!steps)
        return std::nullopt;
    const int s = w.zoomStart + *steps;
    if (s < 0 || s >= ChartSlots)
        return std::nullopt;
    return s;
}

} // namespace tr
