// This file implements the export's options by their names.
#include "export/ExportRequest.h"

namespace tr {

// Names match exactly, case included and without leading dashes. A name added here or to
// isExportSwitch also needs its branch in setExportOption, which otherwise answers "unknown
// option".
bool isExportValueOption(const QString& name)
{
    return name == QLatin1String("from") || name == QLatin1String("to") ||
           name == QLatin1String("format");
}

bool isExportSwitch(const QString& name)
{
    return name == QLatin1String("stored-values") || name == QLatin1String("all-columns") ||
           name == QLatin1String("local-time");
}

std::optional<QString> setExportOption(ExportOptions& options, const QString& name,
                                       const QString& value)
{
    if (name == QLatin1String("from") || name == QLatin1String("to")) {
        std::optional<RecordTime>& bound =
            name == QLatin1String("from") ? options.from : options.to;
        // Assigned before the check, so a value that fails to parse empties even a bound set
        // earlier. An empty bound means no limit on that side, so the caller must stop at the
        // message and not export with these options.
        bound = RecordTime::parse(value);
        if (!bound)
            return QStringLiteral("%1: '%2' is not a time like 2026-12-21T10:00:00, "
                                  "2026-12-21 10:00+01:00 or 2026-12-21")
                .arg(name, value);
        return std::nullopt;
    }
    if (name == QLatin1String("format")) {
        if (value == QLatin1String("csv"))
            options.format = ExportFormat::Csv;
        else if (value == QLatin1String("jsonl"))
            options.format = ExportFormat::JsonLines;
        else
            return QStringLiteral("format: '%1' is neither csv nor jsonl").arg(value);
        return std::nullopt;
    }
    // A switch ignores value: naming it turns it on, and nothing here turns it off again.
    if (name == QLatin1String("stored-values"))
        options.fields.storedValues = true;
    else if (name == QLatin1String("all-columns"))
        options.fields.allColumns = true;
    else if (name == QLatin1String("local-time"))
        options.localTime = true;
    else
        return QStringLiteral("unknown option '%1'").arg(name);
    // No message means the option was taken.
    return std::nullopt;
}

} // namespace tr
