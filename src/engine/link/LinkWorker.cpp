// This file implements the link worker's exchanges.
#include "LinkWorker.h"

#include "LinkLibrary.h"

namespace tr {

void LinkWorker::open(LinkSettings s)
{
    emit opened(m_link.openPort(s.port, s.baud, s.parity));
}

void LinkWorker::close(int32_t port)
{
    emit closed(m_link.closePort(port));
}

void LinkWorker::poll(LinkSettings s)
{
    InputBlock in{};
    const CallResult inResult = m_link.readInputRegisters(s.port, s.address, 1, in.data());
    emit inputsRead(inResult, in);

    ParamBlock params{};
    const CallResult paramResult = m_link.readHoldingRegisters(s.port, s.address, 1, params.data());
    emit paramsRead(paramResult, params);

    for (int i = 0; i < RelayCount; ++i)
        emit relayRead(i, m_link.readDiscreteInput(s.port, s.address, i + 1));
    emit pollDone();
}

void LinkWorker::write(LinkSettings s, int reg, int32_t value, quint64 id)
{
    const CallResult first = m_link.writeRegister(s.port, s.address, reg, value);
    CallResult repeat;
    if (first && *first == LinkLibrary::Failed)
        repeat = m_link.writeRegister(s.port, s.address, reg, value);
    emit written(id, reg, value, first, repeat);
}

} // namespace tr
