// This file is the meter's register map: its input registers (measurements),
// holding registers (parameters) with the codes they hold, and discrete
// inputs (relays). The program, its tests and the simulated meter share it;
// it needs nothing beyond the C++ standard library.
//
// Numbering: a register's number counts from 1 within its group, as on the
// meter's label and in its manual, and as the link library takes it. On the
// wire a register's address is its number - 1, and so is its slot in the
// arrays that hold a group (MeterState, the simulator's mapping).
#pragma once

#include <cstdint>
#include <optional>

namespace tr {

// Input registers (Modbus group 3X): what the meter measures.
enum class InputRegister : int {
    MeasuredValue = 1,  // the AC input value, a whole number: no decimal point applied
    Retransmission = 2, // the analogue output value
    Frequency = 3,      // the input's frequency
    // 4..8 are not shown; they are stored with every record.
};
constexpr int InputRegisterCount = 8;
// The frequency register counts hundredths of a hertz: 5000 is 50 Hz.
constexpr int FrequencyPerHertz = 100;

// Holding registers (group 4X): the meter's parameters, each written singly.
enum class HoldingRegister : int {
    InputType = 1,          // an InputType code
    OutputType = 2,         // an OutputType code
    InputHigh = 3,          // input range, upper limit
    InputLow = 4,           // input range, lower limit
    Alarm1PullIn = 5,       // alarm relay 1 closes at this measured value
    Alarm1Release = 6,      // and opens again at this one
    Alarm2PullIn = 7,       // alarm relay 2 closes at this measured value
    Alarm2Release = 8,      // and opens again at this one
    RetransmissionHigh = 9, // the retransmission value at the input's upper limit
    RetransmissionLow = 10, // and at its lower limit
    Address = 11,           // the meter's own Modbus address, MinAddress..MaxAddress
    Baud = 12,              // a BaudCode
    Parity = 13,            // a ParityCode
    Filter = 14,            // digital filter level, 0..MaxFilterLevel
    DecimalPoint = 15,      // digits after the point on the meter's display, 0..MaxDecimals
    Delay = 16,             // communication delay
};
constexpr int HoldingRegisterCount = 16;

// Discrete inputs (group 1X): the alarm relays, nonzero = closed.
enum class DiscreteInput : int {
    Relay1 = 1,
    Relay2 = 2,
};
constexpr int DiscreteInputCount = 2;

// The slot of a register in the array of its group, and the register of a slot.
constexpr int slotOf(InputRegister r)
{
    return int(r) - 1;
}
constexpr int slotOf(HoldingRegister r)
{
    return int(r) - 1;
}
constexpr int slotOf(DiscreteInput r)
{
    return int(r) - 1;
}
constexpr HoldingRegister holdingAtSlot(int slot)
{
    return HoldingRegister(slot + 1);
}
constexpr bool isHoldingSlot(int slot)
{
    return slot >= 0 && slot < HoldingRegisterCount;
}

// A register's address on the wire.
constexpr int wireAddress(InputRegister r)
{
    return int(r) - 1;
}
constexpr int wireAddress(HoldingRegister r)
{
    return int(r) - 1;
}
constexpr int wireAddress(DiscreteInput r)
{
    return int(r) - 1;
}

// The first register of each block the poll reads, by number.
constexpr int FirstInputRegister = 1;
constexpr int FirstHoldingRegister = 1;

// Codes of HoldingRegister::InputType.
enum class InputType : int32_t {
    AcVoltage = 0, // AC voltage input
    AcCurrent = 1, // AC current input
};

// Codes of HoldingRegister::OutputType: the retransmission output's span.
enum class OutputType : int32_t {
    FromZero = 0,   // 0-5 V, 0-10 V, 0-20 mA, 0-10 mA
    OffsetZero = 1, // 1-5 V, 2-10 V, 4-20 mA
};

// Codes of HoldingRegister::Baud; the PC side of the link uses the same codes.
enum class BaudCode : int32_t {
    Baud4800 = 0,
    Baud9600 = 1,
    Baud19200 = 2,
};
constexpr int BaudCodeCount = 3;
constexpr int32_t bitsPerSecond(BaudCode c)
{
    return c == BaudCode::Baud4800 ? 4800 : c == BaudCode::Baud19200 ? 19200 : 9600;
}
constexpr std::optional<BaudCode> baudCodeOf(int32_t bitsPerSecond)
{
    if (bitsPerSecond == 4800)
        return BaudCode::Baud4800;
    if (bitsPerSecond == 9600)
        return BaudCode::Baud9600;
    if (bitsPerSecond == 19200)
        return BaudCode::Baud19200;
    return std::nullopt;
}

// Codes of HoldingRegister::Parity; the PC side of the link uses the same codes.
enum class ParityCode : int32_t {
    None = 0,
    Odd = 1,
    Even = 2,
};
constexpr int ParityCodeCount = 3;
// How the config file, the command lines and the messages name a parity.
constexpr const char* parityName(ParityCode c)
{
    return c == ParityCode::Odd ? "odd" : c == ParityCode::Even ? "even" : "none";
}
// libmodbus's letter for it.
constexpr char parityLetter(ParityCode c)
{
    return c == ParityCode::Odd ? 'O' : c == ParityCode::Even ? 'E' : 'N';
}

// Ranges of the other coded registers.
constexpr int32_t MinAddress = 1;   // 0 is the broadcast address
constexpr int32_t MaxAddress = 247; // the highest Modbus slave address
constexpr int32_t MaxFilterLevel = 9;
constexpr int32_t MaxDecimals = 4; // the meter shows five digits

} // namespace tr
