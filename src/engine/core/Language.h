// This file declares the interface language: which one a run uses, and the
// loading of its translation. Chinese is the source language of every text;
// English comes from the translation embedded in the program.
#pragma once

#include <optional>

#include <QString>

class QCoreApplication;
class QTranslator;

namespace tr {

enum class Language { Chinese, English };

// "zh" or "en", as --language takes them; nullopt for anything else.
std::optional<Language> parseLanguage(const QString& text);

// The language for a locale name as the environment gives it ("zh_TW.UTF-8",
// "de_DE@euro", "C"): Chinese for Chinese locales, for C and POSIX and when
// there is none, so that the program looks as it always has by default;
// English for every other locale.
Language languageForLocale(const QString& localeName);

// The locale that decides the messages' language, by the POSIX order: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
QString messagesLocaleName();

// The run's language: chosen (--language) when given, else by the locale.
Language chooseLanguage(const std::optional<Language>& chosen);

// Installs the program's own translation for language on app; the
// translator belongs to app. nullptr for Chinese, which needs none, or when
// the embedded translation cannot be loaded.
QTranslator* installTranslation(QCoreApplication& app, Language language);

} // namespace tr
