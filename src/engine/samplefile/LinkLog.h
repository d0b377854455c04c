// This file declares the writing of the link log: the periods without good
// answers from the meter (link closed, no answer, bad answers, device gone),
// kept in the table link_log of the sample database beside the records, so
// that a flat line in the history is never taken for a measurement. The
// table is made when it is missing; pv_data and sl_void are never touched.
// LinkPeriods reads it.
#pragma once

#include <deque>

#include <QString>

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

} // namespace tr
