// This file defines what the program knows of the meter: the link settings
// and the registers last read, the readings derived from them and the flags
// that tie the logger to the chart. One instance lives for the whole run.
#pragma once

#include <array>
#include <cstdint>

#include "core/MeterRegisters.h"

namespace tr {

// The poll reads the whole register map.
constexpr int InputRegCount = InputRegisterCount;   // input registers 1..8
constexpr int ParamRegCount = HoldingRegisterCount; // holding registers 1..16
constexpr int RelayCount = DiscreteInputCount;      // discrete inputs 1..2: the alarm relays
constexpr int StoredReadings = 26;                  // readings 0..25 go into every record
constexpr int ShownReadings = 11; // readings 0..10 are drawn and read back by the ruler

// How the link reaches the meter, as picked in the port panel.
struct LinkSettings {
    int32_t port = 0;    // serial port number, 1..20
    int32_t baud = 0;    // 0 = 4800, 1 = 9600, 2 = 19200 bit/s
    int32_t parity = 0;  // 0 = none, 1 = odd, 2 = even
    int32_t address = 0; // the meter's Modbus slave address
    bool operator==(const LinkSettings&) const = default;
};

// Everything starts at zero.
struct MeterState {
    LinkSettings link;
    std::array<int32_t, InputRegCount> inputRegs{}; // input registers 1..8 as read
    int32_t modelCode = 0; // shown in the model field; no register of the meter fills it
    std::array<float, StoredReadings> readings{};   // input registers 0..7 as singles
    std::array<int32_t, ParamRegCount> paramRegs{}; // holding registers 1..16
    std::array<int32_t, RelayCount> relays{};       // nonzero = closed
    int16_t yScaleMax = 0;                          // chart full scale, 1..12000
    bool loggingEnabled = false;                    // the logger may announce new records
    bool newSample = false;                         // a record was stored and not yet drawn
    double lastLogTime = 0;                         // time of day of the last record
    double lastLogDate = 0;                         // day count of the last record
};

} // namespace tr
