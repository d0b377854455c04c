// This file declares the program's settings: the link and the chart's zoom
// level and Y full scale ([link], [chart]), and the headless logger's lines
// ([line.NAME]), with the tables of their keys. The user's config file (INI)
// is only ever read; the window remembers what the operator last chose in a
// state file of its own, in the same form, and a value in the config file
// wins over the remembered one. The headless logger reads the config file's
// [link] section too, so its key names and value forms are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/ConfigFile.h"
#include "core/MeterState.h"

namespace tr {

// What the file holds; a setting that is missing, does not parse or lies out
// of range is nullopt, and its start-up default applies.
struct SavedSettings {
    std::optional<int32_t> port;    // 1..20
    std::optional<int32_t> address; // 1..247: the first of addresses
    // [link] address= as a list ("1,2,5-8"), for the headless logger; the
    // window and the state file take its first.
    std::optional<std::vector<int32_t>> addresses;
    std::optional<BaudCode> baud;
    std::optional<ParityCode> parity;
    std::optional<int16_t> zoom;   // 1..4
    std::optional<int16_t> yScale; // 1..12000
    // [link] device=: a serial device by its absolute path (an adapter that
    // no numbered port reaches, /dev/ttyACM0, /dev/serial/by-id/...). When
    // given it is the link, and port= is not used. Read from the config file
    // only; the window never remembers it.
    std::optional<QString> device;
    // [store] commit_interval=: the headless logger's records are committed
    // together every this many seconds (1..3600; default 1, each record on
    // its own). Read from the config file only.
    // The keys that are in the file but whose value is not valid, as
    // "section/key" ("link/baud"); missing keys are not listed.
    QStringList rejected;
};

// The one rule for the values of [link], in the file and on the command
// line alike: port and address as whole decimal numbers in range, the baud
// rate in bit/s, the parity by name in any case; blanks around the text are
// ignored. nullopt for anything else.
std::optional<int32_t> parseLinkPort(const QString& text);      // 1..20
std::optional<int32_t> parseLinkAddress(const QString& text);   // 1..247
std::optional<BaudCode> parseLinkBaud(const QString& text);     // 4800|9600|19200
std::optional<ParityCode> parseLinkParity(const QString& text); // none|odd|even
// How the config file and the messages write a baud rate and a parity.
QString baudText(BaudCode baud);       // "9600"
QString parityText(ParityCode parity); // "none"
// Seconds between two commits of the store: a whole number 1..3600.
std::optional<int32_t> parseCommitInterval(const QString& text);
// A serial device's path: absolute, blanks around it ignored.
std::optional<QString> parseDevicePath(const QString& text);

// The [link] and [chart] sections of a config file; a missing section gives
// nothing. Values that their rule refuses are listed in rejected.
SavedSettings readSavedSettings(const ConfigFile& file);
// Reads one settings file by the same rule; a missing or unreadable file
// gives nothing, and keys the tables do not know are passed over (the state
// file may come from another version).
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
    BaudCode baud = BaudCode::Baud9600;
    ParityCode parity = ParityCode::None;
    std::vector<int32_t> addresses;
    int32_t responseTimeoutMs = 0; // 0: the link library's choice
    // [HOST:]PORT of a Modbus TCP server of the line's own; empty: the
    // logger's one server (--serve, [serve] listen=), if any.
    QString serve;
    // How the line is named on standard error. Its meters are named by
    // MeterIdentity (core/MeterIdentity.h).
    QString label() const;
    // A Modbus TCP device or gateway (MBAP framing), which has no baud rate
    // of its own: not a serial line, nor RTU frames carried over TCP.
    bool isModbusTcp() const { return !tcpHost.isEmpty() && !rtuOverTcp; }
};

// The [line.NAME] sections of a config file, in the order of the file.
// Keys: port= or device= or tcp=HOST[:PORT] or rtu_over_tcp=HOST:PORT (one
// of them), baud=, parity=, addresses=, response_timeout_ms=, serve=.
// nullopt, with one line naming the file, the line, the section and the key
// in *error, for a section that cannot be used.
std::optional<std::vector<LineSpec>> loadLineSections(const ConfigFile& file, QString* error);
// host or host:port, the port 1..65535 (502 when not given).
std::optional<std::pair<QString, int32_t>> parseTcpTarget(const QString& text);

// The sections of the config file that core reads, as documented and checked:
// [link], [chart], [line.NAME] and [store].
const ConfigSectionDoc& linkSectionDoc();
const ConfigSectionDoc& chartSectionDoc();
const ConfigSectionDoc& lineSectionDoc();
const ConfigSectionDoc& storeSectionDoc();

// The config file's [store] section: how the sample databases are written.
struct StoreSettings {
    int32_t commitIntervalS = 1; // records committed together every this many seconds
};
// Fills s from the file's [store] section (leaving what it does not name);
// false, with one line naming the file, the line and the key, for a value
// that cannot be used.
bool loadStoreSettings(const ConfigFile& file, StoreSettings& s, QString* error);

class ProgramSettings {
public:
    // path: the config file (configFilePath() for the user's). statePath:
    // the remembered settings (the window's stateFilePath()); empty for a
    // reader that remembers nothing.
    explicit ProgramSettings(QString path, QString statePath = QString())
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
