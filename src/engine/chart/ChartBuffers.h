// This file declares the chart's buffers: the slots that the drawing plots,
// each with its record's date, time and readings, and the marks of the gaps
// before records.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "core/MeterState.h"

namespace tr {

constexpr int ChartSlots = 323;             // buffer slots 0..322
constexpr int DrawnValues = ShownReadings;  // readings 0..10 are kept and plotted
constexpr double GapThreshold = 0.00347222; // days, about 300 s

struct ChartBuffers {
    std::array<double, ChartSlots> dates{};                          // day count
    std::array<double, ChartSlots> times{};                          // fraction of a day
    std::array<std::array<float, DrawnValues>, ChartSlots> values{}; // readings per slot
    std::array<int16_t, ChartSlots> gapMarks{}; // slot number where a gap precedes it
};

// A gap precedes a record when it is more than the threshold after the one
// before it. Date and time are compared together, so midnight is no gap.
inline bool isGap(double prevDate, double prevTime, double date, double time)
{
    return std::fabs((date + time) - (prevDate + prevTime)) > GapThreshold;
}

} // namespace tr
