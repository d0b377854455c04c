// This file declares the metrics in the Prometheus text exposition format
// (version 0.0.4): per meter, per line and the process's own.
#pragma once

#include <span>
#include <string>

#include "web/Figures.h"

namespace tr {

// The content type of the text written.
inline constexpr char MetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

void writeMetrics(std::string& out, std::span<const MeterFigures> meters,
                  std::span<const LineFigures> lines, const ProcessFigures& process);

// A label value as the format wants it: backslash, quote and line feed escaped.
void appendLabelValue(std::string& out, std::string_view text);
// A sample value: the shortest text that reads back as the same double;
// NaN, +Inf and -Inf as the format spells them.
void appendSampleValue(std::string& out, double value);

} // namespace tr
