// This file implements the loading of Qt's own translations.
#include "ui/common/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tr {

// Loads the language's qtbase_ file, such as qtbase_zh_CN, and installs it. A failure of either
// step deletes the translator at once instead of leaving it a child of app until exit.
QTranslator* installQtTranslations(QCoreApplication& app, const QString& language)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

} // namespace tr
