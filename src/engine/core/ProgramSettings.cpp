// This file implements the settings over QSettings in INI format.
#include "core/ProgramSettings.h"

#include <array>
#include <set>

#include <QFileInfo>
#include <QRegularExpression>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include "core/DataPaths.h"

namespace tr {

namespace {

constexpr std::array<int32_t, 3> BaudRates = {4800, 9600, 19200};
const std::array<QString, 3>& parityNames()
{
    static const std::array<QString, 3> names = {QStringLiteral("none"), QStringLiteral("odd"),
                                                 QStringLiteral("even")};
    return names;
}

std::optional<int32_t> numberIn(const QString& text, int32_t lo, int32_t hi)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < lo || n > hi)
        return std::nullopt;
    return int32_t(n);
}

// The value of key as one plain text; INI gives a list for "1,2".
std::optional<QString> textOf(const QSettings& s, const QString& key)
{
    const QVariant v = s.value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList)
        return QString(); // no rule takes an empty text
    return v.toString();
}

// Reads key with rule into out; a key present with a value the rule refuses
// is listed in rejected.
template <typename T>
void readKey(const QSettings& s, const QString& key, std::optional<int32_t> (*rule)(const QString&),
             std::optional<T>& out, QStringList& rejected)
{
    const std::optional<QString> text = textOf(s, key);
    if (!text)
        return;
    if (const auto value = rule(*text))
        out = T(*value);
    else
        rejected << key;
}

std::optional<int32_t> parseZoom(const QString& text)
{
    return numberIn(text, 1, 4);
}

std::optional<int32_t> parseYScale(const QString& text)
{
    return numberIn(text, 1, 12000);
}

bool written(QSettings& s)
{
    s.sync();
    return s.status() != QSettings::AccessError;
}

} // namespace

std::optional<int32_t> parseLinkPort(const QString& text)
{
    return numberIn(text, 1, 20);
}

std::optional<int32_t> parseLinkAddress(const QString& text)
{
    return numberIn(text, 1, 247);
}

std::optional<int32_t> parseLinkBaud(const QString& text)
{
    if (const auto baud = numberIn(text, 0, 1000000))
        for (size_t i = 0; i < BaudRates.size(); ++i)
            if (*baud == BaudRates[i])
                return int32_t(i);
    return std::nullopt;
}

std::optional<int32_t> parseLinkParity(const QString& text)
{
    const QString name = text.trimmed();
    for (size_t i = 0; i < parityNames().size(); ++i)
        if (name.compare(parityNames()[i], Qt::CaseInsensitive) == 0)
            return int32_t(i);
    return std::nullopt;
}

std::optional<QString> parseDevicePath(const QString& text)
{
    const QString path = text.trimmed();
    if (path.size() < 2 || !path.startsWith(u'/'))
        return std::nullopt;
    return path;
}

std::optional<int32_t> parseLinePort(const QString& text)
{
    return numberIn(text, 1, 255);
}

std::optional<std::vector<int32_t>> parseAddressList(const QString& text)
{
    std::vector<int32_t> out;
    std::set<int32_t> seen;
    for (const QString& item : text.split(u',')) {
        const QStringList ends = item.split(u'-');
        if (ends.size() > 2)
            return std::nullopt;
        const auto lo = parseLinkAddress(ends.front());
        const auto hi = parseLinkAddress(ends.back());
        if (!lo || !hi || *hi < *lo)
            return std::nullopt;
        for (int32_t a = *lo; a <= *hi; ++a)
            if (seen.insert(a).second)
                out.push_back(a);
    }
    return out;
}

std::optional<std::pair<QString, int32_t>> parseTcpTarget(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype colon = t.lastIndexOf(u':');
    const QString host = colon < 0 ? t : t.left(colon);
    int32_t port = 502;
    if (colon >= 0) {
        const auto p = numberIn(t.mid(colon + 1), 1, 65535);
        if (!p)
            return std::nullopt;
        port = *p;
    }
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*$"));
    if (!hostName.match(host).hasMatch())
        return std::nullopt;
    return std::make_pair(host, port);
}

namespace {

// Letters, digits, '.', '_' and '-' stay; anything else becomes '_', so that
// an id is one path component and one topic level.
QString idPart(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' ? c : u'_';
    return out;
}

} // namespace

