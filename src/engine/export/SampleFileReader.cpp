// This file implements the shared opening of a sample database for reading.
#include "export/SampleFileReader.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include "core/MeterState.h"

namespace tr {

namespace {

// Opens a sample database for reading and learns what its first three columns are called. The path
// is checked before SQLite sees it, so that a missing file or a folder gets a plain reason. A
// query that is prepared but never stepped then gives the column count and names without reading a
// row.
constexpr int BusyWaitMs = 2000; // longest wait while a writer recovers the WAL

} // namespace

QString quotedIdentifier(const char* name)
{
    QString s = QString::fromUtf8(name);
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

bool openSampleFileReadOnly(const QString& path, sqlite3** db, SampleColumns& columns, QString* why)
{
    why->clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        *why = QStringLiteral("no such file");
        return false;
    }
    if (info.isDir()) {
        *why = QStringLiteral("is a folder");
        return false;
    }
    // An absolute path is never taken for a URI.
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    if (sqlite3_open_v2(file.constData(), db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return false;
    sqlite3_busy_timeout(*db, BusyWaitMs);

    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(*db, "SELECT * FROM pv_data", -1, &probe, nullptr) != SQLITE_OK)
        return false;
    const int count = sqlite3_column_count(probe);
    // The names belong to the statement and end with it, so they are copied into the quoted
    // strings before the finalize.
    if (count >= FirstReadingColumn + StoredReadings) {
        columns.id = quotedIdentifier(sqlite3_column_name(probe, 0));
        columns.date = quotedIdentifier(sqlite3_column_name(probe, 1));
        columns.time = quotedIdentifier(sqlite3_column_name(probe, 2));
    }
    sqlite3_finalize(probe);
    // A quoted name holds at least its two quotes, so an empty id means too few columns, provided
    // the caller passed columns in empty.
    if (columns.id.isEmpty()) {
        *why = QStringLiteral("pv_data has %1 columns, not %2")
                   .arg(count)
                   .arg(FirstReadingColumn + StoredReadings);
        return false;
    }
    return true;
}

} // namespace tr
