// This file implements the layout of the sample database.
#include "samplefile/Schema.h"

#include <cmath>

#include "samplefile/Sqlite.h"

namespace tr {

const char CreateLinkLog[] = "CREATE TABLE IF NOT EXISTS link_log ("
                             "start_date REAL NOT NULL, start_time REAL NOT NULL, "
                             "end_date REAL, end_time REAL, kind TEXT NOT NULL)";

const char CreateMeterLog[] = "CREATE TABLE IF NOT EXISTS meter_log ("
                              "date REAL NOT NULL, time REAL NOT NULL, input_type INTEGER, "
                              "decimal_point INTEGER, relay1 INTEGER, relay2 INTEGER)";

// No constraint holds this to one row. The order of the columns matters more than their names,
// since existing files are read and updated by position: the slot first, its copy second, the
// month third.
const char CreatePositionTable[] = "CREATE TABLE IF NOT EXISTS sl_void (position INTEGER, "
                                   "position_copy INTEGER, month INTEGER)";

StoredTime StoredTime::split(double instant)
{
    // Floor rather than truncation keeps the fraction from going negative: -0.25 splits into day
    // -1 and 0.75.
    const double date = std::floor(instant);
    return {date, instant - date};
}

StoredTime StoredTime::splitToSecond(double instant)
{
    const double date = std::floor(instant);
    // A day has 86400 seconds, so a fraction of 0.500003 is 43200.26 seconds, which rounds to
    // 43200 and is stored as 0.5.
    return {date, std::round((instant - date) * 86400) / 86400};
}

QString quoted(const QString& identifier)
{
    QString s = identifier;
    // A quote inside the name is doubled so that it can't end the identifier early: a"b becomes
    // "a""b".
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

QStringList newFileStatements()
{
    QString columns = QStringLiteral("w_id INTEGER, w_date REAL, w_time REAL");
    for (int k = 0; k < StoredReadings; ++k)
        columns += QStringLiteral(", v%1 REAL").arg(k);
    // The order counts: the index and the position row need their tables to exist first.
    return {
        QStringLiteral("CREATE TABLE pv_data (%1)").arg(columns),
        QStringLiteral("CREATE UNIQUE INDEX pv_data_w_id ON pv_data (w_id)"),
        QString::fromLatin1(CreatePositionTable),
        QStringLiteral("INSERT INTO sl_void VALUES (0, 0, 0)"),
    };
}

std::optional<QStringList> columnNamesOf(Connection& c, const QString& table)
{
    Statement q = c.prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    if (!q.isValid())
        return std::nullopt;
    q.bind(1, table);
    QStringList names;
    while (q.next())
        names << q.text(0);
    // A failed step also ends the loop, and without this check a partial list would pass for the
    // whole table.
    if (q.failed())
        return std::nullopt;
    return names;
}

std::optional<PvColumns> pvColumnsOf(Connection& c, int* count)
{
    if (count)
        *count = 0;
    // The statement's own column names: no step, no read of the rows.
    Statement probe = c.prepare(QStringLiteral("SELECT * FROM pv_data"));
    if (!probe.isValid())
        return std::nullopt;
    // Set before the size check, so a caller given nullopt can tell a table with too few columns
    // from a failed prepare, which leaves 0.
    if (count)
        *count = probe.columnCount();
    if (probe.columnCount() < PvDataColumns)
        return std::nullopt;
    PvColumns pv;
    // Columns beyond the 29th are left out, so a wider table is accepted.
    for (int i = 0; i < PvDataColumns; ++i)
        pv.all << quoted(probe.columnName(i));
    pv.id = pv.all[0];
    pv.date = pv.all[1];
    pv.time = pv.all[2];
    return pv;
}

std::optional<PositionNames> positionNamesOf(Connection& c)
{
    const auto names = columnNamesOf(c, QStringLiteral("sl_void"));
    // A missing table arrives here as an empty list and ends as nullopt, like a failed query.
    if (!names || names->size() < PositionColumns)
        return std::nullopt;
    PositionNames p;
    for (int i = 0; i < PositionColumns; ++i)
        p.names[size_t(i)] = quoted(names->at(i));
    return p;
}

bool hasTable(Connection& c, const char* table)
{
    Statement q =
        c.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    if (!q.isValid())
        return false;
    q.bind(1, QString::fromLatin1(table));
    return q.next();
}

} // namespace tr
