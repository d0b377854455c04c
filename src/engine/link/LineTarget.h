// This file declares what a line's port is bound to when it is no numbered
// serial port: a device path or a Modbus TCP gateway.
#pragma once

#include <cstdint>

#include <QString>

namespace tr {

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
    bool rtuOverTcp = false;       // the gateway carries RTU frames as they are, no MBAP header
    int32_t responseTimeoutMs = 0; // 0: the library's choice from the baud rate
    bool operator==(const LineTarget&) const = default;
};

} // namespace tr
