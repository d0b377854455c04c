// This file declares the logger's store: the connection that writes the
// records, and the records that wait in memory, in order, while the file
// cannot take them (locked, full, unopenable). It runs on whichever thread
// calls it; the program runs it on a thread of its own (StoreThread).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <QString>

#include "samplefile/SampleWriter.h"
#include "store/StoreStatus.h"

namespace tr {

// Where the logger hands its records.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void submit(const PendingRecord& r) = 0;
    // Returns once every record handed over has been tried and its commit
    // announced; for tools that drive the logger's ticks by hand.
    virtual void settle() {}
};

class SampleStore : public RecordSink {
public:
    static constexpr int MaxWaiting = RingSlots;  // more would overwrite each other in the ring
    static constexpr int BatchRecords = 500;      // waiting records per transaction
    static constexpr int RetryMs = 1000;          // the next attempt after a fault
    static constexpr int CheckpointRecords = 200; // records between two checkpoints

    explicit SampleStore(QString path, int busyTimeoutMs = StoreBusyTimeoutMs);
    ~SampleStore() override;

    // Opens the file (first attempt; a failure is retried).
    void open();
    // Queues the record and stores it, with those waiting before it, when
    // the file works; while it fails, only queues it (retry() tries again).
    // Beyond MaxWaiting the oldest record goes, and its slot is skipped, so
    // that every slot ends up as if each record had been stored.
    void submit(const PendingRecord& r) override;
    // Opens the file if needed and stores the waiting records.
    void retry();
    // There is something to retry: the file is not open or records wait.
    bool wantsRetry() const;
    // How long to wait before retry(): none after a lock, whose wait was
    // spent in SQLite already, a second after any other fault.
    int retryDelayMs() const;
    void close();

    // Records are committed together once this many seconds of them are
    // held (default 1: each on its own, as it comes). Held records are in
    // memory only: a power failure loses at most this many seconds.
    void setCommitInterval(int seconds) { m_commitIntervalS = seconds < 1 ? 1 : seconds; }
    int commitIntervalS() const { return m_commitIntervalS; }
    // Records held for the next commit while the file works (0 when it
    // fails: its records wait and status().waiting counts them).
    int held() const;
    // Commits the records held now (the interval passed, or a stop).
    void commitHeld();

    const StoreStatus& status() const { return m_status; }
    int waiting() const { return int(m_queue.size()); }
    // The slot of the newest record, stored or waiting (0: none yet).
    int32_t position() const;
    int checkpoints() const { return m_checkpoints; }

    // Called after each commit of one or more records, on this thread.
    std::function<void(const StoreCommit&)> onCommitted;
    // Called whenever status() changes, on this thread.
    std::function<void(const StoreStatus&)> onStatusChanged;
    // Asked between two transactions of a long catch-up, to stop early.
    std::function<bool()> stopRequested;
    // Called before the store lets go of a file whose name leads elsewhere
    // now: every other connection of this thread to it closes first.
    std::function<void()> lettingGo;
    // Asked before each write: whether this program still holds the data
    // folder (false: another program does, and nothing is written), with a
    // note on what became of the lock. Unset: always held.
    std::function<bool(QString* note)> folderHeld;
    // Asks folderHeld again and publishes the answer; records that waited
    // for the folder go in once it is held.
    void checkFolder();

private:
    bool ensureOpen();
    bool holdsFolder();
    void dropRepeatedSecond();
    void flush();
    void noteFault(DbFault fault);
    void publish();

    QString m_path;
    int m_busyTimeoutMs;
    SampleWriter m_db;
    std::deque<PendingRecord> m_queue;
    int32_t m_skipped = 0; // slots of records dropped from the front of the queue
    int32_t m_known = 0;   // the position as last read from or written to the file
    DbFault m_fault = DbFault::None;
    QString m_movedAside;
    QString m_movedTo;
    bool m_replaced = false;
    bool m_folderHeld = true;
    QString m_folderNote;
    // The first record of the run is checked against the newest stored one:
    // a program restarted within the second of its predecessor's last
    // record must not store that second twice.
    bool m_firstChecked = false;
    StoreStatus m_status;
    int m_commitIntervalS = 1;
    int m_sinceCheckpoint = 0;
    int m_checkpoints = 0;
};

} // namespace tr
