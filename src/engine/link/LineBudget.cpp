// This file implements the wire budget of a line.
#include "link/LineBudget.h"

#include <algorithm>
#include <cmath>

namespace tr {

namespace {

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
    const double needed = b.msPerMeter * std::max(meters, 1);
    // Whole tenths of a second, so that the period reads plainly.
    b.periodMs = std::max(1000, int(std::ceil(needed / 100.0)) * 100);
    return b;
}

} // namespace tr
