// This file implements the poller: input registers and readings together,
// then the sixteen parameters in one block, then the relays one at a time,
// written into the meter state as the link worker reports them.
#include "link/Poller.h"

#include "link/LinkLibrary.h"

namespace tr {

namespace {

bool done(CallResult r)
{
    return r && *r != LinkLibrary::Failed;
}

} // namespace

Poller::Poller(MeterState& state, LinkWorker& worker, QObject* parent)
    : QObject(parent), m_state(state), m_worker(worker)
{
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &Poller::pollOnce);
    connect(&worker, &LinkWorker::inputsRead, this, &Poller::onInputs);
    connect(&worker, &LinkWorker::paramsRead, this, &Poller::onParams);
    connect(&worker, &LinkWorker::relayRead, this, &Poller::onRelay);
    connect(&worker, &LinkWorker::pollDone, this, &Poller::onDone);
}

void Poller::pollOnce()
{
    if (m_outstanding) {
        ++m_dropped;
        return;
    }
    m_outstanding = true;
    const LinkSettings s = m_state.link;
    LinkWorker* w = &m_worker;
    QMetaObject::invokeMethod(w, [w, s] { w->poll(s); });
}

// A failed read leaves the registers as they were; the readings always
// follow the registers.
void Poller::onInputs(CallResult result, const InputBlock& regs)
{
    if (done(result))
        m_state.inputRegs = regs;
    for (int i = 0; i < InputRegCount; ++i)
        m_state.readings[size_t(i)] = float(m_state.inputRegs[size_t(i)]);
}

void Poller::onParams(CallResult result, const ParamBlock& regs)
{
    if (done(result))
        m_state.paramRegs = regs;
}

void Poller::onRelay(int index, CallResult state)
{
    if (state && index >= 0 && index < RelayCount)
        m_state.relays[size_t(index)] = *state;
}

void Poller::onDone()
{
    m_outstanding = false;
    emit pollFinished();
}

} // namespace tr
