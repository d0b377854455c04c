// This file declares where the Modbus TCP server in front of the lines
// listens and whom it lets write: --serve [HOST:]PORT on the command line,
// else the config file's [serve] section (listen=, writes=); a [line.NAME]
// section's serve= puts that line behind a server of its own.
#pragma once

#include <optional>

#include <QCommandLineParser>
#include <QString>

#include "core/ConfigFile.h"
#include "web/WebSettings.h"

namespace tr {

struct ServeSettings {
    // Where the server of every line without its own serve= listens;
    // nullopt: none. On 127.0.0.1 unless a host is named.
    std::optional<WebListen> listen;
    // Writes from clients that are not on the loopback address are refused
    // unless this is set (writes=any).
    bool writesAny = false;
};

// The --serve option.
void addServeOptions(QCommandLineParser& parser);

// The config file's [serve] section, for the one table of sections.
const ConfigSectionDoc& serveSectionDoc();

// The [serve] section, then --serve over its listen=. false, with one line
// in *error, for a value that is not one.
bool loadServeSettings(const QCommandLineParser& parser, const ConfigFile& file,
                       ServeSettings& settings, QString* error);

} // namespace tr
