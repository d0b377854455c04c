// This file implements the choice of the interface language.
#include "core/Language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace tr {

// The match is exact and case-sensitive, so "EN" or "zh_TW" gives nullopt rather than a default.
std::optional<Language> parseLanguage(const QString& text)
{
    if (text == QLatin1String("zh"))
        return Language::Chinese;
    if (text == QLatin1String("en"))
        return Language::English;
    return std::nullopt;
}

Language languageForLocale(const QString& localeName)
{
    // The language part ends at the territory, the codeset or the modifier.
    const QString name = localeName.section(u'.', 0, 0).section(u'@', 0, 0);
    // "zh_TW.UTF-8" arrives here as "zh_TW" and leaves as "zh"; lower-casing lets "C" and "POSIX"
    // match the names below. An empty locale name stays empty and counts as Chinese.
    const QString language = name.section(u'_', 0, 0).toLower();
    if (language.isEmpty() || language == QLatin1String("c") ||
        language == QLatin1String("posix") || language == QLatin1String("zh"))
        return Language::Chinese;
    return Language::English;
}

QString messagesLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        // A variable that is set but empty reads the same as an unset one, so the search moves on
        // to the next.
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

Language chooseLanguage(const std::optional<Language>& chosen)
{
    return chosen ? *chosen : languageForLocale(messagesLocaleName());
}

QTranslator* installTranslation(QCoreApplication& app, Language language)
{
    if (language == Language::Chinese)
        return nullptr;
    auto* translator = new QTranslator(&app);
    // Installing is tried only after a successful load; if either fails, the texts stay in the
    // Chinese of the source.
    if (!translator->load(QStringLiteral(":/i18n/tr8420p_en.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleting also takes it off app's list of children, so app does not delete it again.
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace tr
