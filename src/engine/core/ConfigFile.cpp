// This file implements the config file's reading and the check of its keys.
#include "core/ConfigFile.h"

#include <QFile>
#include <QFileInfo>

namespace tr {

namespace {

// A value's text: blanks around it dropped, then one pair of double quotes
// around it, as the INI form allows.
QString valueText(QStringView raw)
{
    QStringView v = raw.trimmed();
    // The size check keeps a lone quote from counting as both ends. Only the outer pair goes, and
    // nothing inside is unescaped.
    if (v.size() >= 2 && v.startsWith(u'"') && v.endsWith(u'"'))
        v = v.mid(1, v.size() - 2);
    return v.toString();
}

} // namespace

// Compares case-sensitively. The pointer leads into entries, so it holds only until that vector
// changes.
const ConfigEntry* ConfigSection::find(QStringView key) const
{
    for (const ConfigEntry& e : entries)
        if (e.key == key)
            return &e;
    return nullptr;
}

std::optional<ConfigFile> ConfigFile::read(const QString& path, bool mustExist, QString* error)
{
    QFile f(path);
    // exists() follows links, so a dangling link looks absent. The isSymLink test sends it on to
    // open(), which reports an error instead of letting it pass as an empty config.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        if (!mustExist) {
            // exists() stays false on this object, which tells an absent file from one that is
            // present but empty.
            ConfigFile empty;
            empty.m_path = path;
            return empty;
        }
        if (error)
            *error = QStringLiteral("the config file %1 does not exist").arg(path);
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("the config file %1 cannot be read: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    return parse(path, f.readAll(), error);
}

// Reads in one pass: each key joins the section opened last, and the first bad line ends the
// parse, so a caller never gets half a file.
std::optional<ConfigFile> ConfigFile::parse(const QString& path, const QByteArray& text,
                                            QString* error)
{
    ConfigFile file;
    file.m_path = path;
    file.m_exists = true;
    // Empty parts are kept, so index plus one is the line number. A carriage return before the
    // line break goes with the trimming below.
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    auto fail = [&](int line, const QString& why) {
        if (error)
            *error = QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(why);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = int(i) + 1;
        const QStringView line = QStringView(lines[i]).trimmed();
        // Comments count only at the start of a line: "a=b # c" has the value "b # c".
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return fail(
                    number,
                    QStringLiteral("%1: a section's name ends with ]").arg(line.toString()));
            ConfigSection s;
            s.name = line.mid(1, line.size() - 2).trimmed().toString();
            s.line = number;
            if (s.name.isEmpty())
                return fail(number, QStringLiteral("[]: a section needs a name"));
            // Looked up before the new section is stored, so a match is an earlier one and its
            // line can be named.
            if (const ConfigSection* first = file.section(s.name))
                return fail(number, QStringLiteral("[%1] is given again (first at line %2); "
                                                   "give each section once")
                                        .arg(s.name)
                                        .arg(first->line));
            file.m_sections.push_back(std::move(s));
            continue;
        }
        // The first equals sign splits the line, so a value may contain more of them: "a=b=c"
        // gives key "a" and value "b=c". Position 0 would mean an empty key and -1 no sign at all;
        // both are refused.
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return fail(
                number,
                QStringLiteral("\"%1\" is neither [section] nor key=value").arg(line.toString()));
        ConfigEntry e;
        e.key = line.left(equals).trimmed().toString();
        e.value = valueText(line.mid(equals + 1));
        e.line = number;
        if (file.m_sections.empty())
            return fail(number, QStringLiteral("%1: a key before the first [section]").arg(e.key));
        // This reference is taken afresh for each key, because adding a section may move the
        // vector's elements.
        ConfigSection& s = file.m_sections.back();
        if (const ConfigEntry* first = s.find(e.key))
            return fail(number, QStringLiteral("[%1] %2 is given again (first at line %3)")
                                    .arg(s.name, e.key)
                                    .arg(first->line));
        s.entries.push_back(std::move(e));
    }
    return file;
}

// The pointer leads into this object's own sections and must not outlive it. Names are compared
// case-sensitively.
const ConfigSection* ConfigFile::section(QStringView name) const
{
    for (const ConfigSection& s : m_sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

QString ConfigFile::where(const ConfigSection& section, const ConfigEntry* entry) const
{
    if (entry)
        return QStringLiteral("%1:%2: [%3] %4")
            .arg(m_path)
            .arg(entry->line)
            .arg(section.name, entry->key);
    return QStringLiteral("%1:%2: [%3]").arg(m_path).arg(section.line).arg(section.name);
}

bool ConfigSectionDoc::matches(QStringView sectionName) const
{
    const QLatin1StringView pattern(name);
    if (pattern.endsWith(QLatin1StringView(".NAME"))) {
        // Dropping the four letters of NAME leaves the dot: "line.NAME" gives "line.", which
        // matches "line.a" but not "line." alone, as something must follow the dot.
        const QLatin1StringView prefix = pattern.chopped(4); // "line."
        return sectionName.startsWith(prefix) && sectionName.size() > prefix.size();
    }
    return sectionName == pattern;
}

const ConfigKeyDoc* ConfigSectionDoc::key(QStringView keyName) const
{
    for (const ConfigKeyDoc& k : keys)
        if (keyName == QLatin1StringView(k.name))
            return &k;
    return nullptr;
}

QString ConfigSectionDoc::title() const
{
    return u'[' + QLatin1StringView(name) + u']';
}

// Stops at the first unknown section or key, in file order. Values are not looked at here; the
// rules in the key tables judge them.
QString checkConfigKeys(const ConfigFile& file, std::span<const ConfigSectionDoc> sections)
{
    for (const ConfigSection& s : file.sections()) {
        const ConfigSectionDoc* doc = nullptr;
        // The loop runs to its end, so if several tables match a name, the last one applies.
        for (const ConfigSectionDoc& d : sections)
            if (d.matches(s.name))
                doc = &d;
        if (!doc) {
            QStringList known;
            for (const ConfigSectionDoc& d : sections)
                known << d.title();
            return file.where(s) + QStringLiteral(": not a section of the config file (%1)")
                                       .arg(known.join(QStringLiteral(", ")));
        }
        for (const ConfigEntry& e : s.entries)
            if (!doc->key(e.key)) {
                QStringList known;
                for (const ConfigKeyDoc& k : doc->keys)
                    known << QLatin1StringView(k.name);
                return file.where(s, &e) + QStringLiteral(": not a key of %1 (%2)")
                                               .arg(doc->title(), known.join(QStringLiteral(", ")));
            }
    }
    return {};
}

std::optional<int> wholeNumberIn(const QString& text, int lo, int hi)
{
    const QString t = text.trimmed();
    // Digits only (and a leading minus): toInt alone would take "+7" and " 7".
    if (t.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i)
        if (!t[i].isDigit() && !(i == 0 && t[i] == u'-' && t.size() > 1))
            return std::nullopt;
    // toInt clears ok when the digits overflow an int, so "99999999999" is refused whatever the
    // range. With 1..255, "255" passes and "256" does not.
    bool ok = false;
    const int n = t.toInt(&ok, 10);
    if (!ok || n < lo || n > hi)
        return std::nullopt;
    return n;
}

std::optional<bool> trueOrFalse(const QString& text)
{
    // Any other text, the empty one included, gives nullopt, so a caller can tell a bad value from
    // false.
    const QString v = text.trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
        return false;
    return std::nullopt;
}

} // namespace tr
