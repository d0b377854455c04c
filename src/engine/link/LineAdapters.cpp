// This file implements the check of the lines' adapters.
#include "link/LineAdapters.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QDir>
#include <QFileInfo>

namespace tr {

namespace {

// The path port opens by the link library's rule: <data dir>/ports/comN
// when that link exists (even dangling: then the port is its target or
// nothing), else ttyUSB(N-1), ttyACM(N-1) or ttyS(N-1), the first that exists.
QString portPath(int port, const PortFolders& folders)
{
    const QString link = folders.dataDir + QStringLiteral("/ports/com") + QString::number(port);
    const QFileInfo info(link);
    if (info.isSymLink() || info.exists())
        return link;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        const QString candidate =
            folders.devDir + u'/' + QLatin1String(prefix) + QString::number(port - 1);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

// A device's real path, or the path as given when it names nothing now (a
// dangling link: its target as written).
QString realDevice(const QString& path)
{
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    if (info.isSymLink())
        return QDir::cleanPath(info.symLinkTarget());
    return QDir::cleanPath(path);
}

} // namespace

QStringList adapterNames(const LineSpec& line, const PortFolders& folders)
{
    if (!line.tcpHost.isEmpty()) {
        QStringList names;
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray host = line.tcpHost.toUtf8();
        if (::getaddrinfo(host.constData(), nullptr, &hints, &found) == 0) {
            for (const addrinfo* a = found; a; a = a->ai_next) {
                char text[NI_MAXHOST] = {};
                if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0,
                                  NI_NUMERICHOST) == 0)
                    names << QStringLiteral("tcp:%1:%2")
                                 .arg(QString::fromLatin1(text))
                                 .arg(line.tcpPort);
            }
            ::freeaddrinfo(found);
        }
        if (names.isEmpty())
            names << QStringLiteral("tcp:%1:%2").arg(line.tcpHost.toLower()).arg(line.tcpPort);
        names.removeDuplicates();
        return names;
    }
    if (!line.device.isEmpty())
        return {realDevice(line.device)};
    const QString path = portPath(line.port, folders);
    return {path.isEmpty() ? QStringLiteral("port:%1").arg(line.port) : realDevice(path)};
}

QString linesSharingAnAdapter(const std::vector<LineSpec>& lines, const PortFolders& folders)
{
    std::vector<QStringList> names;
    for (const LineSpec& line : lines)
        names.push_back(adapterNames(line, folders));
    for (size_t i = 0; i < lines.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            for (const QString& n : names[i])
                if (names[j].contains(n)) {
                    QString what = n.startsWith(QLatin1String("tcp:")) ? n.mid(4) : n;
                    if (what.startsWith(QLatin1String("port:")))
                        what = QStringLiteral("port ") + what.mid(5);
                    return QStringLiteral("lines %1 and %2 reach one adapter, %3: two lines "
                                          "would fight over it; list all its meters in one "
                                          "line's addresses")
                        .arg(lines[j].label(), lines[i].label(), what);
                }
    return {};
}

} // namespace tr
