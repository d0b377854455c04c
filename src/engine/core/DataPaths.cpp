// This file implements where the program keeps its files.
#include "core/DataPaths.h"

#include <QDir>
#include <QStandardPaths>

#ifndef TR8420P_SAMPLE_DB_PATH
#define TR8420P_SAMPLE_DB_PATH ""
#endif

namespace tr {

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/tr8420p");
}

QString defaultSampleDbPath()
{
    const QString fixed = QStringLiteral(TR8420P_SAMPLE_DB_PATH);
    return fixed.isEmpty() ? dataDir() + QStringLiteral("/Rdatabj.db") : fixed;
}

QString configFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tr8420p/tr8420p.conf");
}

QString stateFilePath()
{
    // Qt 6.4 has no standard location for state; the XDG rule is short.
    QString home = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(home))
        home = QDir::homePath() + QStringLiteral("/.local/state");
    return home + QStringLiteral("/tr8420p/state.conf");
}

} // namespace tr
