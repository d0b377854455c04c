// This file implements the poll: input registers, holding registers and the
// two relay inputs, read into the meter state every 500 ms.
#include "Poller.h"

#include <QCoreApplication>

#include "LinkLibrary.h"

namespace tr {

Poller::Poller(MeterState& state, LinkLibrary& link, QObject* parent)
    : QObject(parent), m_state(state), m_link(link)
{
    yield = [] { QCoreApplication::processEvents(); };
    m_timer.setInterval(IntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &Poller::pollOnce);
}

void Poller::pollOnce()
{
    // A poll that comes due while another is suspended in a yield is dropped,
    // so that slow calls never pile polls up on the stack.
    if (m_polling) {
        ++m_dropped;
        return;
    }
    m_polling = true;
    const LinkSettings& ls = m_state.link;

    m_link.readInputRegisters(ls.port, ls.address, 1, m_state.inputRegs.data());
    for (int i = 0; i < InputRegCount; ++i)
        m_state.readings[size_t(i)] = float(m_state.inputRegs[size_t(i)]);
    yield();

    m_link.readHoldingRegisters(ls.port, ls.address, 1, m_state.paramRegs.data());
    yield();

    for (int i = 0; i < RelayCount; ++i) {
        if (const auto bit = m_link.readDiscreteInput(ls.port, ls.address, i + 1))
            m_state.relays[size_t(i)] = *bit;
        yield();
    }
    m_polling = false;
}

} // namespace tr
