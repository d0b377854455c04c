// This file implements the drawing of the chart's grid and curves.
#include "chart/ChartDrawing.h"

#include <array>

#include "core/Numbers.h"

namespace tr {

namespace {

// Indexed by reading and shared by the full drawing and the live step, so both give a curve the
// same colour. Entries 0 and 9 match, as do 6 and 10.
constexpr uint32_t CurveColors[DrawnValues] = {
    0xFF0000, 0x0000FF, 0x008000, 0xC00000, 0x0000C0, 0x004000,
    0xFF00FF, 0xFFFF00, 0x000000, 0xFF0000, 0xFF00FF,
};

bool inBuffers(int slot)
{
    return slot >= 0 && slot < ChartSlots;
}

} // namespace

void drawGrid(Surface& s)
{
    const double W = s.scaleWidth(), H = s.scaleHeight();
    s.setPen(1, PenStyle::Dot, 0x0000C0);
    s.setBackColor(0xC0FFC0);
    s.line(0, 0, W, 0);
    s.line(0, 7500, W, 7500);
    for (int i = 0; i <= 24; ++i) {
        const double y = roundHalfEven(312.5 * i);
        s.line(0, y, W, y);
    }
    s.line(8, 0, 8, H);
    s.line(9000, 0, 9000, H);
    for (int i = 0; i <= 32; ++i) {
        const double x = 375.0 * i;
        s.line(x, 0, x, H);
    }
}

void drawCurves(Surface& s, const ChartBuffers& b, const ChartWindow& w, int16_t yScaleMax)
{
    const int L = w.zoomLevel, S = w.zoomStart;
    const float xs = w.xScale;
    const double H = s.scaleHeight();

    // Zoom level 4 with a fill count of 241 gives 240 + 241 - 241 = 240 steps to check.
    const int markers = 60 * L + w.fillCount - 241;
    for (int i = 1; i <= markers; ++i) {
        const int slot = S + i;
        if (!inBuffers(slot))
            continue;
        if (b.gapMarks[size_t(slot)] > 0) {
            s.setPen(1, PenStyle::Dash, 0xFFFF00);
            const double x = double(xs) * i;
            s.line(x, 0, x, 9000);
        }
    }

    // Gap markers need no scale and are already drawn; stopping here avoids dividing by zero
    // below.
    if (yScaleMax == 0)
        return;
    // Each curve is one polyline through the visible slots.
    const float K = float(7500.0 / yScaleMax);
    // Counts steps between slots, so the polyline has one point more. The clamps below keep every
    // slot within the buffers, which also bounds xy.
    const int segments = 60 * L + w.liveSlot - 241;
    const int first = std::max(S, 0);
    const int last = std::min(S + segments, ChartSlots - 1);
    if (last <= first)
        return;
    std::array<double, 2 * ChartSlots> xy;
    for (int k = 0; k < DrawnValues; ++k) {
        int n = 0;
        for (int slot = first; slot <= last; ++slot, ++n) {
            // x counts from S, not from first, so clamping does not shift the curve. For y, a full
            // scale of 6000 makes K 1.25, and a reading of 3000 lands 3750 units above the bottom.
            xy[size_t(2 * n)] = roundHalfEven(double(xs) * (slot - S));
            xy[size_t(2 * n + 1)] =
                H - roundHalfEven(double(K * b.values[size_t(slot)][size_t(k)]));
        }
        s.setPen(2, PenStyle::Solid, CurveColors[k]);
        s.polyline(xy.data(), n);
    }
}

// Repeats the scaling and rounding of drawCurves, so the new segment starts exactly where the
// drawn curve ended.
void drawLiveStep(Surface& s, const ChartBuffers& b, const ChartWindow& w, int16_t yScaleMax,
                  int slot)
{
    const int S = w.zoomStart;
    // Both ends of the step must be buffered, and its start must not lie left of the visible
    // window.
    if (yScaleMax == 0 || slot - 1 < S || !inBuffers(slot) || !inBuffers(slot - 1))
        return;
    const float K = float(7500.0 / yScaleMax);
    const double H = s.scaleHeight();
    const double xs = double(w.xScale);
    const double x1 = roundHalfEven(xs * (slot - 1 - S)), x2 = roundHalfEven(xs * (slot - S));
    for (int k = 0; k < DrawnValues; ++k) {
        s.setPen(2, PenStyle::Solid, CurveColors[k]);
        const double xy[4] = {x1,
                              H - roundHalfEven(double(K * b.values[size_t(slot - 1)][size_t(k)])),
                              x2, H - roundHalfEven(double(K * b.values[size_t(slot)][size_t(k)]))};
        s.polyline(xy, 2);
    }
}

} // namespace tr
