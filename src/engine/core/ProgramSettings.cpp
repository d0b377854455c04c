// This file implements the settings over QSettings in INI format.
#include "core/ProgramSettings.h"

#include <array>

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
