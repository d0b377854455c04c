// This file implements the poller: input registers and readings together,
// then the sixteen parameters in one block when they are due, then the
// relays, written into the polled meter's state as the link worker reports
// them.
#include "link/Poller.h"

#include <algorithm>

#include <QThread>

#include "link/LinkLibrary.h"

namespace tr {

namespace {

bool done(CallResult r)
{
    return r && *r != LinkLibrary::Failed;
}

} // namespace

Poller::Poller(LinkWorker& worker, const Clock& clock, QObject* parent)
    : QObject(parent), m_worker(worker), m_clock(clock)
{
    m_timer.setInterval(IntervalMs);
    m_steady.start();
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (onWholeSeconds())
            armForNextSecond();
        pollOnce();
    });
    connect(&worker, &LinkWorker::polled, this, &Poller::onPolled);
}

void Poller::assertOwnThread() const
{
    Q_ASSERT(QThread::currentThread() == thread());
}

void Poller::addMeter(MeterState& state)
{
    assertOwnThread();
    if (std::find(m_meters.begin(), m_meters.end(), &state) == m_meters.end()) {
        m_meters.push_back(&state);
        m_due[&state] = Due{};
    }
    state.freshMs = m_schedule.freshMs();
}

void Poller::removeMeter(const MeterState& state)
{
    assertOwnThread();
    std::erase(m_meters, &state);
    std::erase(m_spare, &state);
    m_due.erase(&state);
    for (MeterState*& m : m_queue)
        if (m == &state)
            m = nullptr; // its answers still to come are dropped
    if (m_next >= m_meters.size())
        m_next = 0;
}

void Poller::setSchedule(const PollSchedule& schedule)
{
    m_schedule = schedule;
    m_round = {};
    if (schedule.fitted && schedule.wholeRound)
        m_fit.emplace(schedule.periodMs);
    else
        m_fit.reset();
    m_timer.setInterval(schedule.periodMs);
    m_timer.setSingleShot(onWholeSeconds());
    m_timer.setTimerType(onWholeSeconds() ? Qt::PreciseTimer : Qt::CoarseTimer);
    for (MeterState* m : m_meters)
        m->freshMs = schedule.freshMs();
}

void Poller::start()
{
    // The parameters at the start of every run.
    for (auto& [state, due] : m_due)
        due = Due{};
    m_roundWaiting = false;
    m_spare.clear();
    if (onWholeSeconds())
        armForNextSecond();
    else
        m_timer.start();
}

bool Poller::onWholeSeconds() const
{
    return m_schedule.wholeRound && m_schedule.periodMs == 1000;
}

void Poller::armForNextSecond()
{
    // The clock's, which the loggers of the line's meters read too.
    const int ms = m_clock.now().time().msec();
    m_timer.start(1000 - ms + RoundSlackMs);
}

void Poller::wantParams(int32_t address)
{
    for (MeterState* m : m_meters)
        if (m->link.address == address)
            m_due[m].pollsUntilParams = 0;
}

bool Poller::isAsking(const MeterState& state) const
{
    return m_roundWaiting || std::find(m_queue.begin(), m_queue.end(), &state) != m_queue.end();
}

void Poller::pollOnce()
{
    assertOwnThread();
    if (!m_queue.empty()) {
        if (m_schedule.wholeRound)
            m_roundWaiting = true;
        else
            ++m_dropped;
        return;
    }
    if (m_meters.empty())
        return;
    if (m_fit)
        fitRound();
    if (!m_schedule.wholeRound) {
        MeterState* m = m_meters[m_next];
        m_next = (m_next + 1) % m_meters.size();
        ask(m);
        return;
    }
    // The answering meters first, then the silent ones not asked for the
    // slow retry interval, whatever they cost; the other silent ones in the
    // time left. A copy: a poll answered on the calling thread may change
    // the list.
    const std::vector<MeterState*> meters = m_meters;
    const qint64 now = m_steady.elapsed();
    m_roundStartMs = now;
    m_spare.clear();
    std::vector<MeterState*> overdue;
    for (MeterState* m : meters) {
        const Due& due = m_due[m];
        if (!due.silent || m_schedule.silentRetryMs <= 0)
            ask(m);
        else if (now >= due.retryAtMs)
            overdue.push_back(m);
        else
            m_spare.push_back(m);
    }
    for (MeterState* m : overdue)
        ask(m);
    std::stable_sort(m_spare.begin(), m_spare.end(), [this](MeterState* a, MeterState* b) {
        return m_due[a].askedAtMs < m_due[b].askedAtMs;
    });
    if (m_queue.empty())
        askSpare();
}

void Poller::fitRound()
{
    RoundTimes round = m_round;
    round.meters = int(m_meters.size());
    m_round = {};
    const bool first = !m_fit->measured();
    const bool changed = m_fit->addRound(round);
    if (changed)
        applyPeriod(m_fit->periodMs());
    if (changed || (first && m_fit->measured()))
        emit scheduleFitted(changed);
}

void Poller::applyPeriod(int periodMs)
{
    const bool running = m_timer.isActive();
    const bool longer = periodMs > m_schedule.periodMs;
    m_schedule.periodMs = periodMs;
    m_schedule.paramsEvery = ScheduleFit::paramsEvery(periodMs);
    m_timer.setInterval(periodMs);
    m_timer.setSingleShot(onWholeSeconds());
    m_timer.setTimerType(onWholeSeconds() ? Qt::PreciseTimer : Qt::CoarseTimer);
    // Answers come further apart from now on; a shorter period holds for a
    // meter from its next answer on (see onDone).
    if (longer)
        for (MeterState* m : m_meters)
            m->freshMs = m_schedule.freshMs();
    if (running) {
        if (onWholeSeconds())
            armForNextSecond();
        else
            m_timer.start();
    }
}

