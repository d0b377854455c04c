// This file implements the poller: input registers and readings together,
// then the sixteen parameters in one block, then the relays one at a time,
// written into the polled meter's state as the link worker reports them.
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

Poller::Poller(LinkWorker& worker, QObject* parent) : QObject(parent), m_worker(worker)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &Poller::pollOnce);
    connect(&worker, &LinkWorker::inputsRead, this, &Poller::onInputs);
    connect(&worker, &LinkWorker::paramsRead, this, &Poller::onParams);
    connect(&worker, &LinkWorker::relayRead, this, &Poller::onRelay);
    connect(&worker, &LinkWorker::pollDone, this, &Poller::onDone);
}

void Poller::assertOwnThread() const
{
    Q_ASSERT(QThread::currentThread() == thread());
}

void Poller::addMeter(MeterState& state)
{
    assertOwnThread();
    if (std::find(m_meters.begin(), m_meters.end(), &state) == m_meters.end())
        m_meters.push_back(&state);
}

void Poller::removeMeter(const MeterState& state)
{
    assertOwnThread();
    std::erase(m_meters, &state);
    if (m_polled == &state)
        m_polled = nullptr; // its answers still to come are dropped
    if (m_next >= m_meters.size())
        m_next = 0;
}

void Poller::pollOnce()
{
    assertOwnThread();
    if (m_outstanding) {
        ++m_dropped;
        return;
    }
    if (m_meters.empty())
        return;
    m_outstanding = true;
    m_polled = m_meters[m_next];
    m_next = (m_next + 1) % m_meters.size();
    LinkSettings s = m_line;
    s.address = m_polled->link.address;
    LinkWorker* w = &m_worker;
    QMetaObject::invokeMethod(w, [w, s] { w->poll(s); });
}

// A failed read leaves the registers as they were; the readings always
// follow the registers.
void Poller::onInputs(CallResult result, const InputBlock& regs)
{
    assertOwnThread();
    if (!m_polled)
        return;
    MeterState& m = *m_polled;
    if (done(result)) {
        m.inputRegs = regs;
        m_inputsRead = true;
    }
    for (int i = 0; i < InputRegCount; ++i)
        m.readings[size_t(i)] = float(m.inputRegs[size_t(i)]);
}

void Poller::onParams(CallResult result, const ParamBlock& regs)
{
    assertOwnThread();
    if (m_polled && done(result))
        m_polled->paramRegs = regs;
}

void Poller::onRelay(int index, CallResult state)
{
    assertOwnThread();
    if (m_polled && state && index >= 0 && index < RelayCount)
        m_polled->relays[size_t(index)] = *state;
}

void Poller::onDone()
{
    assertOwnThread();
    MeterState* polled = m_polled;
    // The readings are fresh from here, with the parameters and relays of
    // the same poll beside them.
    if (polled && m_inputsRead)
        polled->readingsAt = steadyMs();
    m_inputsRead = false;
    m_polled = nullptr;
    m_outstanding = false;
    emit pollFinished(polled);
}

} // namespace tr
