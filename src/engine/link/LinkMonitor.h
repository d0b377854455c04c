// This file declares the link monitor: from the result of every exchange it
// keeps the link's state (closed, waiting for the first answer, answering,
// not answering, bad answers, device gone) and its counters since "打开".
#pragma once

#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "core/Clock.h"
#include "core/OutageKind.h"
#include "link/LinkError.h"

namespace tr {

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
// How many link states there are, for tables over all of them.
constexpr int LinkStateCount = int(LinkState::NotSent) + 1;

struct LinkCounters {
    int requests = 0;
    int answers = 0;
    int timeouts = 0;
    int badFrames = 0;  // bad checksums, replies that fit no request, broken frames
    int exceptions = 0; // exception replies
    int reopenings = 0; // the device found again after it was gone
    LinkError lastError = LinkError::None;
    QDateTime lastErrorTime;
    QString device; // what the port was opened on, as the link library names it
};

// The link's state in the operator's words, and in a word for logs read by
// programs: "answering", "not_answering", "device_gone", ...
QString linkStateText(LinkState s);
const char* linkStateKey(LinkState s);
// The kind of outage the state means in the records and link_log; none
// while the meter answers.
std::optional<OutageKind> outageOf(LinkState s);
// The link's state as the operator is told it: where the device or the
// gateway cannot be had, the reason (the port is busy, may not be opened,
// refuses the connection, ...) rather than only that the port is unavailable.
QString linkStatusText(LinkState s, const LinkCounters& counters);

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

    // "打开" was pressed: the counters start again. device: what the port
    // was opened on, as the link library names it.
    void linkOpened(LinkError openResult, const QString& device = QString());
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
