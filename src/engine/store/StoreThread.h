// This file declares the store thread: the logger's store (SampleStore, with
// its own connection to the file) runs on a thread of its own, so that the
// GUI thread never waits on a lock, a commit or a checkpoint. Records are
// handed over from the GUI thread; commits and status changes come back to
// it as queued signals.
#pragma once

#include <atomic>

#include <QObject>
#include <QThread>

#include "store/SampleStore.h"
#include "store/StoreStatus.h"

namespace tr {

class StoreWorker;

class StoreThread : public QObject, public RecordSink {
    Q_OBJECT
public:
    // Starts the thread, which opens the file at path.
    explicit StoreThread(const QString& path, int busyTimeoutMs = StoreBusyTimeoutMs,
                         QObject* parent = nullptr);
    // Ends the thread once the attempt in progress has returned; records
    // still waiting are lost with the process, as they would be in a kill.
    ~StoreThread() override;

    // Hands a record to the store thread; it is stored after those before it.
    void submit(const PendingRecord& r) override;
    // Waits until the store thread has tried every record handed over, then
    // delivers its announcements at once (tools that drive ticks by hand).
    void settle() override;

    // The status as last heard from the store thread.
    const StoreStatus& status() const { return m_status; }
    // Records handed over that are not in the file yet: on their way to the
    // store thread or waiting there. Read from any thread; it never counts
    // fewer than there are.
    int unstored() const;

signals:
    // Records were committed; delivered on the GUI thread, after the commit.
    // Announced once something is connected to it.
    void committed(const tr::StoreCommit& commit);
    void statusChanged(const tr::StoreStatus& status);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    QThread m_thread;
    StoreWorker* m_worker = nullptr; // lives on m_thread
    StoreStatus m_status;
    std::atomic<int> m_inFlight{0}; // handed over, not yet taken by the store thread
    std::atomic<int> m_waiting{0};  // waiting in the store's memory after its last attempt
    // Someone listens to committed: until then a commit wakes no other thread.
    std::atomic<bool> m_commitsHeard{false};
};

} // namespace tr
