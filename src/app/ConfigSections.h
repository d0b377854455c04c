// This file declares the sections of the config file that the programs know,
// the one list by which a file is checked at start and its keys are listed
// in --help and in tr8420p.conf(5).
#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "core/ConfigFile.h"

namespace tr {

// [link], [line.NAME], [mqtt], [chart], in the order the docs give them.
const std::vector<ConfigSectionDoc>& configSections();

// Reads the config file at path and checks every section and key against
// configSections(). A file that does not exist is an empty config unless it
// was given (--config). nullopt, with one line naming the file, the line,
// the section and the key in *error, when the file cannot be used.
std::optional<ConfigFile> readConfigFile(const QString& path, bool given, QString* error);

// The sections and their keys, one line each, for --help.
QString configKeysHelp();

} // namespace tr
