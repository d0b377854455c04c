// This file implements the link worker's exchanges.
#include "link/LinkWorker.h"

#include <chrono>

#include "link/LinkLibrary.h"

namespace tr {

namespace {

// Milliseconds since the last lap, on the steady clock.
class Stopwatch {
public:
    double lap()
    {
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::duration<double, std::milli> ms = now - m_last;
        m_last = now;
        return ms.count();
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

} // namespace

LinkError LinkWorker::errorOf(int32_t port, CallResult result)
{
    if (m_link.isMissing())
        return LinkError::NoLibrary;
    if (const auto code = m_link.lastError(port))
        return linkErrorOfCode(*code);
    // A library that cannot say why: only whether.
    return result && *result != LinkLibrary::Failed ? LinkError::None : LinkError::Unknown;
}

bool LinkWorker::meansNoAnswer(LinkError error)
{
    return error == LinkError::Timeout || error == LinkError::NoLibrary || isDeviceError(error);
}

void LinkWorker::open(LinkSettings s, LineTarget target)
{
    CallResult r;
    if (!target.tcpHost.isEmpty() && target.rtuOverTcp)
        r = m_link.openRtuOverTcp(s.port, target.tcpHost, target.tcpPort);
    else if (!target.tcpHost.isEmpty())
        r = m_link.openTcp(s.port, target.tcpHost, target.tcpPort);
    else if (!target.device.isEmpty())
        r = m_link.openDevice(s.port, target.device, int32_t(s.baud), int32_t(s.parity));
    else
        r = m_link.openPort(s.port, int32_t(s.baud), int32_t(s.parity));
    if (target.responseTimeoutMs > 0)
        m_link.setResponseTimeout(s.port, target.responseTimeoutMs);
    const LinkError error = errorOf(s.port, r);
    emit opened(r, error, m_link.devicePath(s.port).value_or(QString()));
}

void LinkWorker::close(int32_t port)
{
    emit closed(m_link.closePort(port));
}

void LinkWorker::poll(LinkSettings s, PollParts parts)
{
    PollReport report;
    report.address = s.address;
    // Each exchange's time on this thread, from its call to its result, so
    // that the line's schedule can be fitted to what the far end answers in.
    Stopwatch watch;
    report.inputResult =
        m_link.readInputRegisters(s.port, s.address, FirstInputRegister, report.inputs.data());
    const LinkError inError = errorOf(s.port, report.inputResult);
    report.noteExchange(inError, true, watch.lap());
    report.answered = inError == LinkError::None || inError == LinkError::Exception;
    // A meter that did not answer, or a device or gateway that cannot be
    // had, would fail the rest of the poll too: it is not asked, so that a
    // silent meter costs one timeout per poll and no more.
    if (!report.answered && meansNoAnswer(inError)) {
        emit polled(report);
        return;
    }

    if (parts.params) {
        report.paramsAsked = true;
        report.paramResult = m_link.readHoldingRegisters(s.port, s.address, FirstHoldingRegister,
                                                         report.params.data());
        report.noteExchange(errorOf(s.port, report.paramResult), false, watch.lap(), true);
    }

    if (parts.relaysTogether && m_link.readsRelaysTogether()) {
        std::array<int32_t, RelayCount> bits{};
        const CallResult r = m_link.readRelays(s.port, s.address, bits.data());
        report.noteExchange(errorOf(s.port, r), false, watch.lap());
        for (int i = 0; i < RelayCount; ++i)
            report.relays[size_t(i)] = r && *r == 0 ? CallResult(bits[size_t(i)]) : std::nullopt;
    } else {
        for (int i = 0; i < RelayCount; ++i) {
            const CallResult bit =
                m_link.readDiscreteInput(s.port, s.address, int(DiscreteInput::Relay1) + i);
            // The binding gives nullopt for a failed relay read: say so as
            // the library's result.
            report.noteExchange(errorOf(s.port, bit ? bit : CallResult(LinkLibrary::Failed)), false,
                                watch.lap());
            report.relays[size_t(i)] = bit;
        }
    }
    emit polled(report);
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
    if (error == LinkError::Exception)
        if (const CallResult code = m_link.lastException(s.port); code && *code > 0)
            emit writeRefused(id, *code);
    emit written(id, reg, value, first, repeat, error);
}

} // namespace tr
