// This file implements the export's link column.
#include "export/LinkColumn.h"

#include <sqlite3.h>

namespace tr {

bool LinkColumn::prepare(sqlite3* db)
{
    m_periods.clear();
    m_next = 0;
    sqlite3_stmt* st = nullptr;
    // A file without the table (made before outages were logged) has none.
    if (sqlite3_prepare_v2(db,
                           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'link_log'",
                           -1, &st, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    const bool hasTable = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (!hasTable)
        return true;
    if (sqlite3_prepare_v2(db,
                           "SELECT start_date + start_time, end_date + end_time, kind FROM "
                           "link_log ORDER BY start_date, start_time",
                           -1, &st, nullptr) != SQLITE_OK) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Period p;
        p.start = sqlite3_column_double(st, 0);
        if (sqlite3_column_type(st, 1) != SQLITE_NULL)
            p.end = sqlite3_column_double(st, 1);
        const unsigned char* kind = sqlite3_column_text(st, 2);
        p.kind = kind ? reinterpret_cast<const char*>(kind) : "outage";
        m_periods.push_back(std::move(p));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

bool LinkColumn::fill(const ExportedRecord& record, Cell& cell)
{
    const double t = record.date + record.time;
    cell.kind = Cell::Kind::Text;
    cell.text = "ok";
    // The latest period that began at or before the record decides. Records
    // come in time order, so the search goes on from where it stood.
    if (m_next > 0 && m_periods[m_next - 1].start > t)
        m_next = 0; // out of order after all: start again
    while (m_next < m_periods.size() && m_periods[m_next].start <= t)
        ++m_next;
    if (m_next > 0) {
        const Period& p = m_periods[m_next - 1];
        if (!p.end || t <= *p.end)
            cell.text = p.kind;
    }
    return true;
}

} // namespace tr
