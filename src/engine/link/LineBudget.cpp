// This file implements the wire budget of a line.
#include "link/LineBudget.h"

#include <algorithm>
#include <cmath>

#include "link/ScheduleFit.h"

namespace tr {

namespace {

// Adds up the characters of each Modbus exchange, turns them into milliseconds at the line's
// speed, and derives how many meters fit in a second and which period fits them all.
constexpr double RequestChars = 8;
constexpr double InputReplyChars = 5 + 2 * 8;
constexpr double ParamReplyChars = 5 + 2 * 16;
constexpr double RelayReplyChars = 6;
constexpr double FrameGapChars = 3.5;
constexpr int ParamsEveryPolls = 10;

} // namespace

LineBudget lineBudget(BaudCode baudCode, ParityCode parity, int meters, bool relaysTogether,
                      double turnaroundMs)
{
    const double charMs =
        (parity == ParityCode::None ? 10.0 : 11.0) * 1000.0 / bitsPerSecond(baudCode);
    auto exchangeMs = [&](double replyChars) {
        return (RequestChars + replyChars + 2 * FrameGapChars) * charMs + turnaroundMs;
    };
    LineBudget b;
    b.msPerMeter = exchangeMs(InputReplyChars) +
                   exchangeMs(RelayReplyChars) * (relaysTogether ? 1 : 2) +
                   exchangeMs(ParamReplyChars) / ParamsEveryPolls;
    b.metersPerSecond = int(std::floor(1000.0 / b.msPerMeter));
    // The parameters are read every 10 s, so in a longer period a round
    // carries a larger share of them. Whole tenths of a second, so that
    // the period reads plainly.
    const double pollMs = b.msPerMeter - exchangeMs(ParamReplyChars) / ParamsEveryPolls;
    const auto needed = [&](int periodMs) {
        return std::max(meters, 1) *
               (pollMs + exchangeMs(ParamReplyChars) / ScheduleFit::paramsEvery(periodMs));
    };
    b.periodMs = ScheduleFit::MinPeriodMs;
    while (needed(b.periodMs) > b.periodMs && b.periodMs < ScheduleFit::MaxPeriodMs)
        b.periodMs += ScheduleFit::PeriodStepMs;
    return b;
}

} // namespace tr
