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
#include <vector>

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
    // [link] device=: a serial device by its absolute path (an adapter that
    // no numbered port reaches, /dev/ttyACM0, /dev/serial/by-id/...). When
    // given it is the link, and port= is not used. Read from the config file
    // only; the window never remembers it.
    std::optional<QString> device;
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
// A serial device's path: absolute, blanks around it ignored.
std::optional<QString> parseDevicePath(const QString& text);

// Reads one settings file; a missing file gives nothing.
SavedSettings readSettingsFile(const QString& path);
// The headless logger's port numbers: 1..255.
std::optional<int32_t> parseLinePort(const QString& text);
// Addresses and ranges, "1,2,5-8", each 1..247, in the order given, each
// once; nullopt for anything else (an empty list, a range backwards).
std::optional<std::vector<int32_t>> parseAddressList(const QString& text);

// One line of meters for the headless logger: a numbered serial port, a
// serial device by its path, or a Modbus TCP gateway, with the addresses of
// its meters.
struct LineSpec {
    QString name;     // a [line.NAME] section's name; empty for the command line's
    int32_t port = 0; // a numbered port 1..255; 0 for a device path or a gateway
    QString device;   // a serial device's path
    QString tcpHost;  // a gateway's host
    int32_t tcpPort = 502;
    bool rtuOverTcp = false; // the gateway carries RTU frames as they are (a transparent server)
    int32_t baud = 1;        // as LinkSettings
    int32_t parity = 0;      // as LinkSettings
    std::vector<int32_t> addresses;
    int32_t responseTimeoutMs = 0; // 0: the link library's choice
    // How the line is named on standard error.
    QString label() const;
    // The meter's id, which names its folder under <data dir>/meters and
    // its MQTT topics: <line name>-<address> for a named line,
    // com<N>-<address> for a port, <host>-<port>-<address> for a gateway,
    // dev-<device name>-<address> for a device path. Holds letters, digits,
    // '.', '_' and '-' only, and never begins with '.'.
    QString meterId(int32_t address) const;
};

// The [line.NAME] sections of the INI file at path, in the order of their
// names. Keys: port= or device= or tcp=HOST[:PORT] or rtu_over_tcp=HOST:PORT
// (one of them), baud=,
// parity=, addresses=, response_timeout_ms=. nullopt, with one line naming
// the section and the key in *error, for a section that cannot be used.
std::optional<std::vector<LineSpec>> loadLineSections(const QString& path, QString* error);
// host or host:port, the port 1..65535 (502 when not given).
std::optional<std::pair<QString, int32_t>> parseTcpTarget(const QString& text);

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