void Poller::askSpare()
{
    if (m_silentCostMs < 0)
        m_silentCostMs = m_schedule.periodMs;
    while (!m_spare.empty()) {
        const qint64 used = m_steady.elapsed() - m_roundStartMs;
        if (used + m_silentCostMs + SpareMarginMs > m_schedule.periodMs) {
            m_spare.clear(); // held back to a later round
            return;
        }
        MeterState* m = m_spare.front();
        m_spare.erase(m_spare.begin());
        m_due[m].spare = true;
        ask(m);
        if (!m_queue.empty())
            return; // the next one when this one is done
    }
}

void Poller::ask(MeterState* meter)
{
    Due& due = m_due[meter];
    PollParts parts;
    parts.params = due.pollsUntilParams <= 0;
    parts.relaysTogether = m_schedule.relaysTogether;
    due.pollsUntilParams = parts.params ? m_schedule.paramsEvery - 1 : due.pollsUntilParams - 1;
    // Every meter reads its parameters in the first round; after it, the
    // n-th meter on the line reads them in the rounds n, n + paramsEvery, ...
    // so that a round carries the parameters of a few meters, not of all.
    if (parts.params && m_schedule.wholeRound && !due.phased) {
        due.phased = true;
        const auto index = std::find(m_meters.begin(), m_meters.end(), meter) - m_meters.begin();
        const int every = std::max(1, m_schedule.paramsEvery);
        const int round = int(index % every);
        due.pollsUntilParams = (round == 0 ? every : round) - 1;
    }
    due.askedAtMs = m_steady.elapsed();
    due.startedAtMs = m_queue.empty() ? due.askedAtMs : -1;
    m_queue.push_back(meter);
    LinkSettings s = m_line;
    s.address = meter->link.address;
    LinkWorker* w = &m_worker;
    QMetaObject::invokeMethod(w, [w, s, parts] { w->poll(s, parts); });
}

void Poller::onPolled(const PollReport& report)
{
    if (m_fit && report.answered) {
        // What the far end answered in; a timeout's wait says nothing of it.
        ++m_round.polls;
        for (int i = 0; i < report.exchangeCount; ++i) {
            const PollReport::Exchange& e = report.exchanges[size_t(i)];
            if (e.error != LinkError::None && e.error != LinkError::Exception)
                continue;
            if (e.params) {
                ++m_round.paramReads;
                m_round.paramMs += e.ms;
            } else {
                m_round.pollMs += e.ms;
            }
        }
    }
    onInputs(report.inputResult, report.inputs);
    if (report.paramsAsked)
        onParams(report.paramResult, report.params);
    for (int i = 0; i < RelayCount; ++i)
        onRelay(i, report.relays[size_t(i)]);
    onDone(report.answered);
}

// A failed read leaves the registers as they were; the readings always
// follow the registers.
void Poller::onInputs(CallResult result, const InputBlock& regs)
{
    assertOwnThread();
    MeterState* m = polled();
    if (!m)
        return;
    if (done(result)) {
        m->inputRegs = regs;
        m_inputsRead = true;
    }
    for (int i = 0; i < InputRegCount; ++i)
        m->readings[size_t(i)] = float(m->inputRegs[size_t(i)]);
}

void Poller::onParams(CallResult result, const ParamBlock& regs)
{
    assertOwnThread();
    MeterState* m = polled();
    if (m && done(result))
        m->paramRegs = regs;
    else if (m)
        m_due[m].pollsUntilParams = 0; // read them again at the next poll
}

void Poller::onRelay(int index, CallResult state)
{
    assertOwnThread();
    MeterState* m = polled();
    if (m && state && index >= 0 && index < RelayCount)
        m->relays[size_t(index)] = *state;
}

void Poller::onDone(bool answered)
{
    assertOwnThread();
    if (m_queue.empty())
        return; // a poll of a line that was stopped and started again
    MeterState* m = m_queue.front();
    m_queue.pop_front();
    // The readings are fresh from here, with the parameters and relays of
    // the same poll beside them.
    if (m && m_inputsRead) {
        m->readingsAt = steadyMs();
        m->freshMs = m_schedule.freshMs();
    }
    m_inputsRead = false;
    if (m) {
        Due& due = m_due[m];
        const qint64 now = m_steady.elapsed();
        if (!answered) {
            // What the poll took on the wire is what a silent meter costs now.
            const qint64 start =
                std::max(due.askedAtMs, due.startedAtMs >= 0 ? due.startedAtMs : m_lastPollEndMs);
            m_silentCostMs = now - start;
            due.retryAtMs = due.askedAtMs + m_schedule.silentRetryMs;
            due.pollsUntilParams = 0; // a meter that comes back is read whole
        }
        due.silent = !answered;
        due.spare = false;
    }
    m_lastPollEndMs = m_steady.elapsed();
    emit pollFinished(m);
    if (!m_queue.empty())
        return;
    if (m_roundWaiting) {
        m_roundWaiting = false;
        pollOnce();
    } else if (m_schedule.wholeRound) {
        askSpare();
    }
}

} // namespace tr
