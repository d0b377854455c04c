// This file declares what the readers of a sample database share: opening
// it read-only, and the file's own names of its first three pv_data columns
// (an existing file's names may differ; columns are reached by position).
#pragma once

#include <QString>

struct sqlite3;

namespace tr {

constexpr int FirstReadingColumn = 3; // pv_data columns: w_id, w_date, w_time, readings

struct SampleColumns {
    QString id, date, time; // quoted identifiers, ready for a query
};

// A name as an SQL identifier in double quotes.
QString quotedIdentifier(const char* name);

// Opens path read-only with a wait for a writer's lock, and checks that
// pv_data has the record's columns. On failure gives false and why (empty
// when sqlite3_errmsg(*db) says it); *db may be open then, for the caller
// to close.
bool openSampleFileReadOnly(const QString& path, sqlite3** db, SampleColumns& columns,
                            QString* why);

} // namespace tr
