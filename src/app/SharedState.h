// This file defines the program-wide tables and flags that the windows share.
#pragma once

#include <array>
#include <cstdint>

namespace tr {

// A flag holds True (-1) or False (0) and counts as set only when it holds -1.
using Flag = int16_t;
constexpr Flag True = -1;
constexpr Flag False = 0;
constexpr bool isSet(Flag f)
{
    return f == True;
}

// Slots of LinkSettings with a meaning.
namespace Link {
constexpr int Port = 0;        // serial port number
constexpr int Baud = 1;        // 0 = 4800, 1 = 9600, 2 = 19200 bit/s
constexpr int Parity = 2;      // 0 = none, 1 = odd, 2 = even
constexpr int Address = 3;     // the meter's Modbus slave address
constexpr int ComboValue = 19; // editor scratch: value picked in a combo box
constexpr int TextValue = 21;  // editor scratch: value typed as a number
} // namespace Link

constexpr int InputRegCount = 8;   // input registers 1..8 are polled
constexpr int ParamRegCount = 16;  // holding registers 1..16 are polled
constexpr int ModelSlot = 201;     // InputRegs slot shown in the model field
constexpr int StoredReadings = 26; // Readings 0..25 go into every record

// Everything starts at zero; one instance lives for the whole run.
struct SharedState {
    std::array<int32_t, 501> LinkSettings{}; // link parameters, editor scratch
    std::array<int32_t, 501> InputRegs{};    // raw input registers 1..8 in 0..7
    std::array<float, 301> Readings{};       // InputRegs 0..7 as singles
    std::array<int32_t, 501> ParamRegs{};    // holding registers 1..16 in 0..15
    std::array<int32_t, 101> AlarmBits{};    // relay states, nonzero = closed
    int16_t YScaleMax = 0;                   // chart full scale, 1..12000
    Flag LoggingEnabled = False;             // logger may raise NewSampleFlag
    Flag NewSampleFlag = False;              // a record was stored
    double LastLogTime = 0;                  // time of day of the last record
    double LastLogDate = 0;                  // day count of the last record
};

} // namespace tr
