// This file defines the timings of the window's poll: how often a meter is
// polled, how long an answer is waited for, and so how old readings may be
// and still be fresh.
#pragma once

namespace tr {

// A meter is polled every PollIntervalMs and waits up to ResponseTimeoutMs
// for an answer; readings older than both together are no longer fresh.
constexpr int PollIntervalMs = 500;
constexpr int ResponseTimeoutMs = 500;
constexpr int FreshAnswerMs = PollIntervalMs + ResponseTimeoutMs;

} // namespace tr
