// This file declares the poller: on each tick while the line is open it asks
// the link worker for polls of its meters, and writes the answers into each
// meter's state as they arrive, on the thread that owns the states. It is
// the only writer of a meter's readings, parameters and relays.
//
// Two schedules. The window's: every 500 ms one poll of the next meter, each
// poll the input registers, the parameters and both relays. A line's (the
// headless logger): every period a round that polls every meter once, each
// meter's parameters every tenth round (the meters' spread over the rounds),
// at the start and after a write. A meter that did not answer is asked
// again in the round's spare time: once the answering meters are done, one
// silent meter after the other while the time left in the period holds what
// such a poll was measured to cost; what does not fit waits for a later
// round, and at the slow retry interval a silent meter is asked whatever it
// costs. So a silent meter costs the others nothing, and a meter back from
// an outage is read again within a round or two. A line's rounds of one
// second start as each second of the clock begins: the meters' answers then
// come early in the second whose record they make (see Meter).
//
// A line's period can follow what its exchanges are measured to take (see
// ScheduleFit): each round's answered exchanges are timed on the link
// thread, and the period grows at once when a round no longer fits it and
// shrinks once a shorter one has fitted for a while. A meter's freshness
// follows the period: at once when it grows, with the meter's next answer
// when it shrinks, so that no record is falsely stale or fresh.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "core/Clock.h"
#include "core/MeterState.h"
#include "link/LinkWorker.h"
#include "link/ScheduleFit.h"

namespace tr {

struct PollSchedule {
    int periodMs = 500;      // between ticks
    bool wholeRound = false; // a tick polls every meter, not the next one
    int paramsEvery = 1;     // the parameters are read every n-th poll of a meter
    // A meter that did not answer is asked in the spare time of each round
    // and, after this, in the next round whatever it costs; 0: in every
    // round like the others.
    int silentRetryMs = 0;
    bool relaysTogether = false;               // both relays in one request
    int responseTimeoutMs = ResponseTimeoutMs; // the line's wait for an answer
    // With wholeRound: the period, and the parameters' rounds with it, are
    // fitted to what the exchanges take, from periodMs on.
    bool fitted = false;
    // A meter's answers come one period apart, the last one up to a
    // response time late: readings no older than this are fresh.
    int freshMs() const { return periodMs + responseTimeoutMs; }
};

class Poller : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervalMs = PollIntervalMs;

    // The rounds on whole seconds follow clock's seconds.
    Poller(LinkWorker& worker, const Clock& clock, QObject* parent = nullptr);

    // The meters on the line; a state stays the meter's, the poller only
    // writes what the meter answered into it.
    void addMeter(MeterState& state);
    void removeMeter(const MeterState& state);
    // The line's port, baud rate and parity; each meter gives its address.
    void setLine(const LinkSettings& settings) { m_line = settings; }
    void setSchedule(const PollSchedule& schedule);
    const PollSchedule& schedule() const { return m_schedule; }
    // The fitting of a fitted schedule; null for one of fixed period.
    const ScheduleFit* fit() const { return m_fit ? &*m_fit : nullptr; }
    // The meter at address has its parameters read at its next poll (after
    // a write).
    void wantParams(int32_t address);

    void start();
    // A round starts this long after the second begins.
    static constexpr int RoundSlackMs = 2;
    void stop()
    {
        m_timer.stop();
        m_roundWaiting = false;
    }
    bool isRunning() const { return m_timer.isActive(); }
    // The rounds start as each second begins (a line's rounds of a second).
    bool roundsOnWholeSeconds() const { return onWholeSeconds(); }

    // One tick. In the window's schedule a tick that would start while
    // polls of the last one are still out is dropped, so that a slow meter
    // never queues polls up. A line's round that comes while the last one is
    // still out starts as soon as that one ends (one round waits at most),
    // so that a round a little longer than the period costs no round.
    void pollOnce();
    bool isPolling() const { return !m_queue.empty(); }
    int droppedPolls() const { return m_dropped; }
    // Whether the meter with state has a poll out (asked and not answered
    // yet) or coming: a line's round that waits for the last one to end.
    bool isAsking(const MeterState& state) const;
    // Spare time a silent meter's poll needs beyond what it was measured to
    // cost, so that it ends before the next round.
    static constexpr int SpareMarginMs = 20;

signals:
    // The poll's answers have been written into the meter's state.
    void pollFinished(const tr::MeterState* meter);
    // A fitted schedule measured its first round with answers, or its
    // period changed (periodChanged); fit() has the figures.
    void scheduleFitted(bool periodChanged);

private:
    struct Due {
        int pollsUntilParams = 0; // 0: the next poll reads the parameters
        bool silent = false;      // did not answer its last poll
        qint64 retryAtMs = 0;     // with silent: when it is asked whatever it costs
        bool phased = false;      // its parameters' rounds are spread from the others'
        qint64 askedAtMs = 0;     // when its last poll was asked for
        qint64 startedAtMs = 0;   // when that poll could start: asked, or the one before it over
        bool spare = false;       // that poll was asked in the round's spare time
    };

    void ask(MeterState* meter);
    void onPolled(const PollReport& report);
    void onInputs(CallResult result, const InputBlock& regs);
    void onParams(CallResult result, const ParamBlock& regs);
    void onRelay(int index, CallResult state);
    void onDone(bool answered);
    void assertOwnThread() const;
    // Fits the period to the round that ended.
    void fitRound();
    void applyPeriod(int periodMs);
    bool onWholeSeconds() const; // the rounds start on whole seconds
    void armForNextSecond();
    // Asks the next silent meter of the round when the time left holds it.
    void askSpare();
    MeterState* polled() const { return m_queue.empty() ? nullptr : m_queue.front(); }

    LinkWorker& m_worker;
    std::vector<MeterState*> m_meters;
    std::map<const MeterState*, Due> m_due;
    size_t m_next = 0; // the meter the next tick polls, in the window's schedule
    // The meters whose polls are out, in the order the worker answers them;
    // null for one that left the line meanwhile (its answers are dropped).
    std::deque<MeterState*> m_queue;
    bool m_inputsRead = false; // the poll answering now read the measurements
    LinkSettings m_line;
    PollSchedule m_schedule;
    QTimer m_timer;
    const Clock& m_clock;   // whose seconds the rounds start on
    QElapsedTimer m_steady; // for the time a round and a silent meter's poll take
    qint64 m_roundStartMs = 0;
    // The silent meters of this round not asked yet, the longest unasked first.
    std::vector<MeterState*> m_spare;
    // What the last poll that went unanswered took on the wire (a timeout,
    // or nothing when the device is gone), from its start or from the end
    // of the poll before it; until one was measured, the whole period, so
    // that nothing is asked in spare time on a guess.
    qint64 m_silentCostMs = -1;
    qint64 m_lastPollEndMs = 0; // when the last poll was over
    int m_dropped = 0;
    bool m_roundWaiting = false;      // a line's round came while the last one was out
    std::optional<ScheduleFit> m_fit; // with a fitted schedule
    RoundTimes m_round;               // the answered exchanges of the round under way
};

} // namespace tr
