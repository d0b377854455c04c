// This file declares the outbox's read-ahead: the next batch of records is
// read from the sample database on a thread of its own while the pump sends
// the batch before it, so that sending does not stop while the file is read.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QString>

#include "export/Cell.h"
#include "export/RecordFields.h"
#include "publish/Outbox.h"
#include "publish/OutboxReader.h"

class QObject;
class QThread;

namespace tr {

// Its owner (the pump, on the pump's thread) calls request(), take() and
// stop(); the reading thread owns the reader, and with it the link column,
// whose prepare(), fill() and finish() run there. The two threads meet only
// in the fields under m_mutex.
class OutboxReadAhead {
public:
    // What one read gave.
    struct Batch {
        std::vector<OutboxRecord> records; // in time order; none when the read failed
        bool ok = true;                    // false: the read failed, error says why
        QString error;
        QString linkProblem; // why the link column failed, once; else empty
    };

    // ready() is called on the reading thread each time a batch is done; it
    // is to tell the owner (a queued call), who then calls take().
    // With host (a running thread it shares with other read-aheads, which
    // may be the owner's own: the reads then wait their turn in its loop) the
    // reads run there; without, on a thread of its own.
    OutboxReadAhead(const QString& dbPath, const FieldOptions& fields,
                    std::shared_ptr<ExtraColumn> link, std::function<void()> ready,
                    QThread* host = nullptr);
    // Stops as stop() does.
    ~OutboxReadAhead();
    OutboxReadAhead(const OutboxReadAhead&) = delete;
    OutboxReadAhead& operator=(const OutboxReadAhead&) = delete;

    // Has up to limit records after key (none: from the oldest) read, as
    // OutboxReader::readAfter() reads them. Not while busy().
    void request(const std::optional<OutboxKey>& after, int limit);
    // A request is out whose batch was not taken yet.
    bool busy() const { return m_busy; }
    // The requested batch once it is read; nullopt before that.
    std::optional<Batch> take();
    // Lets the read in hand finish, ends the thread and closes the reader; a
    // batch not taken goes with it. Idempotent.
    void stop();

private:
    struct Request {
        std::optional<OutboxKey> after;
        int limit = 0;
    };
    void run();
    // One request read, on the reading thread.
    void readOne(const Request& req);

    const std::function<void()> m_ready;
    bool m_busy = false; // the owner's: request() made, take() not yet given its batch

    std::mutex m_mutex;               // m_request, m_result, m_stopping
    std::condition_variable m_wake;   // the reading thread waits on it for a request or stop
    std::optional<Request> m_request; // set by the owner, taken by the reading thread
    std::optional<Batch> m_result;    // set by the reading thread, taken by the owner
    bool m_stopping = false;

    OutboxReader m_reader; // the reading thread's own once it started
    std::unique_ptr<QThread>
        m_thread;                // runs run(); started last by the constructor, ended by stop()
    QObject* m_onHost = nullptr; // on the shared host thread: the reads are posted to it
};

} // namespace tr
