// This file implements the link monitor.
#include "link/LinkMonitor.h"

#include <QCoreApplication>

namespace tr {

namespace {

// Each state's key, its words and the outage it means, in one table.
struct StateLabel {
    LinkState state;
    const char* key;
    const char* text; // the operator's words, translated in the context tr::LinkMonitor
    std::optional<OutageKind> outage;
};

constexpr StateLabel stateLabels[] = {
    {LinkState::Closed, "closed", QT_TRANSLATE_NOOP("tr::LinkMonitor", "通讯关闭"),
     OutageKind::Closed},
    {LinkState::Waiting, "waiting", QT_TRANSLATE_NOOP("tr::LinkMonitor", "等待应答"),
     OutageKind::Waiting},
    {LinkState::Answering, "answering", QT_TRANSLATE_NOOP("tr::LinkMonitor", "通讯正常"),
     std::nullopt},
    {LinkState::NotAnswering, "not_answering", QT_TRANSLATE_NOOP("tr::LinkMonitor", "仪表无应答"),
     OutageKind::Timeout},
    {LinkState::BadAnswers, "bad_answers", QT_TRANSLATE_NOOP("tr::LinkMonitor", "应答错误"),
     OutageKind::BadAnswer},
    {LinkState::DeviceGone, "device_gone", QT_TRANSLATE_NOOP("tr::LinkMonitor", "通讯端口不可用"),
     OutageKind::NoDevice},
    {LinkState::NoLibrary, "no_library", QT_TRANSLATE_NOOP("tr::LinkMonitor", "找不到通讯库"),
     OutageKind::NoDevice},
    {LinkState::NotSent, "not_sent", QT_TRANSLATE_NOOP("tr::LinkMonitor", "端口或地址无效，未发送"),
     OutageKind::NoDevice},
};

const StateLabel& labelOf(LinkState s)
{
    for (const StateLabel& l : stateLabels)
        if (l.state == s)
            return l;
    return stateLabels[0];
}

} // namespace

QString linkStateText(LinkState s)
{
    return QCoreApplication::translate("tr::LinkMonitor", labelOf(s).text);
}

const char* linkStateKey(LinkState s)
{
    return labelOf(s).key;
}

std::optional<OutageKind> outageOf(LinkState s)
{
    return labelOf(s).outage;
}

QString linkStatusText(LinkState s, const LinkCounters& c)
{
    if (s == LinkState::DeviceGone && isDeviceError(c.lastError))
        return linkErrorText(c.lastError, c.device);
    return linkStateText(s);
}

void LinkMonitor::setState(LinkState s)
{
    if (s == m_state)
        return;
    // Stored before the signal, so that a listener asking the monitor sees the new state.
    m_state = s;
    emit stateChanged(s);
}

void LinkMonitor::linkOpened(LinkError openResult, const QString& device)
{
    m_counters = {};
    m_counters.device = device;
    m_measurementFailed = false;
    if (isDeviceError(openResult) || openResult == LinkError::NoLibrary) {
        m_counters.lastError = openResult;
        m_counters.lastErrorTime = m_clock.now();
        setState(openResult == LinkError::NoLibrary ? LinkState::NoLibrary : LinkState::DeviceGone);
    } else if (openResult == LinkError::Refused) {
        // A port the library does not have: the polls will send nothing.
        m_counters.lastError = openResult;
        m_counters.lastErrorTime = m_clock.now();
        setState(LinkState::NotSent);
    } else {
        setState(LinkState::Waiting);
    }
    emit countersChanged();
}

void LinkMonitor::linkClosed()
{
    // The counters stay as they are after closing, until the next opening clears them.
    setState(LinkState::Closed);
}

void LinkMonitor::exchanged(LinkError e, bool measurement)
{
    if (m_state == LinkState::Closed)
        return; // the rest of a poll that was out when the link closed
    if (e == LinkError::NoLibrary) {
        // Nothing went on the wire: no request to count.
        m_counters.lastError = e;
        m_counters.lastErrorTime = m_clock.now();
        setState(LinkState::NoLibrary);
        emit countersChanged();
        return;
    }
    ++m_counters.requests;
    if (measurement)
        m_measurementFailed = e != LinkError::None;
    // The reason first, so that whoever hears of the new state can say why.
    if (e != LinkError::None) {
        m_counters.lastError = e;
        m_counters.lastErrorTime = m_clock.now();
    }
    switch (e) {
    case LinkError::None:
        ++m_counters.answers;
        if (m_state == LinkState::DeviceGone && m_counters.lastError != LinkError::None)
            ++m_counters.reopenings;
        if (!m_measurementFailed)
            setState(LinkState::Answering);
        break;
    case LinkError::Timeout:
        ++m_counters.timeouts;
        setState(LinkState::NotAnswering);
        break;
    case LinkError::BadFrame:
    case LinkError::WrongReply:
    case LinkError::BrokenFrame:
        ++m_counters.badFrames;
        setState(LinkState::BadAnswers);
        break;
    case LinkError::Exception:
        // The meter answers; it refused what was asked. A refused write
        // leaves an answering link answering; refused readings are no
        // readings.
        ++m_counters.answers;
        ++m_counters.exceptions;
        if (measurement || m_state != LinkState::Answering)
            setState(LinkState::BadAnswers);
        break;
    case LinkError::NoLibrary: break; // handled above
    case LinkError::Refused:
        // Nothing was sent: the port or address is at fault, not the meter.
        // A write refused while the polls get answers leaves them answering.
        if (measurement || m_state != LinkState::Answering)
            setState(LinkState::NotSent);
        break;
    case LinkError::Unknown: setState(LinkState::NotAnswering); break;
    default:
        // The port, device or gateway could not be had, whatever the reason.
        if (isDeviceError(e))
            setState(LinkState::DeviceGone);
        break;
    }
    emit countersChanged();
}

} // namespace tr
