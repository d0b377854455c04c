// This file declares the export's options by their names, as the command
// line (--from TIME) and the web API (?from=TIME) both give them, with one
// wording for what is wrong with a value.
#pragma once

#include <optional>

#include <QString>

#include "export/RecordExporter.h"

namespace tr {

// The options that take a value: from, to, format. The others (stored-values,
// all-columns, local-time) are switches.
bool isExportValueOption(const QString& name);
bool isExportSwitch(const QString& name);

// Sets the option name to value in options. On a value that does not parse,
// gives the one line that says why, in the form "<name>: '<value>' is ...";
// an unknown name gives "unknown option '<name>'". A switch is turned on.
std::optional<QString> setExportOption(ExportOptions& options, const QString& name,
                                       const QString& value = {});

} // namespace tr
