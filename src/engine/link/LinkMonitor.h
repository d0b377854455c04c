// This file declares the link monitor: from the result of every exchange it
// keeps the link's state (closed, waiting for the first answer, answering,
// not answering, bad answers, device gone) and its counters since "打开".
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "core/Clock.h"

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
    NotSerial,   // the port names a file, folder, FIFO or other non-serial device
    WrongReply,  // a whole reply that answers another address or request
    BrokenFrame, // a reply that broke off before its end
    NoLibrary,
    Unknown
};

enum class LinkState {
    Closed,
    Waiting,
    Answering,
    NotAnswering,
    BadAnswers,
    DeviceGone,
    NoLibrary,
    // The link library refused the exchanges before sending anything: the
    // port or the address picked is not one it can use. Nothing reached a
    // meter, so nothing is said of the meter.
    NotSent
};

struct LinkCounters {
    int requests = 0;
    int answers = 0;
    int timeouts = 0;
    int badFrames = 0;  // bad checksums, replies that fit no request, broken frames
    int exceptions = 0; // exception replies
    int reopenings = 0; // the device found again after it was gone
    LinkError lastError = LinkError::None;
    QDateTime lastErrorTime;
};

// The link's state in the operator's words.
QString linkStateText(LinkState s);
QString linkErrorText(LinkError e);
// The same in a word for logs read by programs: "timeout", "not_serial", ...
const char* linkErrorKey(LinkError e);

class LinkMonitor : public QObject {
    Q_OBJECT
public:
    explicit LinkMonitor(const Clock& clock, QObject* parent = nullptr)
        : QObject(parent), m_clock(clock)
    {
    }

    LinkState state() const { return m_state; }
    const LinkCounters& counters() const { return m_counters; }
    // Whether the values shown are the meter's current ones.
    bool isLive() const { return m_state == LinkState::Answering; }

    // "打开" was pressed: the counters start again.
    void linkOpened(LinkError openResult);
    void linkClosed();
    // One exchange on the wire (or one refused before it); with no link
    // library there is none, and nothing is counted. measurement: it was a
    // poll's read of the input registers, which the readings come from.
    // Until such a read succeeds again, the link is not answering as far as
    // the readings go, whatever the other exchanges meet: they can make the
    // state worse, never Answering.
    void exchanged(LinkError error, bool measurement = false);

signals:
    void stateChanged(tr::LinkState state);
    void countersChanged();

private:
    void setState(LinkState s);
    bool m_measurementFailed = false; // the last input-register read failed

    const Clock& m_clock;
    LinkState m_state = LinkState::Closed;
    LinkCounters m_counters;
};

} // namespace tr
