// This file declares the wire budget of a line: how much of each second of
// the wire one meter's polls take, and from that how many meters a line
// carries at one record per second, or the shortest period that fits them.
#pragma once

#include "core/MeterRegisters.h"

namespace tr {

struct LineBudget {
    double msPerMeter = 0;   // wire time of one meter's polls in one period, with turnarounds
    int metersPerSecond = 0; // meters the line carries at one poll per second
    int periodMs = 1000;     // the shortest period, 1 s or more, that fits every meter
    bool measured = false;   // from the exchanges' measured times, not from the baud rate
};

// Per meter and second: its input registers, both relays in one request (or
// one request each), and a tenth of its parameter block; each exchange is
// the request, the reply, the 3.5-character silence after each, and
// turnaroundMs of the meter. A longer period carries the parameter block of
// every meter once in each 10 s, so a larger share of it per round.
LineBudget lineBudget(BaudCode baud, ParityCode parity, int meters, bool relaysTogether,
                      double turnaroundMs = 2.0);

} // namespace tr
