// This file implements the words of what a call of the link library met.
#include "link/LinkError.h"

#include <grp.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "modbus485.h"

namespace tr {

// Translates between three forms of one error: the link library's number, the LinkError the
// program works with, and the words or log key shown for it. A number enters through
// linkErrorOfCode; isDeviceError then picks out the errors for which LinkMonitor reports the
// device as gone, and linkErrorText and linkErrorKey give the wording. No state is kept between
// calls. Only the text of a denied open looks at the file system, and it does so anew on each
// call.
LinkError linkErrorOfCode(int32_t code)
{
    switch (code) {
    case MB485_ERR_NONE: return LinkError::None;
    case MB485_ERR_TIMEOUT: return LinkError::Timeout;
    case MB485_ERR_BADFRAME: return LinkError::BadFrame;
    case MB485_ERR_EXCEPTION: return LinkError::Exception;
    case MB485_ERR_NODEVICE: return LinkError::NoDevice;
    case MB485_ERR_BUSY: return LinkError::Busy;
    case MB485_ERR_REFUSED: return LinkError::Refused;
    case MB485_ERR_NOTSERIAL: return LinkError::NotSerial;
    case MB485_ERR_WRONGREPLY: return LinkError::WrongReply;
    case MB485_ERR_BROKENFRAME: return LinkError::BrokenFrame;
    case MB485_ERR_DENIED: return LinkError::Denied;
    case MB485_ERR_CONNREFUSED: return LinkError::ConnectionRefused;
    case MB485_ERR_UNREACHABLE: return LinkError::Unreachable;
    case MB485_ERR_CONNLOST: return LinkError::ConnectionLost;
    // A number without a case here still counts as a failure: it becomes Unknown, not None.
    // NoLibrary has no case because it stands for no call having been made.
    default: return LinkError::Unknown;
    }
}

// Refused and NoLibrary give false, so LinkMonitor::linkOpened tests for them separately. Through
// the default, a new enumerator is no device error until it is listed here.
bool isDeviceError(LinkError e)
{
    switch (e) {
    case LinkError::NoDevice:
    case LinkError::Busy:
    case LinkError::NotSerial:
    case LinkError::Denied:
    case LinkError::ConnectionRefused:
    case LinkError::Unreachable:
    case LinkError::ConnectionLost: return true;
    default: return false;
    }
}

namespace {

// The group whose members may open the device, by the device's own group:
// the name when it has one, else its number; empty when the device cannot
// be looked at.
QString groupOf(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QString();
    // getgrgid points into storage that a later call may overwrite, so the name is copied at once.
    // A group without an entry gives null and falls through to its number, such as "20".
    if (const group* g = ::getgrgid(st.st_gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(st.st_gid);
}

QString deniedText(const QString& device)
{
    if (device.isEmpty())
        return QCoreApplication::translate("tr::LinkMonitor", "无权打开端口");
    // Follows links to the device itself, so a link com1 to /dev/ttyUSB0 is shown as /dev/ttyUSB0.
    // The real path is empty when nothing exists there, and the path is then shown as given.
    const QString real = QFileInfo(device).canonicalFilePath();
    const QString shown = real.isEmpty() ? device : real;
    const QString group = groupOf(shown);
    if (group.isEmpty())
        return QCoreApplication::translate("tr::LinkMonitor", "无权打开 %1").arg(shown);
    // Both values go into one arg call, which fills the places in a single pass; a "%2" inside the
    // path is therefore not taken for the group's place.
    return QCoreApplication::translate("tr::LinkMonitor", "无权打开 %1（%2 组的成员可以打开）")
        .arg(shown, group);
}

} // namespace

// The switch has no default, so a compiler can warn when a new enumerator lacks its words.
// Translations are found by context and source text together, so changing either one loses them.
QString linkErrorText(LinkError e, const QString& device)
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
    case LinkError::Denied: return deniedText(device);
    case LinkError::ConnectionRefused:
        return QCoreApplication::translate("tr::LinkMonitor", "网关拒绝连接（端口上没有服务）");
    case LinkError::Unreachable:
        return QCoreApplication::translate("tr::LinkMonitor", "找不到网关或网关不可达");
    case LinkError::ConnectionLost:
        return QCoreApplication::translate("tr::LinkMonitor", "与网关的连接已断开");
    case LinkError::NoLibrary:
        return QCoreApplication::translate("tr::LinkMonitor", "找不到通讯库");
    case LinkError::Unknown: return QCoreApplication::translate("tr::LinkMonitor", "通讯失败");
    }
    // Reached only by a value that is none of the enumerators.
    return QString();
}

// The keys are untranslated literals, valid for the program's whole run. Programs reading the logs
// match on them, so a changed key breaks those readers.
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
    case LinkError::Denied: return "permission_denied";
    case LinkError::ConnectionRefused: return "connection_refused";
    case LinkError::Unreachable: return "unreachable";
    case LinkError::ConnectionLost: return "connection_lost";
    case LinkError::NoLibrary: return "no_library";
    case LinkError::Unknown: return "failed";
    }
    return "failed";
}

} // namespace tr
