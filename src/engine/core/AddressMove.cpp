// This file implements the remembered address move, in the state file's
// [moved] section.
#include "core/AddressMove.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace tr {

namespace {

// Keeps a single address move in one group of the state file. Reading yields a move only if it is
// whole and valid, and noting one either replaces the group, extends the kept move or erases it.
// The functions share no memory: each opens the file anew, so the file alone carries the state
// between calls.
const QString Section = QStringLiteral("moved");

bool sync(QSettings& s)
{
    // QSettings reports a failed write only through status(), and only after sync().
    s.sync();
    return s.status() != QSettings::AccessError;
}

bool forget(const QString& statePath)
{
    QSettings s(statePath, QSettings::IniFormat);
    if (!s.childGroups().contains(Section))
        return true;
    s.remove(Section);
    return sync(s);
}

// A missing key reads as empty text, which toInt refuses, so absent and malformed values both give
// nullopt.
std::optional<int32_t> wholeNumber(const QSettings& s, const QString& key)
{
    bool ok = false;
    const int n = s.value(key).toString().trimmed().toInt(&ok, 10);
    return ok ? std::optional<int32_t>(n) : std::nullopt;
}

} // namespace

bool AddressMove::isOn(int32_t onPort, const QString& onDevice) const
{
    // With a device the port number is ignored.
    return device.isEmpty() ? onDevice.isEmpty() && port == onPort : device == onDevice;
}

std::optional<AddressMove> readAddressMove(const QString& statePath)
{
    if (statePath.isEmpty())
        return std::nullopt;
    const QSettings s(statePath, QSettings::IniFormat);
    const auto port = wholeNumber(s, Section + QStringLiteral("/port"));
    const auto from = wholeNumber(s, Section + QStringLiteral("/from"));
    const auto to = wholeNumber(s, Section + QStringLiteral("/to"));
    if (!port || !from || !to || *from < 1 || *from > 247 || *to < 1 || *to > 247 || *from == *to)
        return std::nullopt;
    AddressMove m;
    m.port = *port;
    m.device = s.value(Section + QStringLiteral("/device")).toString();
    m.from = *from;
    m.to = *to;
    return m;
}

bool noteAddressMove(const QString& statePath, int32_t port, const QString& device, int32_t from,
                     int32_t to)
{
    if (statePath.isEmpty())
        return false;
    // Read before the group is removed below: a kept 1 to 5 followed by 5 to 9 becomes 1 to 9,
    // while 5 to 1 ends where it began and is forgotten.
    if (const auto kept = readAddressMove(statePath);
        kept && kept->isOn(port, device) && kept->to == from)
        from = kept->from;
    if (from == to)
        return forget(statePath);
    QDir().mkpath(QFileInfo(statePath).absolutePath());
    QSettings s(statePath, QSettings::IniFormat);
    // Clears a device key left by an earlier move, since none is written for an empty device.
    s.remove(Section);
    s.beginGroup(Section);
    s.setValue(QStringLiteral("port"), port);
    if (!device.isEmpty())
        s.setValue(QStringLiteral("device"), device);
    s.setValue(QStringLiteral("from"), from);
    s.setValue(QStringLiteral("to"), to);
    s.endGroup();
    return sync(s);
}

bool keepAddressMoveFor(const QString& statePath, int32_t port, const QString& device,
                        int32_t address)
{
    if (statePath.isEmpty())
        return false;
    const auto kept = readAddressMove(statePath);
    if (!kept || (kept->isOn(port, device) && kept->to == address))
        return true;
    return forget(statePath);
}

} // namespace tr
