// This file declares the fitting of a line's rounds to what its exchanges
// are measured to take: the shortest period, one second or more, that holds
// one poll of every meter on the line with room to spare.
//
// A round's answered exchanges give what a meter's poll takes (its input
// registers and relays) and what a parameter read takes; a meter's share of
// a round is its poll and the part of a parameter read that falls on each
// round. A round that no longer fits the period makes it longer at once,
// with headroom; the period becomes shorter only once the rounds of StableMs
// agree and a shorter period holds them with more headroom, so that it does
// not flap. Silent meters and failed exchanges are not measured: what a
// timeout costs is bounded apart (such meters are asked in a round's spare
// time).
#pragma once

#include <deque>

namespace tr {

// The answered exchanges of one round.
struct RoundTimes {
    int meters = 0;     // meters on the line
    int polls = 0;      // polls whose input-register read was answered
    double pollMs = 0;  // their answered exchanges but the parameter reads
    int paramReads = 0; // parameter reads answered
    double paramMs = 0; // their time
};

class ScheduleFit {
public:
    static constexpr int MinPeriodMs = 1000;
    static constexpr int MaxPeriodMs = 600000;
    static constexpr int PeriodStepMs = 100; // periods read plainly, in tenths of a second
    static constexpr int ParamsEveryMs = 10000;
    static constexpr double GrowHeadroom = 1.1;   // a period grown holds 10 % more than measured
    static constexpr double ShrinkHeadroom = 1.3; // a shorter period must hold 30 % more
    static constexpr int StableMs = 10000;        // ... for this long
    static constexpr int MinStableRounds = 3;     // ... and at least this many rounds
    // ... that agree: the slowest within 30 % (and 1 ms) of the fastest.
    static constexpr double AgreeWithin = 1.3;
    static constexpr double AgreeMs = 1;
    static constexpr double RoundSlackMs = 10; // a round's start and hand-overs

    // The period it starts with, from an estimate.
    explicit ScheduleFit(int startPeriodMs);

    // One round's answered exchanges; true when the period changed.
    bool addRound(const RoundTimes& round);

    int periodMs() const { return m_periodMs; }
    // Whether a round with answers has been measured.
    bool measured() const { return m_measured; }
    // A meter's share of a round at the period, as last measured.
    double msPerMeter() const { return shareMs(m_last, m_periodMs); }
    // Meters the line would carry at one poll per second, as last measured.
    int metersPerSecond() const;

    // The parameters of each meter are read every this many rounds.
    static int paramsEvery(int periodMs);

private:
    struct Sample {
        double pollMs = 0;  // one meter's poll
        double paramMs = 0; // one parameter read
    };
    static double shareMs(const Sample& s, int periodMs);
    // The shortest period that holds every meter's share with headroom.
    int periodFor(const Sample& s, double headroom) const;
    bool fits(const Sample& s, int periodMs, double headroom) const;

    int m_meters = 1;
    int m_periodMs;
    bool m_measured = false;
    Sample m_last;
    // The rounds since the period last changed, the newest last, kept for
    // StableMs: a shorter period must have held all of them.
    std::deque<Sample> m_recent;
};

} // namespace tr
