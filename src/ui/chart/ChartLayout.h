// This file declares what the chart panel's parts share of its place: their
// tables are in twips of the main window, the panel starts this far down.
#pragma once

namespace tr {

constexpr int ChartPanelTop = 2010; // the chart panel's top in the main window, in twips

// The context of the chart panel's texts in the translation, shared by its parts.
inline constexpr char ChartTextContext[] = "tr::ChartPanel";

} // namespace tr
