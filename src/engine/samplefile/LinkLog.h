// This file declares the writing of the link log: the periods without good
// answers from the meter (link closed, no answer, bad answers, device gone),
// kept in the table link_log of the sample database beside the records, so
// that a flat line in the history is never taken for a measurement. The
// table is made when it is missing; pv_data and sl_void are never touched.
// LinkPeriods reads it.
//
// The store writes both logs in record time with RecordLogWriter: a period
// starts at the first record whose readings were not fresh and ends at the
// last one, in the transaction that stores those records, so that no reader
// ever sees a record without its label. LinkLog writes periods at given
// instants (tools and tests that plant them).
#pragma once

#include <deque>

#include <QString>

#include "samplefile/Schema.h"
#include "samplefile/Sqlite.h"

class QThread;

namespace tr {

// For the thread that first writes with it (the store thread in the
// program), which asserts it; it opens the file only once the store made it.
class LinkLog {
public:
    explicit LinkLog(QString dbPath);
    ~LinkLog();
    LinkLog(const LinkLog&) = delete;
    LinkLog& operator=(const LinkLog&) = delete;

    // An outage of kind begins at t (ending one that is open), or (empty
    // kind) the open one ends at t. Kept in memory while the file fails and
    // written with the next attempt.
    void note(double t, const QString& kind, bool write = true);
    // At start: an outage left open by a run that ended without closing it
    // (a kill, a power cut) ends with that run's newest record.
    void closeLeftOpen();
    // Writes what waits; true when nothing waits any more.
    bool flush();
    // Drops the periods that ended before the oldest stored record.
    void trim();

    // Closes the connection, on the thread that used it.
    void close();
    // Closes it without folding the journal into the file or removing the
    // journal by name (the name leads to another file now); the next write
    // opens the file then at the name.
    void letGo();

private:
    bool ensureOpen();

    QString m_path;
    Connection m_conn;
    QThread* m_thread = nullptr; // the thread that opened the connection
    bool m_hasTable = false;
    struct Change {
        double t;
        QString kind;
    };
    std::deque<Change> m_pending;
};

// Writes link_log and meter_log through the store's connection, inside its
// write transaction. For the thread of that connection.
class RecordLogWriter {
public:
    explicit RecordLogWriter(Connection& c) : m_conn(c) {}

    // The connection was (re)opened: the next batch ends a period left open
    // with the newest stored record, as a run that ended without closing it
    // (a kill, a power cut, a fault) left it.
    void reopened();
    // In the caller's write transaction, before the batch's records; false
    // when the tables cannot be read or made.
    bool begin();
    // One record of the batch, in the order stored; false on failure.
    bool add(const PendingRecord& r);
    // The transaction committed: what the batch wrote is in the file.
    void committed() { m_state = m_work; }
    // Drops the periods that ended, and the rows of meter_log superseded,
    // before the oldest stored record; in the caller's transaction.
    bool trim();

private:
    struct Params {
        int32_t inputType = 0, decimals = 0, relay1 = 0, relay2 = 0;
        bool operator==(const Params&) const = default;
    };
    struct State {
        bool started = false;         // a left-open period was ended on this connection
        QString openKind;             // the kind of the period open in the file; empty: none
        double last = 0;              // the instant of the last record stored
        std::optional<Params> params; // the meter_log row in force
    };
    bool run(const QString& sql, std::initializer_list<QVariant> values);

    Connection& m_conn;
    bool m_tables = false;
    State m_state, m_work;
};

} // namespace tr
