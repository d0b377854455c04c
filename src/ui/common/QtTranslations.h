// This file declares the loading of Qt's own translations, so that the
// texts Qt supplies itself (the buttons of its message boxes and dialogs)
// are in the interface language.
#pragma once

#include <QString>

class QCoreApplication;
class QTranslator;

namespace tr {

// Qt's translation that goes with the Chinese interface.
inline QString interfaceLanguage()
{
    return QStringLiteral("zh_CN");
}

// Installs Qt's qtbase translations for language on app, from Qt's
// translations folder; the translator belongs to app. nullptr when the
// folder has none for the language: Qt's texts then stay English.
QTranslator* installQtTranslations(QCoreApplication& app,
                                   const QString& language = interfaceLanguage());

} // namespace tr
