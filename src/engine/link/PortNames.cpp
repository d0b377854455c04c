// This file implements the ports' descriptions.
#include "link/PortNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/DataPaths.h"

namespace tr {

namespace {

// The first line of a sysfs attribute, or empty.
QString attribute(const QString& dir, const QString& name)
{
    QFile f(dir + u'/' + name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(256)).section(u'\n', 0, 0).trimmed();
}

// The adapter's name in sysfs: the interface string on the tty's device or
// up to three folders above it (a USB serial port's device is a child of its
// interface, a CDC port's device is the interface), else the USB device's
// product or manufacturer.
QString sysfsName(const QString& sysDir, const QString& name)
{
    QString dir =
        QFileInfo(sysDir + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"))
            .canonicalFilePath();
    if (dir.isEmpty())
        return QString();
    QString interface, product, manufacturer;
    for (int up = 0; up < 4 && !dir.isEmpty(); ++up) {
        if (interface.isEmpty())
            interface = attribute(dir, QStringLiteral("interface"));
        if (product.isEmpty())
            product = attribute(dir, QStringLiteral("product"));
        if (manufacturer.isEmpty())
            manufacturer = attribute(dir, QStringLiteral("manufacturer"));
        if (!product.isEmpty())
            break; // the USB device: above it are hubs
        dir = QFileInfo(dir).path();
    }
    if (!interface.isEmpty())
        return interface;
    return product.isEmpty() ? manufacturer : product;
}

// The /dev/serial/by-id name that leads to the device, or empty.
QString byIdName(const QString& devDir, const QString& device)
{
    const QDir byId(devDir + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& entry : byId.entryInfoList(QDir::Files | QDir::System, QDir::Name))
        if (entry.canonicalFilePath() == device)
            return entry.fileName();
    return QString();
}

} // namespace

PortFolders PortFolders::system()
{
    const QString devices = qEnvironmentVariable("TR8420P_DEVICE_DIR");
    return {tr::dataDir(), devices.isEmpty() ? QStringLiteral("/dev") : devices,
            QStringLiteral("/sys")};
}

QString portDescription(int port, const PortFolders& folders)
{
    const QString link = folders.dataDir + QStringLiteral("/ports/com") + QString::number(port);
    QString path;
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link)) {
        path = link; // a link that names nothing now reaches nothing
    } else {
        for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
            const QString candidate =
                folders.devDir + u'/' + QLatin1String(prefix) + QString::number(port - 1);
            if (QFileInfo::exists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    return path.isEmpty() ? QString() : deviceDescription(path, folders);
}

QString deviceDescription(const QString& path, const PortFolders& folders)
{
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    const QFileInfo info(device);
    const QString devDir = QFileInfo(folders.devDir).canonicalFilePath();
    if (info.path() != devDir)
        return device; // not a device of devDir's own: a pseudo-terminal, say
    const QString name = info.fileName();
    QString adapter = sysfsName(folders.sysDir, name);
    if (adapter.isEmpty())
        adapter = byIdName(folders.devDir, device);
    return adapter.isEmpty() ? name : adapter + QStringLiteral(" (") + name + u')';
}

} // namespace tr
