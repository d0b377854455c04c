// This file declares one tile of the line overview: what it shows of a meter
// (its address and id, the measured value scaled by its decimal point with
// its unit, the frequency, both relays, its link state and whether its
// records are stored), taken from the meter in one step, and its drawing.
#pragma once

#include <array>
#include <cstdint>

#include <QColor>
#include <QRect>
#include <QString>

#include "core/MeterState.h"
#include "link/LinkMonitor.h"

class QPainter;

namespace tr {

class Meter;

// A tile's size and the gap between tiles, in twips.
constexpr int TileWidth = 3600;
constexpr int TileHeight = 2250;
constexpr int TileGap = 120;

struct TileLook {
    QString title;   // "地址 3"
    QString meterId; // "com1-3"
    QString value;   // "230.4 V"; "—" before the first answer
    QString frequency;
    std::array<QString, RelayCount> relays;
    std::array<bool, RelayCount> relayClosed{};
    bool answered = false; // the meter has answered a measurement since the start
    bool stale = true;     // the values are not the meter's current ones
    QString link;          // the link state in the operator's words
    bool linkOk = false;
    // No answer comes from the meter (it is silent, or its port is gone or
    // refused): the whole tile says so at a glance. Wrong answers show in
    // the link field alone.
    bool silent = false;
    QString store;
    QColor storeColor;
    bool operator==(const TileLook&) const = default;
};

// The measured value as the meter's display shows it: the register scaled
// by the decimal point register (0..3 digits), with the unit of the input
// type (V, A). Without a decimal point in range, the register as it is.
QString measuredText(const MeterState& state);
// The frequency register in hertz, two decimals.
QString frequencyText(const MeterState& state);
// Whether a link state shows in the link field's calm colours.
bool linkLooksOk(LinkState s);

// The tile of meter, with address and id as the overview names it.
TileLook lookOf(const Meter& meter, int address, const QString& meterId);

// Draws look into rect (TileWidth × TileHeight twips in pixels); current:
// the tile the keys act on.
void paintTile(QPainter& p, const QRect& rect, const TileLook& look, bool current);

} // namespace tr
