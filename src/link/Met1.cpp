// This file implements the poll cycle: input registers, holding registers and
// the two relay inputs, read into the shared tables every 500 ms.
#include "Met1.h"

#include <QCoreApplication>
#include <QTimer>

#include "LinkLibrary.h"

namespace tr {

Met1::Met1(SharedState& state, LinkLibrary& link) : QWidget(nullptr), m_state(state), m_link(link)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    yield = [] { QCoreApplication::processEvents(); };
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &Met1::Timer1_Timer);
}

void Met1::Timer1_Timer()
{
    // A tick that comes due while another is suspended in a yield is dropped,
    // so that slow calls never pile ticks up on the stack.
    if (m_inTick) {
        ++m_dropped;
        return;
    }
    m_inTick = true;
    auto& ls = m_state.LinkSettings;

    m_link.Get_3X_D8(ls[Link::Port], ls[Link::Address], 1, m_state.InputRegs.data());
    for (int i = 0; i < InputRegCount; ++i)
        m_state.Readings[size_t(i)] = float(m_state.InputRegs[size_t(i)]);
    yield();

    m_link.Get_4X_D16(ls[Link::Port], ls[Link::Address], 1, m_state.ParamRegs.data());
    yield();

    for (int i = 0; i < 2; ++i) {
        if (const auto bit = m_link.Get_1X_Bit1(ls[Link::Port], ls[Link::Address], i + 1))
            m_state.AlarmBits[size_t(i)] = *bit;
        yield();
    }
    m_inTick = false;
}

} // namespace tr
