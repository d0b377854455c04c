// This file declares what one poll asks of a meter and what it met and read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/MeterState.h"
#include "link/LinkError.h"

namespace tr {

using InputBlock = std::array<int32_t, InputRegCount>;
using ParamBlock = std::array<int32_t, ParamRegCount>;
using CallResult = std::optional<int32_t>; // nullopt: the library lacks the call

// What one poll reads beside the input registers.
struct PollParts {
    bool params = true;          // the sixteen holding registers
    bool relaysTogether = false; // both relays in one request, when the library can
};

// What one poll met and read, reported once when the poll is over: a poll
// wakes the thread that hears of it once, not once for every exchange and
// part it read.
struct PollReport {
    struct Exchange {
        LinkError error = LinkError::None;
        bool measurement = false; // the input-register read
        bool params = false;      // the holding-register read
        double ms = 0;            // how long it took on the link thread, the wait included
    };
    int32_t address = 0;
    // The exchanges in the order they went on the wire.
    std::array<Exchange, 2 + RelayCount> exchanges{};
    int exchangeCount = 0;
    CallResult inputResult;
    InputBlock inputs{};
    bool paramsAsked = false;
    CallResult paramResult;
    ParamBlock params{};
    std::array<CallResult, RelayCount> relays{}; // nullopt: the relay's read failed
    bool answered = false;                       // the meter answered the first request

    void noteExchange(LinkError error, bool measurement, double ms, bool params = false)
    {
        exchanges[size_t(exchangeCount++)] = {error, measurement, params, ms};
    }
};

} // namespace tr
