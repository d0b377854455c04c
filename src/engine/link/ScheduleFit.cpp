// This file implements the fitting of a line's rounds to its exchanges.
#include "link/ScheduleFit.h"

#include <algorithm>
#include <cmath>

namespace tr {

ScheduleFit::ScheduleFit(int startPeriodMs)
    : m_periodMs(std::clamp(startPeriodMs, MinPeriodMs, MaxPeriodMs))
{
}

int ScheduleFit::paramsEvery(int periodMs)
{
    return std::max(1, ParamsEveryMs / std::max(periodMs, 1));
}

double ScheduleFit::shareMs(const Sample& s, int periodMs)
{
    return s.pollMs + s.paramMs / paramsEvery(periodMs);
}

int ScheduleFit::metersPerSecond() const
{
    const double share = shareMs(m_last, MinPeriodMs);
    return share > 0 ? int(std::floor((MinPeriodMs - RoundSlackMs) / share)) : 0;
}

bool ScheduleFit::fits(const Sample& s, int periodMs, double headroom) const
{
    return m_meters * shareMs(s, periodMs) * headroom + RoundSlackMs <= periodMs;
}

int ScheduleFit::periodFor(const Sample& s, double headroom) const
{
    for (int p = MinPeriodMs; p < MaxPeriodMs; p += PeriodStepMs)
        if (fits(s, p, headroom))
            return p;
    return MaxPeriodMs;
}

bool ScheduleFit::addRound(const RoundTimes& round)
{
    if (round.polls <= 0)
        return false; // nothing answered: nothing to learn of the line
    m_meters = std::max(round.meters, 1);
    Sample s;
    s.pollMs = round.pollMs / round.polls;
    // A round without a parameter read keeps what the last one took.
    s.paramMs = round.paramReads > 0 ? round.paramMs / round.paramReads : m_last.paramMs;
    m_last = s;
    m_measured = true;

    const int before = m_periodMs;
    if (!fits(s, m_periodMs, 1.0)) {
        // Slower than the period holds: longer at once.
        m_periodMs = std::max(periodFor(s, GrowHeadroom), m_periodMs + PeriodStepMs);
        m_recent.clear();
        m_recent.push_back(s);
        return true;
    }
    m_recent.push_back(s);
    const size_t rounds =
        size_t(std::max(MinStableRounds, (StableMs + m_periodMs - 1) / m_periodMs));
    while (m_recent.size() > rounds)
        m_recent.pop_front();
    if (m_recent.size() < rounds || m_periodMs == MinPeriodMs)
        return false;
    // The rounds must agree, so that a round half slow and half fast (a
    // change under way) leaves first; and the slowest of them must fit a
    // shorter period with room.
    Sample slowest;
    double fastestShare = shareMs(m_recent.front(), m_periodMs);
    for (const Sample& r : m_recent) {
        slowest.pollMs = std::max(slowest.pollMs, r.pollMs);
        slowest.paramMs = std::max(slowest.paramMs, r.paramMs);
        fastestShare = std::min(fastestShare, shareMs(r, m_periodMs));
    }
    const bool agree = shareMs(slowest, m_periodMs) <= fastestShare * AgreeWithin + AgreeMs;
    if (agree && periodFor(slowest, ShrinkHeadroom) < m_periodMs) {
        m_periodMs = periodFor(slowest, GrowHeadroom);
        m_recent.clear();
    }
    return m_periodMs != before;
}

} // namespace tr
