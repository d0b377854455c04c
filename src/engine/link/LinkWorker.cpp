// This file implements the link worker's exchanges.
#include "link/LinkWorker.h"

#include "link/LinkLibrary.h"

namespace tr {

LinkError LinkWorker::errorOf(int32_t port, CallResult result)
{
    if (m_link.isMissing())
        return LinkError::NoLibrary;
    if (const auto code = m_link.lastError(port)) {
        switch (*code) {
        case 0: return LinkError::None;
        case 1: return LinkError::Timeout;
        case 2: return LinkError::BadFrame;
        case 3: return LinkError::Exception;
        case 4: return LinkError::NoDevice;
        case 5: return LinkError::Busy;
        case 6: return LinkError::Refused;
        case 7: return LinkError::NotSerial;
        case 8: return LinkError::WrongReply;
        case 9: return LinkError::BrokenFrame;
        default: return LinkError::Unknown;
        }
    }
    // A library that cannot say why: only whether.
    return result && *result != LinkLibrary::Failed ? LinkError::None : LinkError::Unknown;
}

void LinkWorker::open(LinkSettings s, LineTarget target)
{
    CallResult r;
    if (!target.tcpHost.isEmpty())
        r = m_link.openTcp(s.port, target.tcpHost, target.tcpPort);
    else if (!target.device.isEmpty())
        r = m_link.openDevice(s.port, target.device, s.baud, s.parity);
    else
        r = m_link.openPort(s.port, s.baud, s.parity);
    if (target.responseTimeoutMs > 0)
        m_link.setResponseTimeout(s.port, target.responseTimeoutMs);
    emit opened(r, errorOf(s.port, r));
}

void LinkWorker::close(int32_t port)
{
    emit closed(m_link.closePort(port));
}

void LinkWorker::poll(LinkSettings s, PollParts parts)
{
    // The poll's requests first, then what they met, in the order they were
    // made: a listener on another thread is woken once for the whole poll,
    // not once for each request, and finds its answers together.
    InputBlock in{};
    const CallResult inResult =
        m_link.readInputRegisters(s.port, s.address, FirstInputRegister, in.data());
    const LinkError inError = errorOf(s.port, inResult);
    const bool answered = inError == LinkError::None || inError == LinkError::Exception;

    ParamBlock params{};
    CallResult paramResult;
    LinkError paramError = LinkError::None;
    if (parts.params) {
        paramResult =
            m_link.readHoldingRegisters(s.port, s.address, FirstHoldingRegister, params.data());
        paramError = errorOf(s.port, paramResult);
    }

    // Each relay's state (nullopt when its read failed) and what each relay
    // request met: one request for both, or one for each.
    std::array<CallResult, RelayCount> relays;
    std::array<LinkError, RelayCount> relayErrors{};
    const bool together = parts.relaysTogether && m_link.readsRelaysTogether();
    if (together) {
        std::array<int32_t, RelayCount> bits{};
        const CallResult r = m_link.readRelays(s.port, s.address, bits.data());
        relayErrors[0] = errorOf(s.port, r);
        for (int i = 0; i < RelayCount; ++i)
            relays[size_t(i)] = r && *r == 0 ? CallResult(bits[size_t(i)]) : std::nullopt;
    } else {
        for (int i = 0; i < RelayCount; ++i) {
            const CallResult bit =
                m_link.readDiscreteInput(s.port, s.address, int(DiscreteInput::Relay1) + i);
            // The binding gives nullopt for a failed relay read: say so as
            // the library's result.
            relayErrors[size_t(i)] = errorOf(s.port, bit ? bit : CallResult(LinkLibrary::Failed));
            relays[size_t(i)] = bit;
        }
    }

    emit exchanged(s.address, inError, true);
    emit inputsRead(inResult, in);
    if (parts.params) {
        emit exchanged(s.address, paramError, false);
        emit paramsRead(paramResult, params);
    }
    if (together) {
        emit exchanged(s.address, relayErrors[0], false);
        for (int i = 0; i < RelayCount; ++i)
            emit relayRead(i, relays[size_t(i)]);
    } else {
        for (int i = 0; i < RelayCount; ++i) {
            emit exchanged(s.address, relayErrors[size_t(i)], false);
            emit relayRead(i, relays[size_t(i)]);
        }
    }
    emit pollDone(answered);
}

void LinkWorker::write(LinkSettings s, int reg, int32_t value, quint64 id)
{
    const CallResult first = m_link.writeRegister(s.port, s.address, reg, value);
    LinkError error = errorOf(s.port, first);
    emit exchanged(s.address, error, false);
    CallResult repeat;
    if (first && *first == LinkLibrary::Failed) {
        repeat = m_link.writeRegister(s.port, s.address, reg, value);
        error = errorOf(s.port, repeat);
        emit exchanged(s.address, error, false);
    }
    emit written(id, reg, value, first, repeat, error);
}

} // namespace tr
