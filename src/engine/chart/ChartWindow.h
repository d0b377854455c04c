// This file declares the chart's window variables (which records of the
// ring the buffers hold, and how they are shown) and the zoom geometry.
#pragma once

#include <cstdint>
#include <optional>

#include "chart/ChartBuffers.h"

namespace tr {

constexpr int LiveLen = 241;      // records in the live window
constexpr int MovedBackLen = 321; // records in a moved-back window
constexpr int PanStep = 60;       // records per pan step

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

// Zoom geometry: xScale and zoomStart for a level; other levels change nothing.
void applyZoom(ChartWindow& w);
struct ZoomGeometry {
    float xScale;
    int16_t zoomStart;
};
std::optional<ZoomGeometry> zoomGeometry(int level);

// The first ring slot before a window of len records that ends at end.
int32_t windowStart(int32_t end, int32_t len);

// Slot under the ruler cursor at slider value v, when it lies in the buffers.
std::optional<int> cursorSlot(const ChartWindow& w, int v);

} // namespace tr
