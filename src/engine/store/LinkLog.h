// This file declares the link log: the periods without good answers from the
// meter (link closed, no answer, bad answers, device gone), kept in the table
// link_log of the sample database beside the records, so that a flat line in
// the history is never taken for a measurement. The table is made when it is
// missing; pv_data and sl_void are never touched, and older readers ignore it.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QString>

namespace tr {

// One period, in day counts plus fractions of a day (as pv_data's w_date +
// w_time); an ongoing one has no end.
struct Outage {
    double start = 0;
    std::optional<double> end;
    QString kind; // closed, timeout, bad_answer, no_device
    bool covers(double t) const { return t >= start && (!end || t <= *end); }
};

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

    // The periods that overlap [from, to], oldest first (read-only use).
    std::vector<Outage> read(double from, double to);

private:
    bool ensureOpen(bool create);

    QString m_path;
    QString m_name;
    QSqlDatabase m_conn;
    bool m_hasTable = false;
    struct Change {
        double t;
        QString kind;
    };
    std::deque<Change> m_pending;
};

} // namespace tr
