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

class LinkWorker : public QObject {
    Q_OBJECT
public:
    explicit LinkWorker(LinkLibrary& link) : m_link(link) {}

public slots:
    void open(tr::LinkSettings settings, tr::LineTarget target = {});
    void close(int32_t port);
    // One poll: the input registers, the holding registers, then relay 1 and 2.
    void poll(tr::LinkSettings settings, tr::PollParts parts = {});
    // Writes one holding register; a write that fails is tried once more.
    void write(tr::LinkSettings settings, int reg, int32_t value, quint64 id);

signals:
    // What the call just made of the meter at address met; comes before the
    // call's own signal. Address 0: the port itself (opening it).
    // measurement: the call was a poll's input-register read.
    void exchanged(int32_t address, tr::LinkError error, bool measurement);
    void opened(tr::CallResult result, tr::LinkError error);
    void closed(tr::CallResult result);
    void inputsRead(tr::CallResult result, tr::InputBlock regs);
    void paramsRead(tr::CallResult result, tr::ParamBlock regs);
    // The relay's state, or nullopt when its read failed.
    void relayRead(int index, tr::CallResult state);
    // answered: the meter answered the poll's first request.
    void pollDone(bool answered);
    // The result of the write and, when it failed, of its repeat.
    void written(quint64 id, int reg, int32_t value, tr::CallResult first, tr::CallResult repeat,
                 tr::LinkError error);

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