QString LineSpec::label() const
{
    if (!name.isEmpty())
        return name;
    if (!tcpHost.isEmpty())
        return QStringLiteral("%1:%2").arg(tcpHost).arg(tcpPort);
    if (!device.isEmpty())
        return device;
    return QStringLiteral("com%1").arg(port);
}

QString LineSpec::meterId(int32_t address) const
{
    QString id;
    if (!name.isEmpty())
        id = idPart(name);
    else if (!tcpHost.isEmpty())
        id = QStringLiteral("%1-%2").arg(idPart(tcpHost)).arg(tcpPort);
    else if (!device.isEmpty())
        id = QStringLiteral("dev-") + idPart(QFileInfo(device).fileName());
    else
        id = QStringLiteral("com%1").arg(port);
    if (id.startsWith(u'.'))
        id[0] = u'_';
    return QStringLiteral("%1-%2").arg(id).arg(address);
}

std::optional<std::vector<LineSpec>> loadLineSections(const QString& path, QString* error)
{
    QSettings s(path, QSettings::IniFormat);
    std::vector<LineSpec> lines;
    static const QRegularExpression lineName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QStringList known = {QStringLiteral("port"),      QStringLiteral("device"),
                               QStringLiteral("tcp"),       QStringLiteral("rtu_over_tcp"),
                               QStringLiteral("baud"),      QStringLiteral("parity"),
                               QStringLiteral("addresses"), QStringLiteral("response_timeout_ms")};
    for (const QString& group : s.childGroups()) {
        if (!group.startsWith(QLatin1String("line.")))
            continue;
        LineSpec line;
        line.name = group.mid(5);
        auto fail = [&](const QString& key, const QString& why) {
            *error = QStringLiteral("[%1] in %2: %3 %4").arg(group, path, key, why);
            return std::nullopt;
        };
        if (!lineName.match(line.name).hasMatch())
            return fail(QStringLiteral("the name"),
                        QStringLiteral("must be letters, digits, _ or -"));
        s.beginGroup(group);
        const QStringList keys = s.childKeys();
        auto text = [&](const QString& key) -> std::optional<QString> {
            const QVariant v = s.value(key);
            if (!v.isValid())
                return std::nullopt;
            return v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',')
                                                        : v.toString();
        };
        s.endGroup();
        s.beginGroup(group);
        for (const QString& key : keys)
            if (!known.contains(key)) {
                s.endGroup();
                return fail(key, QStringLiteral("is not a key of a line"));
            }
        const auto port = text(QStringLiteral("port"));
        const auto device = text(QStringLiteral("device"));
        const auto tcp = text(QStringLiteral("tcp"));
        const auto rtuOverTcp = text(QStringLiteral("rtu_over_tcp"));
        const auto baud = text(QStringLiteral("baud"));
        const auto parity = text(QStringLiteral("parity"));
        const auto addresses = text(QStringLiteral("addresses"));
        const auto timeout = text(QStringLiteral("response_timeout_ms"));
        s.endGroup();
        if (int(port.has_value()) + int(device.has_value()) + int(tcp.has_value()) +
                int(rtuOverTcp.has_value()) !=
            1)
            return fail(QStringLiteral("port, device, tcp or rtu_over_tcp"),
                        QStringLiteral("must be given, one of them"));
        if (port) {
            const auto n = parseLinePort(*port);
            if (!n)
                return fail(QStringLiteral("port"), QStringLiteral("must be 1..255"));
            line.port = *n;
        }
        if (device) {
            const auto path = parseDevicePath(*device);
            if (!path)
                return fail(QStringLiteral("device"), QStringLiteral("must be an absolute path"));
            line.device = *path;
        }
        if (tcp) {
            const auto target = parseTcpTarget(*tcp);
            if (!target)
                return fail(QStringLiteral("tcp"), QStringLiteral("must be HOST or HOST:PORT"));
            line.tcpHost = target->first;
            line.tcpPort = target->second;
        }
        if (rtuOverTcp) {
            const auto target = parseTcpTarget(*rtuOverTcp);
            if (!target || !rtuOverTcp->contains(u':'))
                return fail(QStringLiteral("rtu_over_tcp"), QStringLiteral("must be HOST:PORT"));
            line.tcpHost = target->first;
            line.tcpPort = target->second;
            line.rtuOverTcp = true;
        }
        if (baud) {
            const auto b = parseLinkBaud(*baud);
            if (!b)
                return fail(QStringLiteral("baud"), QStringLiteral("must be 4800, 9600 or 19200"));
            line.baud = *b;
        }
        if (parity) {
            const auto p = parseLinkParity(*parity);
            if (!p)
                return fail(QStringLiteral("parity"), QStringLiteral("must be none, odd or even"));
            line.parity = *p;
        }
        const auto list = addresses ? parseAddressList(*addresses) : std::nullopt;
        if (!list)
            return fail(QStringLiteral("addresses"),
                        QStringLiteral("must be addresses 1..247 and ranges (1,2,5-8)"));
        line.addresses = *list;
        if (timeout) {
            const auto ms = numberIn(*timeout, 1, 60000);
            if (!ms)
                return fail(QStringLiteral("response_timeout_ms"),
                            QStringLiteral("must be 1..60000"));
            line.responseTimeoutMs = *ms;
        }
        lines.push_back(line);
    }
    return lines;
}

