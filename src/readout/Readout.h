// This file declares the rule of the chart's Y-axis labels.
#pragma once

#include <cstdint>

namespace tr {

// Label i (0 at the bottom .. 5 at the top) for a full scale: steps of a
// sixth in single precision, rounded halves to even.
int yAxisLabel(int16_t yScaleMax, int i);

} // namespace tr
