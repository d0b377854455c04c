// This file declares a meter: one address on a line, with what the program
// knows of it (its state, written by the line's poller only), its logger,
// its store and the link_log of its file. Front ends read the state and
// listen to the meter's signals; nothing of a meter belongs to the process,
// so that any number of meters can run side by side.
#pragma once

#include <memory>
#include <set>

#include <QObject>
#include <QString>
#include <QTimer>

class QThread;

#include "core/Clock.h"
#include "core/MeterState.h"
#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"
#include "samplefile/Schema.h"
#include "store/StoreStatus.h"

namespace tr {

class Line;
class RecordSink;
class SampleLogger;
class StoreThread;

struct MeterOptions {
    QString sampleDbPath; // the meter's sample database file; empty: the default
    // The running thread the meter's store shares with others (StorePool);
    // none: a thread of its own.
    QThread* storeHost = nullptr;
    int commitIntervalS = 1; // records committed together every this many seconds
    // Who writes the sample file. A meter whose file a running logger keeps
    // has no store: its records go to the chart only, and its file is only
    // read.
    RecordKeeper keeper = RecordKeeper::Own;
};

class Meter : public QObject {
    Q_OBJECT
public:
    // The meter joins line; the line outlives it.
    Meter(Line& line, const Clock& clock, MeterOptions options);
    ~Meter() override;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    const MeterState& state() const { return m_state; }
    // The state as its one writer sees it: the line's poller writes the
    // meter's answers into it, and so may what stands in for the poller
    // (a test that plays the meter's answers). Everything else reads state().
    MeterState& writableState() { return m_state; }
    // How the exchanges with this meter's address went.
    const LinkMonitor& linkMonitor() const { return m_monitor; }
    Line& line() const { return m_line; }
    const MeterOptions& options() const { return m_options; }
    const QString& sampleDbPath() const { return m_options.sampleDbPath; }

    // Creates the store (which opens the logger's own database connection on
    // its store thread; none when another program keeps the file) and the
    // logger; the logger ticks as each clock
    // second begins from then on.
    void start();
    bool isLogging() const;
    // Stops the logger's timer, for tools that drive its ticks by hand: each
    // tick then returns once its record is stored and announced.
    void stopLoggerTimer();
    // For a clean end: no more records, and every record handed over tried
    // and announced before this returns.
    void finishStoring();
    // The program is ending: no more records are taken after the one of
    // this second (if it waited for an answer); those taken still go to the
    // file as it takes them.
    void stopTakingRecords();
    // Records taken that are not in the file yet (in flight to the store or
    // waiting there while the file cannot take them).
    int unstoredRecords() const;

    // The link settings the line was opened with, this meter's address
    // among them.
    void useLink(const LinkSettings& settings);
    // The meter took a new address (a register write): it is polled and
    // written at that address from now on.
    void followAddress(int32_t address);
    // Writes holding register reg (1..16) of this meter after the line's
    // exchange in progress; the result comes with writeFinished. Gives the
    // request's id.
    quint64 writeRegister(int reg, int32_t value);

    SampleLogger* logger() const { return m_logger.get(); }
    StoreThread* store() const { return m_store.get(); }
    // Whether records reach the file, how many wait in memory, and the
    // damaged file kept aside, as last heard from the store thread.
    StoreStatus storeStatus() const;
    // The logger that kept this meter's file has stopped (StoppedLogger), or
    // runs again (Logger): the store's status says so.
    void setRecordKeeper(RecordKeeper keeper);

signals:
    // A poll's answers were written into the state.
    void readingsChanged();
    // The meter answers at address from now on.
    void addressChanged(int32_t address);
    // The logger took a record; it reaches the file later, or waits in
    // memory while the file cannot be written.
    void sampleTaken(const tr::PendingRecord& record);
    // Records reached the file (after their commit); on the meter's thread.
    // A meter nobody listens to for them is not told of its commits.
    void recordsCommitted(const tr::StoreCommit& commit);
    // The store's status changed; on the meter's thread.
    void storeStatusChanged(const tr::StoreStatus& status);
    // A register write this meter asked for finished: its result and, when
    // it failed, its repeat's; error is what the last of them met.
    void writeFinished(quint64 id, int reg, int32_t value, tr::CallResult first,
                       tr::CallResult repeat, tr::LinkError error);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void forwardCommits();
    bool answersMakeRecords() const;
    void noteLinkState(LinkState s);
    void assertOwnThread() const;
    void armLogTimer();

    Line& m_line;
    const Clock& m_clock;
    MeterOptions m_options;
    MeterState m_state;
    LinkMonitor m_monitor;
    std::set<quint64> m_writes; // writes asked for and not finished
    std::unique_ptr<StoreThread> m_store;
    std::unique_ptr<RecordSink> m_noStore; // takes the records when another program keeps the file
    std::unique_ptr<SampleLogger> m_logger;
    std::unique_ptr<QTimer> m_logTimer;
    bool m_forwardingCommits = false; // the store's commits reach recordsCommitted
};

} // namespace tr
