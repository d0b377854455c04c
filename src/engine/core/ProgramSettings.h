// This file declares the program's settings: the link and the chart's zoom
// level and Y full scale. The user's config file (INI) is only ever read; the
// window remembers what the operator last chose in a state file of its own,
// in the same form, and a value in the config file wins over the remembered
// one. The headless logger reads the config file's [link] section, so its
// key names and value forms are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>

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
    // The keys that are in the file but whose value is not valid, as
    // "section/key" ("link/baud"); missing keys are not listed.
    QStringList rejected;
};

// The one rule for the values of [link], in the file and on the command
// line alike: port and address as whole decimal numbers in range, the baud
// rate in bit/s, the parity by name in any case; blanks around the text are
// ignored. nullopt for anything else.
std::optional<int32_t> parseLinkPort(const QString& text);    // 1..20
std::optional<int32_t> parseLinkAddress(const QString& text); // 1..247
std::optional<int32_t> parseLinkBaud(const QString& text);    // 4800|9600|19200: code 0..2
std::optional<int32_t> parseLinkParity(const QString& text);  // none|odd|even: code 0..2

// Reads one settings file; a missing file gives nothing.
SavedSettings readSettingsFile(const QString& path);

class ProgramSettings {
public:
    // The config file, configFilePath().
    static QString defaultPath();

    // path: the config file. statePath: the remembered settings (the
    // window's stateFilePath()); empty for a reader that remembers nothing.
    explicit ProgramSettings(QString path = defaultPath(), QString statePath = QString())
        : m_path(std::move(path)), m_statePath(std::move(statePath))
    {
    }
    const QString& path() const { return m_path; }
    const QString& statePath() const { return m_statePath; }

    // Each setting from the config file when it holds a valid value, else
    // from the state file. rejected lists the config file's keys only.
    SavedSettings load() const;
    // Remember [link] (port, address, baud in bit/s, parity as none/odd/even)
    // in the state file; a value out of range is left as the file has it.
    // Other sections and keys stay; the config file is never written. False
    // when the state file could not be written or there is none.
    bool saveLink(const LinkSettings& link) const;
    // Remembers [chart] (zoom, yscale) the same way.
    bool saveChart(int zoom, int yScale) const;

private:
    QString m_path;      // the config file, read only
    QString m_statePath; // the remembered settings, or empty
};

} // namespace tr