QString ProgramSettings::defaultPath()
{
    return configFilePath();
}

SavedSettings readSettingsFile(const QString& path)
{
    SavedSettings out;
    const QSettings s(path, QSettings::IniFormat);
    readKey(s, QStringLiteral("link/port"), parseLinkPort, out.port, out.rejected);
    readKey(s, QStringLiteral("link/address"), parseLinkAddress, out.address, out.rejected);
    readKey(s, QStringLiteral("link/baud"), parseLinkBaud, out.baud, out.rejected);
    readKey(s, QStringLiteral("link/parity"), parseLinkParity, out.parity, out.rejected);
    readKey(s, QStringLiteral("chart/zoom"), parseZoom, out.zoom, out.rejected);
    readKey(s, QStringLiteral("chart/yscale"), parseYScale, out.yScale, out.rejected);
    if (const auto text = textOf(s, QStringLiteral("link/device"))) {
        out.device = parseDevicePath(*text);
        if (!out.device)
            out.rejected << QStringLiteral("link/device");
    }
    return out;
}

SavedSettings ProgramSettings::load() const
{
    SavedSettings out = readSettingsFile(m_path);
    if (m_statePath.isEmpty())
        return out;
    const SavedSettings kept = readSettingsFile(m_statePath);
    auto fill = [](auto& value, const auto& remembered) {
        if (!value)
            value = remembered;
    };
    fill(out.port, kept.port);
    fill(out.address, kept.address);
    fill(out.baud, kept.baud);
    fill(out.parity, kept.parity);
    fill(out.zoom, kept.zoom);
    fill(out.yScale, kept.yScale);
    return out;
}

bool ProgramSettings::saveLink(const LinkSettings& link) const
{
    if (m_statePath.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(m_statePath).absolutePath());
    QSettings s(m_statePath, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("link"));
    if (link.port >= 1 && link.port <= 20)
        s.setValue(QStringLiteral("port"), link.port);
    if (link.address >= 1 && link.address <= 247)
        s.setValue(QStringLiteral("address"), link.address);
    if (link.baud >= 0 && link.baud < int32_t(BaudRates.size()))
        s.setValue(QStringLiteral("baud"), BaudRates[size_t(link.baud)]);
    if (link.parity >= 0 && link.parity < int32_t(parityNames().size()))
        s.setValue(QStringLiteral("parity"), parityNames()[size_t(link.parity)]);
    s.endGroup();
    return written(s);
}

bool ProgramSettings::saveChart(int zoom, int yScale) const
{
    if (m_statePath.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(m_statePath).absolutePath());
    QSettings s(m_statePath, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("chart"));
    if (zoom >= 1 && zoom <= 4)
        s.setValue(QStringLiteral("zoom"), zoom);
    if (yScale >= 1 && yScale <= 12000)
        s.setValue(QStringLiteral("yscale"), yScale);
    s.endGroup();
    return written(s);
}

} // namespace tr
