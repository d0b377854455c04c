// This file declares the store thread: the logger's store (SampleStore, with
// its own connection to the file) runs on a thread of its own, or on one that
// it shares with the stores of other meters (StorePool), so that the GUI
// thread never waits on a lock, a commit or a checkpoint. Records are handed
// over from the GUI thread; commits and status changes come back to it as
// queued signals.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>
#include <QThread>

#include "store/SampleStore.h"
#include "store/StoreStatus.h"

namespace tr {

class StoreWorker;

struct StoreOptions {
    QThread* host = nullptr; // a running thread shared with other stores; none: one of its own
    int commitIntervalS = 1; // records committed together every this many seconds
    int busyTimeoutMs = StoreBusyTimeoutMs;
};

class StoreThread : public QObject, public RecordSink {
    Q_OBJECT
public:
    // Starts the thread, which opens the file at path.
    explicit StoreThread(const QString& path, int busyTimeoutMs = StoreBusyTimeoutMs,
                         QObject* parent = nullptr);
    // The store on options.host when given (the host outlives it), else on a
    // thread of its own.
    StoreThread(const QString& path, const StoreOptions& options, QObject* parent = nullptr);
    // Ends the store once the attempt in progress has returned (and its own
    // thread, if it has one); records still waiting or held for the next
    // commit are lost with the process, as they would be in a kill.
    ~StoreThread() override;

    // Hands a record to the store thread; it is stored after those before it.
    void submit(const PendingRecord& r) override;
    // Waits until the store thread has tried every record handed over (those
    // held for a later commit included), then delivers its announcements at
    // once (a stop, and tools that drive ticks by hand).
    void settle() override;

    // The status as last heard from the store thread.
    const StoreStatus& status() const { return m_status; }
    // Records handed over that are not in the file yet: on their way to the
    // store thread, waiting there, or held for the next commit. Read from any
    // thread; it never counts fewer than there are.
    int unstored() const;
    int commitIntervalS() const { return m_commitIntervalS; }
    // Calls watcher on the store thread right after each commit, before the
    // commit is announced by committed(): a reader on another thread can be
    // woken from there without a hop through this object's thread. Replaces
    // the watcher before; it may run once more after this returns, so what
    // it reaches must stay valid on its own (a shared state, not a pointer).
    void watchCommits(std::function<void(const tr::StoreCommit&)> watcher);

signals:
    // Records were committed; delivered on the GUI thread, after the commit.
    // Announced once something is connected to it.
    void committed(const tr::StoreCommit& commit);
    void statusChanged(const tr::StoreStatus& status);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    std::unique_ptr<QThread> m_ownThread; // none when hosted
    QThread* m_host = nullptr;            // the thread the worker lives on
    StoreWorker* m_worker = nullptr;      // lives on m_host
    int m_commitIntervalS = 1;
    StoreStatus m_status;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_inFlight{0}; // handed over, not yet taken by the store thread
    std::atomic<int> m_waiting{0};  // waiting in the store's memory after its last attempt
    std::atomic<int> m_held{0};     // held in the store's memory for the next commit
    // Someone listens to committed: until then a commit wakes no other thread.
    std::atomic<bool> m_commitsHeard{false};
};

} // namespace tr
