// This file defines what the program knows of one meter: the link settings
// it is reached with and the registers last read, with the readings derived
// from them. Each meter has its own; its line's poller writes the registers,
// front ends only read them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "core/MeterRegisters.h"
#include "core/PollTimings.h"

namespace tr {

// The poll reads the whole register map.
constexpr int InputRegCount = InputRegisterCount;   // input registers 1..8
constexpr int ParamRegCount = HoldingRegisterCount; // holding registers 1..16
constexpr int RelayCount = DiscreteInputCount;      // discrete inputs 1..2: the alarm relays
constexpr int StoredReadings = 26;                  // readings 0..25 go into every record
constexpr int ShownReadings = 11; // readings 0..10 are drawn and read back by the ruler

// Milliseconds of a clock that never jumps, for the age of an answer; never 0.
inline int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

// How the link reaches the meter, as picked in the port panel.
struct LinkSettings {
    int32_t port = 0; // serial port number, 1..20
    BaudCode baud = BaudCode::Baud4800;
    ParityCode parity = ParityCode::None;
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
    // steadyMs() when a poll whose measurement read succeeded finished; 0:
    // no answer yet. Written by the poller only.
    int64_t readingsAt = 0;
    // How old the readings may be and still be fresh: the meter's poll
    // period and its line's response time. Set by the poller from its
    // schedule.
    int freshMs = FreshAnswerMs;
};

} // namespace tr
