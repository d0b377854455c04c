// This file declares where the web front end listens: --http [HOST:]PORT on
// the command line, else listen=HOST:PORT in the config file's [http]
// section; the loopback address unless a host is named.
#pragma once

#include <optional>

#include <QCommandLineParser>
#include <QHostAddress>
#include <QString>

#include "core/ConfigFile.h"

namespace tr {

struct WebListen {
    QHostAddress host = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: the system picks a free one
};

// "8080", "127.0.0.1:8080", "0.0.0.0:8080", "[::1]:8080", "localhost:8080";
// a host is an address or "localhost", never a name looked up in the DNS.
// nullopt for anything else.
std::optional<WebListen> parseWebListen(const QString& text);

// The --http option.
void addWebOptions(QCommandLineParser& parser);

// The config file's [http] section: its keys, for the one table of
// sections that checks the file and documents it.
const ConfigSectionDoc& httpSectionDoc();

// The listen address the command line or, without --http, the config file's
// [http] listen gives; nullopt when neither asks for the web front end.
// false, with one line in *error, when the value given is not one.
bool loadWebListen(const QCommandLineParser& parser, const ConfigFile& file,
                   std::optional<WebListen>& listen, QString* error);

} // namespace tr
