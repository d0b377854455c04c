// This file declares the one reading of link_log: the periods without good
// answers from the meter, and the one rule that labels a record with them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "samplefile/Sqlite.h"

struct sqlite3;

namespace tr {

class Connection;

// One period, as an instant (day count plus fraction of a day, as pv_data's
// w_date + w_time); an ongoing one has no end.
struct Outage {
    double start = 0;
    std::optional<double> end;
    QString kind; // closed, timeout, bad_answer, no_device
    bool covers(double t) const { return t >= start && (!end || t <= *end); }
};

class LinkPeriods {
public:
    // Reads the periods that overlap [from, to] (none: every period), oldest
    // first, through db inside the caller's read transaction when it has one.
    // A file without the table (made before outages were logged) has none.
    // False with errorText() when the read failed; the periods are then none.
    bool load(sqlite3* db, std::optional<double> from = {}, std::optional<double> to = {});
    bool load(Connection& c, std::optional<double> from = {}, std::optional<double> to = {});
    // A period known before it reaches the file (the outage seen live).
    void add(const Outage& o);
    // A record at t was taken with label kind (empty: fresh) and is not read
    // back yet: a run of records with the same kind makes one period, as
    // the store writes it into link_log.
    void noteRecord(double t, const QString& kind);
    void clear();

    // The rule: a record at t is labelled with the outage whose period
    // covers it; of several, the one that began latest (of equal starts, the
    // one logged last). An open period that began at or before openEndsAt is
    // taken to have ended then (it was read before its end was written).
    const Outage* at(double t, std::optional<double> openEndsAt = std::nullopt) const;
    bool covered(double t, std::optional<double> openEndsAt = std::nullopt) const
    {
        return at(t, openEndsAt) != nullptr;
    }

    const std::vector<Outage>& periods() const { return m_periods; }
    const QString& errorText() const { return m_error; }
    // load() keeps its statement prepared for the next load through the same
    // connection; this finalizes it (before that connection closes).
    void forgetStatements();

private:
    void index();

    Statement m_query; // prepared by load() on m_queryDb
    sqlite3* m_queryDb = nullptr;

    std::vector<Outage> m_periods; // by start, then as logged
    std::vector<double> m_reach;   // the latest end among periods 0..i (open: infinite)
    bool m_noted = false;          // the last period was made by noteRecord() and goes on
    QString m_error;
};

// One row of meter_log: from start on, until the next row, the meter's input
// type, decimal point and relays (nonzero = closed) as last read.
struct MeterParams {
    double start = 0;
    int32_t inputType = 0;
    int32_t decimals = 0;
    int32_t relay1 = 0, relay2 = 0;
};

// The one reading of meter_log: which parameters a record was taken with.
class MeterLog {
public:
    // Every row, oldest first, through db inside the caller's read
    // transaction (from: only the row in force at from and those after it);
    // a file without the table has none. False with errorText() when the
    // read failed. The statement stays prepared for the next load through
    // the same connection, until forgetStatements().
    bool load(sqlite3* db, std::optional<double> from = std::nullopt);
    // The row in force at t: the latest that starts at or before it.
    const MeterParams* at(double t) const;
    const QString& errorText() const { return m_error; }
    void forgetStatements();

private:
    Statement m_query;
    sqlite3* m_queryDb = nullptr;
    std::vector<MeterParams> m_rows;
    QString m_error;
};

} // namespace tr
