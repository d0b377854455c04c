// This file implements the list of the config file's sections.
#include "app/ConfigSections.h"

#include <QStringList>

#include "core/ProgramSettings.h"
#include "publish/MqttSettings.h"
#include "serve/ServeSettings.h"
#include "web/WebSettings.h"

namespace tr {

// Joins the section descriptions that the modules supply into one list, built at the first call
// and shared afterwards. readConfigFile() checks a parsed file against it and configKeysHelp()
// prints it, so a section added here is both known to the check and shown in the help.
const std::vector<ConfigSectionDoc>& configSections()
{
    static const std::vector<ConfigSectionDoc> sections = {
        linkSectionDoc(),  lineSectionDoc(), mqttSectionDoc(),  chartSectionDoc(),
        storeSectionDoc(), httpSectionDoc(), serveSectionDoc(),
    };
    return sections;
}

std::optional<ConfigFile> readConfigFile(const QString& path, bool given, QString* error)
{
    std::optional<ConfigFile> file = ConfigFile::read(path, given, error);
    if (!file)
        return std::nullopt;
    const QString wrong = checkConfigKeys(*file, configSections());
    if (!wrong.isEmpty()) {
        if (error)
            *error = wrong;
        return std::nullopt;
    }
    return file;
}

QString configKeysHelp()
{
    QString text;
    for (const ConfigSectionDoc& s : configSections()) {
        QStringList keys;
        for (const ConfigKeyDoc& k : s.keys)
            keys << QLatin1StringView(k.name);
        // Two spaces, the title padded to 13 and one space make 16 columns, the indent of the
        // wrapped lines.
        QString line = QStringLiteral("  %1").arg(s.title(), -13) + u' ';
        // Wrapped at 79 columns, under the first key.
        int column = int(line.size());
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString word = keys[i] + (i + 1 < keys.size() ? QStringLiteral(", ") : QString());
            // The space after the comma is not counted, so a line may end exactly at column 79.
            if (column + word.trimmed().size() > 79) {
                line = line.trimmed() + u'\n' + QString(16, u' ');
                column = 16;
            }
            line += word;
            column += int(word.size());
        }
        // trimmed() drops the leading indent too, so it is put back here.
        text += line.trimmed().prepend(QStringLiteral("  ")) + u'\n';
    }
    return text;
}

} // namespace tr
