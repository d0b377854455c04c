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
    case LinkError::Unknown: return QCoreApplication::translate("tr::LinkMonitor", "通讯失败");
    }
    return QString();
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
    if (openResult == LinkError::NoDevice || openResult == LinkError::Busy) {
        m_counters.lastError = openResult;
        m_counters.lastErrorTime = m_clock.now();
        setState(LinkState::DeviceGone);
    } else {
        setState(LinkState::Waiting);
    }
    emit countersChanged();
}

void LinkMonitor::linkClosed()
{
    setState(LinkState::Closed);
}

void LinkMonitor::exchanged(LinkError e)
{
    if (m_state == LinkState::Closed)
        return; // the rest of a poll that was out when the link closed
    ++m_counters.requests;
    switch (e) {
    case LinkError::None:
        ++m_counters.answers;
        if (m_state == LinkState::DeviceGone && m_counters.lastError != LinkError::None)
            ++m_counters.reopenings;
        setState(LinkState::Answering);
        break;
    case LinkError::Timeout:
        ++m_counters.timeouts;
        setState(LinkState::NotAnswering);
        break;
    case LinkError::BadFrame:
        ++m_counters.badFrames;
        setState(LinkState::BadAnswers);
        break;
    case LinkError::Exception:
        // The meter answers; it refused what was asked.
        ++m_counters.answers;
        ++m_counters.exceptions;
        if (m_state != LinkState::Answering)
            setState(LinkState::BadAnswers);
        break;
    case LinkError::NoDevice:
    case LinkError::Busy: setState(LinkState::DeviceGone); break;
    case LinkError::Refused:
    case LinkError::Unknown: setState(LinkState::NotAnswering); break;
    }
    if (e != LinkError::None) {
        m_counters.lastError = e;
        m_counters.lastErrorTime = m_clock.now();
    }
    emit countersChanged();
}

} // namespace tr
