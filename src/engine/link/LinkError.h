// This file declares what one call of the link library met, and its words
// for the operator and for programs that read the logs.
#pragma once

#include <QString>

namespace tr {

// What one call met, as the link library tells it; NoLibrary when the link
// library itself could not be loaded, so that no call reached a meter.
enum class LinkError {
    None,
    Timeout,
    BadFrame, // a bad checksum
    Exception,
    NoDevice,
    Busy,
    Refused,
    NotSerial,         // the port names a file, folder, FIFO or other non-serial device
    WrongReply,        // a whole reply that answers another address or request
    BrokenFrame,       // a reply that broke off before its end
    Denied,            // the system does not let the program open the device
    ConnectionRefused, // the gateway's host refused the connection
    Unreachable,       // the gateway's host cannot be found or reached
    ConnectionLost,    // the gateway closed or dropped the connection
    NoLibrary,
    Unknown
};

// The link library's MB485_ERR_* code as a LinkError.
LinkError linkErrorOfCode(int32_t code);

// Whether the error says that the device or the gateway cannot be had (the
// link's state is then "device gone").
bool isDeviceError(LinkError e);

// The error in the operator's words. With device (the path the port is
// opened on), a denied open names it and the group whose members may open it.
QString linkErrorText(LinkError e, const QString& device = QString());
// The same in a word for logs read by programs: "timeout", "not_serial", ...
const char* linkErrorKey(LinkError e);

} // namespace tr
