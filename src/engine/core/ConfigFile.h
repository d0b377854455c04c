// This file declares the one reader of the config file: the INI text read
// into sections and keys with their line numbers, and the tables of keys by
// which every section is checked, read into its settings and documented
// (--help, tr8420p.conf(5), the sample config). Each section's table lives
// beside the settings it fills; the front ends list the sections they know.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QString>
#include <QStringList>

namespace tr {

// One "key=value" line.
struct ConfigEntry {
    QString key;   // as written, blanks around it dropped
    QString value; // blanks around it dropped, and one pair of double quotes around it
    int line = 0;  // from 1
};

// One [name] section and the keys under it, each key once.
struct ConfigSection {
    QString name; // as between the brackets, blanks around it dropped
    int line = 0;
    std::vector<ConfigEntry> entries; // in the order of the file

    const ConfigEntry* find(QStringView key) const;
};

class ConfigFile {
public:
    ConfigFile() = default;

    // Reads the file at path. A file that does not exist is an empty config
    // unless mustExist. nullopt, with one line naming the file (and the line)
    // in *error, for a file that cannot be read, a line that is no section,
    // key=value, comment (# or ; first) or blank, a key before the first
    // section, and a section or a key given twice (the INI form would merge
    // them silently).
    static std::optional<ConfigFile> read(const QString& path, bool mustExist, QString* error);
    // The same rule over text that claims to come from path.
    static std::optional<ConfigFile> parse(const QString& path, const QByteArray& text,
                                           QString* error);

    const QString& path() const { return m_path; }
    bool exists() const { return m_exists; }
    const std::vector<ConfigSection>& sections() const { return m_sections; }
    const ConfigSection* section(QStringView name) const;

    // "FILE:LINE: [section] key" (or "FILE:LINE: [section]"), where a message
    // about that key or section begins.
    QString where(const ConfigSection& section, const ConfigEntry* entry = nullptr) const;

private:
    QString m_path;
    bool m_exists = false;
    std::vector<ConfigSection> m_sections;
};

// What the documentation says of one key.
struct ConfigKeyDoc {
    const char* name;     // as written in the file
    const char* form;     // its value as the docs show it: "1..255", "none|odd|even"
    const char* fallback; // what applies when it is not given ("9600"); "" when nothing does
    const char* help;     // what it does, in a sentence or two
};

// One key of a section's table: its documentation and the rule that takes its
// value into the settings of type Settings.
template <typename Settings> struct ConfigKey {
    ConfigKeyDoc doc;
    // Takes value into settings; empty when it was taken, else why it was not
    // ("must be 1..255"), the setting then left unset or as it was.
    QString (*take)(const QString& value, Settings& settings);
};

// A section as the documentation and the check of unknown keys see it.
struct ConfigSectionDoc {
    // "link"; a name ending in ".NAME" ("line.NAME") stands for any name
    // after the dot.
    const char* name;
    const char* help; // what the section is for
    std::vector<ConfigKeyDoc> keys;
    // Why the key's rule refuses value (empty when it takes it), by the rule
    // of the section's table, on settings of its own.
    std::function<QString(QStringView key, const QString& value)> valueRule;

    bool matches(QStringView sectionName) const;
    const ConfigKeyDoc* key(QStringView keyName) const;
    // "[link]", "[line.NAME]".
    QString title() const;
};

template <typename Settings>
ConfigSectionDoc sectionDoc(const char* name, const char* help,
                            std::span<const ConfigKey<Settings>> keys)
{
    ConfigSectionDoc doc{name, help, {}, {}};
    for (const ConfigKey<Settings>& k : keys)
        doc.keys.push_back(k.doc);
    // The tables are arrays that live as long as the program.
    doc.valueRule = [keys](QStringView key, const QString& value) -> QString {
        for (const ConfigKey<Settings>& k : keys)
            if (key == QLatin1StringView(k.doc.name)) {
                Settings scratch{};
                return k.take(value, scratch);
            }
        return QStringLiteral("not a key of this section");
    };
    return doc;
}

// Every section and key of file against the tables of sections: empty when
// each section matches a table and each key is one of its table, else one
// line naming the file, the line, the section and the key, and what is known.
QString checkConfigKeys(const ConfigFile& file, std::span<const ConfigSectionDoc> sections);

// What readSection makes of a value that its rule refuses.
enum class BadValue {
    Refuse,  // the section cannot be used: the reading ends with an error
    Collect, // the key is listed in *rejected ("link/baud") and the reading goes on
};

// Takes each key of section into settings by its rule in keys. A key that
// keys lacks is refused in either mode. False, with one line in *error
// ("FILE:LINE: [section] key=value: why"), when the section cannot be used.
template <typename Settings>
bool readSection(const ConfigFile& file, const ConfigSection& section,
                 std::span<const ConfigKey<Settings>> keys, Settings& settings, QString* error,
                 BadValue bad = BadValue::Refuse, QStringList* rejected = nullptr)
{
    for (const ConfigEntry& e : section.entries) {
        const ConfigKey<Settings>* rule = nullptr;
        for (const ConfigKey<Settings>& k : keys)
            if (e.key == QLatin1String(k.doc.name))
                rule = &k;
        if (!rule) {
            if (error)
                *error = file.where(section, &e) +
                         QStringLiteral(": not a key of [%1]").arg(section.name);
            return false;
        }
        const QString why = rule->take(e.value, settings);
        if (why.isEmpty())
            continue;
        if (bad == BadValue::Collect && rejected) {
            *rejected << section.name + u'/' + e.key;
            continue;
        }
        if (error)
            *error = QStringLiteral("%1=%2: %3").arg(file.where(section, &e), e.value, why);
        return false;
    }
    return true;
}

// The one rule for whole numbers in the config file and on the command line:
// decimal digits (a sign for a negative lo), blanks around them ignored, in
// lo..hi. nullopt for anything else.
std::optional<int> wholeNumberIn(const QString& text, int lo, int hi);
// true|false, yes|no, 1|0, in any case.
std::optional<bool> trueOrFalse(const QString& text);

} // namespace tr
