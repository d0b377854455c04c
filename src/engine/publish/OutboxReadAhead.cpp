// This file implements the outbox's read-ahead: one request at a time, read
// on the reading thread, its batch handed back under the mutex.
#include "publish/OutboxReadAhead.h"

#include <utility>

#include <QThread>

namespace tr {

// Has one batch at a time read away from the caller and handed back through m_result. request()
// either passes the read to readOne() on the host's thread or leaves it in m_request for the loop
// in run(); both store the batch under m_mutex and then call m_ready(), after which take()
// collects it. m_busy is used without the lock and stays set until take() returns a batch or
// stop() drops the work.
OutboxReadAhead::OutboxReadAhead(const QString& dbPath, const FieldOptions& fields,
                                 std::shared_ptr<ExtraColumn> link, std::function<void()> ready,
                                 QThread* host)
    : m_ready(std::move(ready)), m_reader(dbPath)
{
    // The reader is set up before a thread can use it, so this needs no lock.
    m_reader.setLinkColumn(std::move(link));
    m_reader.setFieldOptions(fields);
    if (host) {
        m_onHost = new QObject;
        m_onHost->moveToThread(host);
        return;
    }
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("mqtt-read"));
    m_thread->start();
}

OutboxReadAhead::~OutboxReadAhead()
{
    stop();
}

void OutboxReadAhead::request(const std::optional<OutboxKey>& after, int limit)
{
    Q_ASSERT(!m_busy);
    m_busy = true;
    if (m_onHost) {
        const Request req{after, limit};
        // With the default connection type the read is queued when the host is another thread, but
        // runs inside this call when it is the caller's own. m_ready() may then be called before
        // request() returns.
        QMetaObject::invokeMethod(m_onHost, [this, req] { readOne(req); });
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_request = Request{after, limit};
    }
    m_wake.notify_one();
}

std::optional<OutboxReadAhead::Batch> OutboxReadAhead::take()
{
    std::optional<Batch> b;
    {
        std::lock_guard lock(m_mutex);
        std::swap(b, m_result);
    }
    if (b)
        m_busy = false;
    return b;
}

void OutboxReadAhead::stop()
{
    if (m_onHost) {
        // The read in hand (and any posted) ends first; the reader closes on
        // the thread it read on.
        QObject* onHost = m_onHost;
        m_onHost = nullptr;
        if (onHost->thread() == QThread::currentThread()) {
            // Reading on the owner's own thread: no read is in hand, and
            // the reads posted go with their receiver.
            m_reader.close();
            delete onHost;
            m_result.reset();
            m_busy = false;
            return;
        }
        // Posted calls run in order, so earlier reads finish before this close. The blocking wait
        // would deadlock on the host's own thread, hence the branch above.
        QMetaObject::invokeMethod(
            onHost,
            [this, onHost] {
                m_reader.close();
                delete onHost;
            },
            Qt::BlockingQueuedConnection);
        m_result.reset();
        m_busy = false;
        return;
    }
    if (!m_thread)
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so that run() cannot miss it between testing its condition and going
        // to sleep.
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread->wait();
    m_thread.reset();
    m_result.reset();
    m_request.reset();
    m_busy = false;
}

void OutboxReadAhead::readOne(const Request& req)
{
    Batch b;
    b.ok = m_reader.readAfter(req.after, req.limit, b.records);
    // readAfter() may leave records behind when it fails; they are dropped so that no partial
    // batch is handed out.
    if (!b.ok) {
        b.records.clear();
        b.error = m_reader.errorText();
    }
    b.linkProblem = m_reader.takeLinkProblem();
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(b);
    }
    m_ready();
}

void OutboxReadAhead::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The condition also covers a request made before the wait began, and a stop wins over a
        // waiting request.
        m_wake.wait(lock, [this] { return m_stopping || m_request; });
        if (m_stopping)
            break;
        const Request req = *m_request;
        m_request.reset();
        lock.unlock();

        Batch b;
        b.ok = m_reader.readAfter(req.after, req.limit, b.records);
        if (!b.ok) {
            b.records.clear();
            b.error = m_reader.errorText();
        }
        b.linkProblem = m_reader.takeLinkProblem();

        lock.lock();
        m_result = std::move(b);
        // m_ready() is called unlocked, because a callback that calls take() would otherwise lock
        // m_mutex twice.
        lock.unlock();
        m_ready();
        lock.lock();
    }
    lock.unlock();
    m_reader.close();
}

} // namespace tr
