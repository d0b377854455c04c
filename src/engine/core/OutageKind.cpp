// This file implements the words of the kinds of outage.
#include "core/OutageKind.h"

#include <QCoreApplication>

namespace tr {

// Has no default case, so that a compiler that checks switches can point out a new kind without a
// word. The return after the switch serves values outside the enumeration.
const char* outageKindKey(OutageKind kind)
{
    switch (kind) {
    case OutageKind::Waiting: return "waiting";
    case OutageKind::Closed: return "closed";
    case OutageKind::Timeout: return "timeout";
    case OutageKind::BadAnswer: return "bad_answer";
    case OutageKind::NoDevice: return "no_device";
    }
    return "timeout";
}

// Looks the text up at each call, so it follows the translator installed at that moment; the words
// of outageKindKey stay the same in every language.
QString outageKindText(OutageKind kind)
{
    switch (kind) {
    case OutageKind::Waiting: return QCoreApplication::translate("tr::OutageKind", "等待应答");
    case OutageKind::Closed: return QCoreApplication::translate("tr::OutageKind", "通讯关闭");
    case OutageKind::Timeout: return QCoreApplication::translate("tr::OutageKind", "仪表无应答");
    case OutageKind::BadAnswer: return QCoreApplication::translate("tr::OutageKind", "应答错误");
    case OutageKind::NoDevice:
        return QCoreApplication::translate("tr::OutageKind", "通讯端口不可用");
    }
    return QString();
}

} // namespace tr
