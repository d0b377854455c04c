// This file declares what the labels beside and under the chart show: the
// Y axis's full-scale steps and the dates and times of the nine labels under
// the chart.
#pragma once

#include <array>
#include <cstdint>

#include "chart/ChartBuffers.h"
#include "chart/ChartWindow.h"

namespace tr {

// Y-axis label i (0 at the bottom .. 5 at the top) for a full scale: steps
// of a sixth in single precision, rounded halves to even.
int yAxisLabel(int16_t yScaleMax, int i);

// The buffer slot under label i (0..8) under the chart.
int labelSlot(int zoomLevel, int zoomStart, int i);

// Date and time shown by the nine labels under the chart.
struct LabelValues {
    std::array<double, 9> date{};
    std::array<double, 9> time{};
    std::array<bool, 9> valid{};
};
LabelValues chartLabels(const ChartBuffers& b, const ChartWindow& w);

} // namespace tr
