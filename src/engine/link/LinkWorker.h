// This file declares the link worker: it performs every exchange of one port
// (opening, polls, register writes, closing) strictly one at a time, in the
// order they were asked for, on the link's own thread, and reports each
// result as a signal. RS-485 is half duplex, so one exchange at a time is
// also what the wire allows.
#pragma once

#include <array>
#include <optional>

#include <QString>

#include <QObject>

#include "core/MeterState.h"
#include "link/LinkMonitor.h"

namespace tr {

class LinkLibrary;

using InputBlock = std::array<int32_t, InputRegCount>;
using ParamBlock = std::array<int32_t, ParamRegCount>;
using CallResult = std::optional<int32_t>; // nullopt: the library lacks the call

// The first of the link library's ports that are bound to a device path or a
// gateway rather than numbered serial ports (256..511).
constexpr int32_t FirstBoundPort = 256;

// What a line's port is bound to when it is no numbered serial port: a
// device path or a Modbus TCP gateway. The port number is then a slot of the
// link library's bound ports (256..511).
struct LineTarget {
    QString device;                // a serial device's path; empty: none
    QString tcpHost;               // a gateway's host; empty: none
    int32_t tcpPort = 502;         // the gateway's TCP port
    int32_t responseTimeoutMs = 0; // 0: the library's choice from the baud rate
    bool operator==(const LineTarget&) const = default;
};

// What one poll reads beside the input registers.
struct PollParts {
    bool params = true;          // the sixteen holding registers
    bool relaysTogether = false; // both relays in one request, when the library can
};

// What one poll met and read, reported once when the poll is over: a poll
// wakes the thread that hears of it once, not once for every exchange and
// part it read.
struct PollReport {
    struct Exchange {
        LinkError error = LinkError::None;
        bool measurement = false; // the input-register read
    };
    int32_t address = 0;
    // The exchanges in the order they went on the wire.
    std::array<Exchange, 2 + RelayCount> exchanges{};
    int exchangeCount = 0;
    CallResult inputResult;
    InputBlock inputs{};
    bool paramsAsked = false;
    CallResult paramResult;
    ParamBlock params{};
    std::array<CallResult, RelayCount> relays{}; // nullopt: the relay's read failed
    bool answered = false;                       // the meter answered the first request

    void noteExchange(LinkError error, bool measurement)
    {
        exchanges[size_t(exchangeCount++)] = {error, measurement};
    }
};

class LinkWorker : public QObject {
    Q_OBJECT
public:
    explicit LinkWorker(LinkLibrary& link) : m_link(link) {}

public slots:
    void open(tr::LinkSettings settings, tr::LineTarget target = {});
    void close(int32_t port);
    // One poll: the input registers, the holding registers, then relay 1 and
    // 2; reported by polled() once it is over.
    void poll(tr::LinkSettings settings, tr::PollParts parts = {});
    // Writes one holding register; a write that fails is tried once more.
    void write(tr::LinkSettings settings, int reg, int32_t value, quint64 id);

signals:
    // What a write's call just made of the meter at address met; comes
    // before written(). Address 0: the port itself (opening it). A poll's
    // exchanges come with its report.
    void exchanged(int32_t address, tr::LinkError error, bool measurement);
    void opened(tr::CallResult result, tr::LinkError error);
    void closed(tr::CallResult result);
    // A poll is over: what each of its exchanges met and what it read.
    void polled(const tr::PollReport& report);
    // The result of the write and, when it failed, of its repeat.
    void written(quint64 id, int reg, int32_t value, tr::CallResult first, tr::CallResult repeat,
                 tr::LinkError error);
    // The meter refused write id with exception code; comes before written().
    void writeRefused(quint64 id, int32_t code);

private:
    // What the call on port that gave result met.
    LinkError errorOf(int32_t port, CallResult result);

    LinkLibrary& m_link;
};

} // namespace tr

Q_DECLARE_METATYPE(tr::LinkSettings)
Q_DECLARE_METATYPE(tr::CallResult)
Q_DECLARE_METATYPE(tr::InputBlock)
Q_DECLARE_METATYPE(tr::ParamBlock)
Q_DECLARE_METATYPE(tr::LinkError)
Q_DECLARE_METATYPE(tr::PollReport)
