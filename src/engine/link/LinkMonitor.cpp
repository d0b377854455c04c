// This file implements the link monitor.
#include "link/LinkMonitor.h"

#include <QCoreApplication>

namespace tr {

QString linkStateText(LinkState s)
{
    switch (s) {
    case LinkState::Closed: return QCoreApplication::translate("tr::LinkMonitor", "通讯关闭");
    case LinkState::Waiting: return QCoreApplication::translate("tr::LinkMonitor", "等待应答");
    case LinkState::Answering: return QCoreApplication::translate("tr::LinkMonitor", "通讯正常");
    case LinkState::NotAnswering:
        return QCoreApplication::translate("tr::LinkMonitor", "仪表无应答");
    case LinkState::BadAnswers: return QCoreApplication::translate("tr::LinkMonitor", "应答错误");
    case LinkState::DeviceGone:
        return QCoreApplication::translate("tr::LinkMonitor", "通讯端口不可用");
    case LinkState::NoLibrary:
        return QCoreApplication::translate("tr::LinkMonitor", "找不到通讯库");
    case LinkState::NotSent:
        return QCoreApplication::translate("tr::LinkMonitor", "端口或地址无效，未发送");
    }
    return QString();
}

QString linkErrorText(LinkError e)
{
    switch (e) {
    case LinkError::None: return QCoreApplication::translate("tr::LinkMonitor", "无");
    case LinkError::Timeout: return QCoreApplication::translate("tr::LinkMonitor", "应答超时");
    case LinkError::BadFrame: return QCoreApplication::translate("tr::LinkMonitor", "校验错误");
    case LinkError::Exception: return QCoreApplication::translate("tr::LinkMonitor", "异常应答");
    case LinkError::NoDevice:
        return QCoreApplication::translate("tr::LinkMonitor", "端口不存在或已拔出");
    case LinkError::Busy:
        return QCoreApplication::translate("tr::LinkMonitor", "端口被其他程序占用");
    case LinkError::Refused:
        return QCoreApplication::translate("tr::LinkMonitor", "参数无效，未发送");
    case LinkError::NotSerial: return QCoreApplication::translate("tr::LinkMonitor", "不是串口");
    case LinkError::WrongReply: return QCoreApplication::translate("tr::LinkMonitor", "应答不符");
    case LinkError::BrokenFrame:
        return QCoreApplication::translate("tr::LinkMonitor", "应答帧不完整");
    case LinkError::NoLibrary:
        return QCoreApplication::translate("tr::LinkMonitor", "找不到通讯库");
    case LinkError::Unknown: return QCoreApplication::translate("tr::LinkMonitor", "通讯失败");
    }
    return QString();
}

const char* linkErrorKey(LinkError e)
{
    switch (e) {
    case LinkError::None: return "none";
    case LinkError::Timeout: return "timeout";
    case LinkError::BadFrame: return "bad_checksum";
    case LinkError::Exception: return "exception";
    case LinkError::NoDevice: return "no_device";
    case LinkError::Busy: return "busy";
    case LinkError::Refused: return "refused";
    case LinkError::NotSerial: return "not_serial";
    case LinkError::WrongReply: return "wrong_reply";
    case LinkError::BrokenFrame: return "broken_frame";
    case LinkError::NoLibrary: return "no_library";
    case LinkError::Unknown: return "failed";
    }
    return "failed";
}

void LinkMonitor::setState(LinkState s)
{
    if (s == m_state)
        return;
    m_state = s;
    emit stateChanged(s);
}

void LinkMonitor::linkOpened(LinkError openResult)
{
    m_counters = {};
    m_measurementFailed = false;
    if (openResult == LinkError::NoDevice || openResult == LinkError::Busy ||
        openResult == LinkError::NotSerial || openResult == LinkError::NoLibrary) {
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
    case LinkError::NoDevice:
    case LinkError::Busy:
    case LinkError::NotSerial: setState(LinkState::DeviceGone); break;
    case LinkError::NoLibrary: break; // handled above
    case LinkError::Refused:
        // Nothing was sent: the port or address is at fault, not the meter.
        // A write refused while the polls get answers leaves them answering.
        if (measurement || m_state != LinkState::Answering)
            setState(LinkState::NotSent);
        break;
    case LinkError::Unknown: setState(LinkState::NotAnswering); break;
    }
    emit countersChanged();
}

} // namespace tr
