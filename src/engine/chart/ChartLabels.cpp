// This file implements what the labels beside and under the chart show.
#include "chart/ChartLabels.h"

#include "core/Numbers.h"

namespace tr {

// The Y-axis label i (0 at the bottom) for a full scale.
int yAxisLabel(int16_t yScaleMax, int i)
{
    const float s = float(yScaleMax / 6.0);
    const float product = float((i + 1) * double(s));
    return int(roundHalfEven(double(product)));
}

int labelSlot(int zoomLevel, int zoomStart, int i)
{
    return zoomStart + 10 * zoomLevel * i + 1;
}

LabelValues chartLabels(const ChartBuffers& b, const ChartWindow& w)
{
    LabelValues out;
    const int L = w.zoomLevel, S = w.zoomStart;
    for (int i = 0; i < 9; ++i) {
        const int s = labelSlot(L, S, i);
        if (s < 0 || s >= ChartSlots)
            continue;
        out.date[size_t(i)] = b.dates[size_t(s)];
        out.time[size_t(i)] = b.times[size_t(s)];
        out.valid[size_t(i)] = true;
    }
    // In the live window labels 7 and 8 show the times that the next samples
    // will have, at one sample per second after slot 241.
    if (w.windowLen < 320) {
        for (int k = 1; k <= 2; ++k) {
            const float d = float(L * GapThreshold / 30 * k);
            double t = b.times[LiveLen] + double(d);
            double date = b.dates[LiveLen];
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

} // namespace tr
