// This file declares the program's remembered settings: the link as last
// opened and the chart's zoom level and Y full scale, kept in an INI file in
// the user's configuration folder. The headless logger reads the same
// [link] section, so its key names and value forms are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <QString>

#include "core/MeterState.h"

namespace tr {

// What the file holds; a setting that is missing, does not parse or lies out
// of range is nullopt, and its start-up default applies.
struct SavedSettings {
    std::optional<int32_t> port;    // 1..20
    std::optional<int32_t> address; // 1..247
    std::optional<int32_t> baud;    // as LinkSettings: 0 = 4800, 1 = 9600, 2 = 19200 bit/s
    std::optional<int32_t> parity;  // as LinkSettings: 0 = none, 1 = odd, 2 = even
    std::optional<int16_t> zoom;    // 1..4
    std::optional<int16_t> yScale;  // 1..12000
};

class ProgramSettings {
public:
    // $XDG_CONFIG_HOME/tr8420p/tr8420p.conf, or its fallback under ~/.config.
    static QString defaultPath();

    explicit ProgramSettings(QString path = defaultPath()) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

    SavedSettings load() const;
    // Writes [link] (port, address, baud in bit/s, parity as none/odd/even);
    // a value out of range is left as the file has it. Other sections and
    // keys stay. False when the file could not be written.
    bool saveLink(const LinkSettings& link) const;
    // Writes [chart] (zoom, yscale) the same way.
    bool saveChart(int zoom, int yScale) const;

private:
    QString m_path;
};

} // namespace tr
