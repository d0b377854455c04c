// This file implements the remembered settings over QSettings in INI format.
#include "core/ProgramSettings.h"

#include <array>

#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace tr {

namespace {

constexpr std::array<int32_t, 3> BaudRates = {4800, 9600, 19200};
const std::array<QString, 3>& parityNames()
{
    static const std::array<QString, 3> names = {QStringLiteral("none"), QStringLiteral("odd"),
                                                 QStringLiteral("even")};
    return names;
}

// The value of key as a whole decimal number in lo..hi. A value that is not
// one plain text (INI gives a list for "1,2") or has anything beside the
// number gives nullopt.
std::optional<int32_t> numberIn(const QSettings& s, const QString& key, int32_t lo, int32_t hi)
{
    const QVariant v = s.value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok, 10);
    if (!ok || n < lo || n > hi)
        return std::nullopt;
    return int32_t(n);
}

// The index of the value of key among texts, compared without case.
template <size_t N>
std::optional<int32_t> indexOf(const QSettings& s, const QString& key,
                               const std::array<QString, N>& texts)
{
    const QVariant v = s.value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QStringList)
        return std::nullopt;
    const QString text = v.toString().trimmed();
    for (size_t i = 0; i < N; ++i)
        if (text.compare(texts[i], Qt::CaseInsensitive) == 0)
            return int32_t(i);
    return std::nullopt;
}

bool written(QSettings& s)
{
    s.sync();
    return s.status() != QSettings::AccessError;
}

} // namespace

QString ProgramSettings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tr8420p/tr8420p.conf");
}

SavedSettings ProgramSettings::load() const
{
    SavedSettings out;
    const QSettings s(m_path, QSettings::IniFormat);
    out.port = numberIn(s, QStringLiteral("link/port"), 1, 20);
    out.address = numberIn(s, QStringLiteral("link/address"), 1, 247);
    if (const auto baud = numberIn(s, QStringLiteral("link/baud"), 0, 1000000))
        for (size_t i = 0; i < BaudRates.size(); ++i)
            if (*baud == BaudRates[i])
                out.baud = int32_t(i);
    out.parity = indexOf(s, QStringLiteral("link/parity"), parityNames());
    if (const auto zoom = numberIn(s, QStringLiteral("chart/zoom"), 1, 4))
        out.zoom = int16_t(*zoom);
    if (const auto scale = numberIn(s, QStringLiteral("chart/yscale"), 1, 12000))
        out.yScale = int16_t(*scale);
    return out;
}

bool ProgramSettings::saveLink(const LinkSettings& link) const
{
    QSettings s(m_path, QSettings::IniFormat);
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
    QSettings s(m_path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("chart"));
    if (zoom >= 1 && zoom <= 4)
        s.setValue(QStringLiteral("zoom"), zoom);
    if (yScale >= 1 && yScale <= 12000)
        s.setValue(QStringLiteral("yscale"), yScale);
    s.endGroup();
    return written(s);
}

} // namespace tr
