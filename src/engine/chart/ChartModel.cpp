// This file implements the chart's zoom geometry, window rules and drawing.
#include "chart/ChartModel.h"

#include <algorithm>
#include <cmath>

#include "core/Numbers.h"

namespace tr {

namespace {

// A level sets the scale and first visible slot, and the drawing and cursor functions all map
// slots to x through that pair. Grid, gap markers and curves are drawn in chart units on a Surface
// with y growing downwards, so readings are subtracted from its height. Slots computed from the
// window are checked or clamped against the buffers before use. Nothing here changes the buffers;
// only applyZoom writes to the window.
constexpr uint32_t CurveColors[DrawnValues] = {
    0xFF0000, 0x0000FF, 0x008000, 0xC00000, 0x0000C0, 0x004000,
    0xFF00FF, 0xFFFF00, 0x000000, 0xFF0000, 0xFF00FF,
};

// Each level shows 60 * level slots, always 9000 units wide and ending at slot 240: level 2 has
// 120 * 75 = 9000 and 120 + 120 = 240.
constexpr ZoomGeometry ZoomTable[4] = {
    {150.0f, 180},
    {75.0f, 120},
    {50.0f, 60},
    {37.5f, 0},
};

bool inBuffers(int slot)
{
    return slot >= 0 && slot < ChartSlots;
}

} // namespace

// The Y-axis label i (0 at the bottom) for a full scale.
int yAxisLabel(int16_t yScaleMax, int i)
{
    // Label 0 is one sixth of the scale, not zero: a full scale of 100 gives 17 for i = 0, 50 for
    // i = 2 and 100 for i = 5.
    const float s = float(yScaleMax / 6.0);
    const float product = float((i + 1) * double(s));
    return int(roundHalfEven(double(product)));
}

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
    // A window reaching back past slot 0 wraps round the ring: end 100 with len 241 gives 65359.
    return end >= len ? end - len : end - len + 65500;
}

bool isGap(double prevDate, double prevTime, double date, double time)
{
    // The absolute value makes a backward jump of the clock count as a gap too.
    return std::fabs((date + time) - (prevDate + prevTime)) > GapThreshold;
}

int labelSlot(int zoomLevel, int zoomStart, int i)
{
    // Labels are 10 * zoomLevel slots apart, so label 6 falls on slot 241 at every level: 180 + 60
    // + 1 at level 1, 0 + 240 + 1 at level 4.
    return zoomStart + 10 * zoomLevel * i + 1;
}

LabelValues chartLabels(const ChartBuffers& b, const ChartWindow& w)
{
    LabelValues out;
    const int L = w.zoomLevel, S = w.zoomStart;
    for (int i = 0; i < 9; ++i) {
        const int s = labelSlot(L, S, i);
        if (!inBuffers(s))
            continue;
        out.date[size_t(i)] = b.dates[size_t(s)];
        out.time[size_t(i)] = b.times[size_t(s)];
        out.valid[size_t(i)] = true;
    }
    // In the live window labels 7 and 8 show the times that the next samples
    // will have, at one sample per second after slot 241.
    if (w.windowLen < 320) {
        for (int k = 1; k <= 2; ++k) {
            // GapThreshold / 30 is about 10 seconds in days, so at level 2 the two labels lie 20
            // and 40 seconds ahead.
            const float d = float(L * GapThreshold / 30 * k);
            double t = b.times[LiveLen] + double(d);
            double date = b.dates[LiveLen];
            // A time past midnight is carried into the next day.
            if (t > 1) {
                date = b.dates[LiveLen] + 1;
                t -= 1;
            }
            out.date[size_t(6 + k)] = date;
            out.time[size_t(6 + k)] = t;
            out.valid[size_t(6 + k)] = true;
        }
    }
    return out;
}

void drawGrid(Surface& s)
{
    const double W = s.scaleWidth(), H = s.scaleHeight();
    s.setPen(1, PenStyle::Dot, 0x0000C0);
    // The colour has to come before the first line, since PictureBox::setBackColor also clears the
    // drawing.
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

    // At level 1 a fillCount of 241 gives 60 positions and 321 gives 140; each appended sample
    // adds one.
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

    // Zero cannot be divided by, but the gap markers above are still drawn.
    if (yScaleMax == 0)
        return;
    // Each curve is one polyline through the visible slots.
    const float K = float(7500.0 / yScaleMax);
    const int segments = 60 * L + w.liveSlot - 241;
    // Clamping both ends to the buffers keeps every index valid and the point count within xy.
    const int first = std::max(S, 0);
    const int last = std::min(S + segments, ChartSlots - 1);
    // A curve needs at least two points.
    if (last <= first)
        return;
    std::array<double, 2 * ChartSlots> xy;
    for (int k = 0; k < DrawnValues; ++k) {
        int n = 0;
        for (int slot = first; slot <= last; ++slot, ++n) {
            xy[size_t(2 * n)] = roundHalfEven(double(xs) * (slot - S));
            // With a full scale of 100, K is 75, so a reading of 40 rises 3000 units and lands at
            // y = 4508 on a surface 7508 high.
            xy[size_t(2 * n + 1)] =
                H - roundHalfEven(double(K * b.values[size_t(slot)][size_t(k)]));
        }
        s.setPen(2, PenStyle::Solid, CurveColors[k]);
        s.polyline(xy.data(), n);
    }
}

void drawLiveStep(Surface& s, const ChartBuffers& b, const ChartWindow& w, int16_t yScaleMax,
                  int slot)
{
    const int S = w.zoomStart;
    // Both ends of the step must be in the buffers and the earlier one visible, or nothing is
    // drawn.
    if (yScaleMax == 0 || slot - 1 < S || !inBuffers(slot) || !inBuffers(slot - 1))
        return;
    const float K = float(7500.0 / yScaleMax);
    const double H = s.scaleHeight();
    const double xs = double(w.xScale);
    // The same rounding as in drawCurves makes the step join the existing curve exactly.
    const double x1 = roundHalfEven(xs * (slot - 1 - S)), x2 = roundHalfEven(xs * (slot - S));
    for (int k = 0; k < DrawnValues; ++k) {
        s.setPen(2, PenStyle::Solid, CurveColors[k]);
        const double xy[4] = {x1,
                              H - roundHalfEven(double(K * b.values[size_t(slot - 1)][size_t(k)])),
                              x2, H - roundHalfEven(double(K * b.values[size_t(slot)][size_t(k)]))};
        s.polyline(xy, 2);
    }
}

std::optional<int> cursorSlot(const ChartWindow& w, int v)
{
    // The scale is 0 until a valid zoom level has been applied, and it is the divisor below.
    if (w.xScale == 0)
        return std::nullopt;
    // The nearest slot wins: at level 1, v = 310 is 2.07 slots, rounded to 2, which gives slot
    // 182.
    const auto steps = roundToInt32(double(v) / double(w.xScale));
    if (!steps)
        return std::nullopt;
    const int s = w.zoomStart + *steps;
    if (!inBuffers(s))
        return std::nullopt;
    return s;
}

} // namespace tr
