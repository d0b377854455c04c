// This file implements the reading of link_log and its rule.
#include "samplefile/LinkPeriods.h"

#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include "samplefile/Sqlite.h"

namespace tr {

namespace {

// Stands in for the end of an open period, so that it compares later than every finite instant.
constexpr double Never = std::numeric_limits<double>::infinity();

} // namespace

bool LinkPeriods::load(Connection& c, std::optional<double> from, std::optional<double> to)
{
    return load(c.handle(), from, to);
}

namespace {

// Whether db has the table; false with error set when that cannot be read.
bool hasTable(sqlite3* db, const char* name, bool* has, QString* error)
{
    Statement q(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                   "name = ?1"));
    if (!q.isValid()) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    q.bind(1, QString::fromLatin1(name));
    *has = q.next();
    if (q.failed()) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// The statement of a reader, prepared on db once and kept for the next
// reads through the same connection (SQLite prepares it again by itself
// when the schema changes). False when it cannot be prepared: *tableMissing
// tells a file without the table (made before it existed) from a failure.
bool keepPrepared(Statement& stmt, sqlite3*& preparedOn, sqlite3* db, const char* table,
                  const QString& sql, bool* tableMissing, QString* error)
{
    *tableMissing = false;
    if (stmt.isValid() && preparedOn == db) {
        stmt.reset();
        return true;
    }
    stmt = Statement(db, sql);
    preparedOn = stmt.isValid() ? db : nullptr;
    if (stmt.isValid())
        return true;
    bool has = false;
    if (!hasTable(db, table, &has, error))
        return false;
    if (has) {
        stmt = Statement(db, sql); // for its error text
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    *tableMissing = true;
    return false;
}

} // namespace

bool LinkPeriods::load(sqlite3* db, std::optional<double> from, std::optional<double> to)
{
    clear();
    m_error.clear();
    bool missing = false;
    if (!keepPrepared(m_query, m_queryDb, db, "link_log",
                      QStringLiteral("SELECT start_date + start_time, end_date + end_time, kind "
                                     "FROM link_log WHERE (?1 IS NULL OR start_date + start_time "
                                     "<= ?1) AND (?2 IS NULL OR end_date IS NULL OR "
                                     "end_date + end_time >= ?2) "
                                     "ORDER BY start_date, start_time, rowid"),
                      &missing, &m_error))
        return missing;
    Statement& q = m_query;
    to ? q.bind(1, *to) : q.bindNull(1);
    from ? q.bind(2, *from) : q.bindNull(2);
    while (q.next()) {
        Outage o;
        o.start = q.real(0);
        if (!q.isNull(1))
            o.end = q.real(1);
        const char* kind = q.utf8(2);
        o.kind = kind ? QString::fromUtf8(kind) : QStringLiteral("outage");
        m_periods.push_back(std::move(o));
    }
    const bool failed = q.failed();
    q.reset(); // ends its read: the caller's snapshot is its own
    if (failed) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        clear();
        return false;
    }
    index();
    return true;
}

void LinkPeriods::forgetStatements()
{
    m_query = Statement();
    m_queryDb = nullptr;
}

void LinkPeriods::add(const Outage& o)
{
    // After every period of the same start: the one logged last wins.
    const auto at = std::upper_bound(m_periods.begin(), m_periods.end(), o.start,
                                     [](double s, const Outage& p) { return s < p.start; });
    m_periods.insert(at, o);
    index();
}

// Grows a period record by record: kind "a" at 10, 11 and 12 gives one period from 10 to 12. An
// empty kind at 13 clears m_noted, so "a" at 14 starts a new one. The flag also keeps a period
// that came from load() from being extended.
void LinkPeriods::noteRecord(double t, const QString& kind)
{
    if (kind.isEmpty()) {
        m_noted = false;
        return;
    }
    Outage* last = m_periods.empty() ? nullptr : &m_periods.back();
    if (m_noted && last && last->kind == kind && last->end && *last->end <= t) {
        last->end = t;
        index();
        return;
    }
    add({t, t, kind});
    m_noted = true;
}

void LinkPeriods::clear()
{
    m_noted = false;
    m_periods.clear();
    m_reach.clear();
}

// m_reach[i] is the latest end among periods 0 to i, so ends of 5, 20 and 8 give 5, 20 and 20. It
// must be rebuilt after any change to the periods or their ends, because at() relies on it to stop
// early.
void LinkPeriods::index()
{
    m_reach.resize(m_periods.size());
    double reach = -Never;
    for (size_t i = 0; i < m_periods.size(); ++i) {
        reach = std::max(reach, m_periods[i].end ? *m_periods[i].end : Never);
        m_reach[i] = reach;
    }
}

// With periods 1 to 5, 2 to 20 and 6 to 8, t = 10 skips the last and finds the second, while t =
// 30 stops at once because the reach is 20. The pointer leads into m_periods, so it holds only
// until the list changes.
const Outage* LinkPeriods::at(double t, std::optional<double> openEndsAt) const
{
    // The periods that began at or before t, latest first; none further back
    // reaches t once the latest end among them lies before it.
    auto it = std::upper_bound(m_periods.begin(), m_periods.end(), t,
                               [](double v, const Outage& p) { return v < p.start; });
    for (size_t i = size_t(it - m_periods.begin()); i-- > 0;) {
        if (m_reach[i] < t)
            return nullptr;
        const Outage& o = m_periods[i];
        // openEndsAt limits open periods alone, and is ignored when it lies before the period's
        // start; the period then has no end.
        const bool endsEarly = !o.end && openEndsAt && *openEndsAt >= o.start;
        const double end = endsEarly ? *openEndsAt : (o.end ? *o.end : Never);
        if (t <= end)
            return &o;
    }
    return nullptr;
}

bool MeterLog::load(sqlite3* db, std::optional<double> from)
{
    m_rows.clear();
    m_error.clear();
    bool missing = false;
    // From the row in force at from on: the rows before it rule no record
    // from then on.
    if (!keepPrepared(m_query, m_queryDb, db, "meter_log",
                      QStringLiteral("SELECT date + time, input_type, decimal_point, relay1, "
                                     "relay2 FROM meter_log WHERE ?1 IS NULL OR date + time >= "
                                     "coalesce((SELECT max(date + time) FROM meter_log WHERE "
                                     "date + time <= ?1), ?1) ORDER BY date, time, rowid"),
                      &missing, &m_error))
        return missing;
    Statement& q = m_query;
    from ? q.bind(1, *from) : q.bindNull(1);
    while (q.next())
        m_rows.push_back({q.real(0), int32_t(q.integer(1)), int32_t(q.integer(2)),
                          int32_t(q.integer(3)), int32_t(q.integer(4))});
    const bool failed = q.failed();
    q.reset();
    if (failed) {
        m_error = QString::fromUtf8(sqlite3_errmsg(db));
        m_rows.clear();
        return false;
    }
    return true;
}

void MeterLog::forgetStatements()
{
    m_query = Statement();
    m_queryDb = nullptr;
}

// A row holds from its start until the next one. With rows at 10, 10 and 20, t = 15 gives the
// second, t = 20 the third, and t = 5 null because nothing was logged yet.
const MeterParams* MeterLog::at(double t) const
{
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), t,
                               [](double v, const MeterParams& p) { return v < p.start; });
    return it == m_rows.begin() ? nullptr : &*(it - 1);
}

} // namespace tr
