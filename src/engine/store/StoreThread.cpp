// This file implements the store thread and the worker that lives on it.
#include "store/StoreThread.h"

#include "store/DataFolderLock.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTimer>

namespace tr {

// Owns the store on the store thread: everything it does runs there, and
// its connections are made there and assert that they are used there.
class StoreWorker : public QObject {
public:
    StoreWorker(const QString& path, int busyTimeoutMs, int commitIntervalS)
        : store(path, busyTimeoutMs), m_retry(this), m_folderCheck(this), m_commit(this)
    {
        store.setCommitInterval(commitIntervalS);
        // Held records go in at the latest when the interval has passed,
        // however few came meanwhile.
        m_commit.setSingleShot(true);
        QObject::connect(&m_commit, &QTimer::timeout, this, [this] {
            store.commitHeld();
            schedule();
        });
        store.folderHeld = [path](QString* note) {
            const DataFolderLock::Check c = DataFolderLock::verifyFor(path);
            *note = c.note;
            return c.held;
        };
        // Also between records, so that a lock lost while nothing is written
        // (and one another program let go of) is noticed within seconds;
        // while records come, each one's write checks it.
        QObject::connect(&m_folderCheck, &QTimer::timeout, this, [this] {
            store.checkFolder();
            if (store.status().ok)
                store.retry();
            schedule();
        });
        m_folderCheck.start(FolderCheckMs);
        m_retry.setSingleShot(true);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] {
            store.retry();
            schedule();
        });
    }

    void begin()
    {
        store.open();
        schedule();
    }
    void take(const PendingRecord& r)
    {
        store.submit(r);
        schedule();
        // A record written checked the folder: the timer's check is for the
        // quiet between records, so it starts again.
        if (m_folderCheck.isActive() && store.status().ok)
            m_folderCheck.start(FolderCheckMs);
    }
    void commitHeld()
    {
        store.commitHeld();
        schedule();
    }
    void finish()
    {
        m_folderCheck.stop();
        m_retry.stop();
        m_commit.stop();
        store.close();
    }

    SampleStore store;
    std::function<void(const StoreCommit&)> commitWatcher; // the store thread's; see watchCommits()
    std::atomic<int>* heldCount = nullptr;                 // told the records held after every step

private:
    // While the file fails or records wait, one more attempt after the delay
    // the last fault calls for; a timer already set keeps its time.
    void schedule()
    {
        if (!store.wantsRetry())
            m_retry.stop();
        else if (!m_retry.isActive())
            m_retry.start(store.retryDelayMs());
        if (heldCount)
            *heldCount = store.held();
        if (store.held() == 0)
            m_commit.stop();
        else if (!m_commit.isActive())
            m_commit.start(store.commitIntervalS() * 1000);
    }

    static constexpr int FolderCheckMs = 2000;
    QTimer m_retry;
    QTimer m_folderCheck;
    QTimer m_commit;
};

StoreThread::StoreThread(const QString& path, int busyTimeoutMs, QObject* parent)
    : StoreThread(path, StoreOptions{nullptr, 1, busyTimeoutMs}, parent)
{
}

StoreThread::StoreThread(const QString& path, const StoreOptions& options, QObject* parent)
    : QObject(parent), m_host(options.host), m_commitIntervalS(std::max(1, options.commitIntervalS))
{
    qRegisterMetaType<tr::StoreStatus>();
    qRegisterMetaType<tr::StoreCommit>();
    m_worker = new StoreWorker(path, options.busyTimeoutMs, m_commitIntervalS);
    // The worker's callbacks run on the store thread; each hops to this
    // object's thread as a queued call, so the order of commits and status
    // changes is kept.
    StoreWorker* worker = m_worker;
    m_worker->store.onCommitted = [this, worker](const StoreCommit& c) {
        if (worker->commitWatcher)
            worker->commitWatcher(c);
        if (!m_commitsHeard)
            return; // nobody to tell: the GUI thread sleeps on
        QMetaObject::invokeMethod(
            this, [this, c] { emit committed(c); }, Qt::QueuedConnection);
    };
    m_worker->store.onStatusChanged = [this](const StoreStatus& s) {
        m_waiting = s.waiting;
        QMetaObject::invokeMethod(
            this,
            [this, s] {
                m_status = s;
                emit statusChanged(s);
            },
            Qt::QueuedConnection);
    };
    m_worker->store.stopRequested = [this] { return m_stopping.load(); };
    m_worker->heldCount = &m_held;
    if (!m_host) {
        m_ownThread = std::make_unique<QThread>();
        m_ownThread->setObjectName(QStringLiteral("store"));
        m_ownThread->start();
        m_host = m_ownThread.get();
    }
    m_worker->moveToThread(m_host);
    StoreWorker* w = m_worker;
    QMetaObject::invokeMethod(w, [w] { w->begin(); });
}

StoreThread::~StoreThread()
{
    m_stopping = true;
    StoreWorker* w = m_worker;
    // The worker and its timers end on the thread they live on; a shared
    // thread goes on with the other stores.
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->finish();
            delete w;
        },
        Qt::BlockingQueuedConnection);
    m_worker = nullptr;
    if (m_ownThread) {
        m_ownThread->quit();
        m_ownThread->wait();
    }
}

void StoreThread::submit(const PendingRecord& r)
{
    StoreWorker* w = m_worker;
    ++m_inFlight;
    // The record counts as in flight until the store has tried it and
    // m_waiting says whether it waits, so that no reader misses it.
    QMetaObject::invokeMethod(w, [this, w, r] {
        w->take(r);
        m_held = w->store.held();
        --m_inFlight;
    });
}

void StoreThread::watchCommits(std::function<void(const StoreCommit&)> watcher)
{
    // Set on the store thread, where it is called: no lock on each commit.
    StoreWorker* w = m_worker;
    QMetaObject::invokeMethod(
        w, [w, watcher = std::move(watcher)]() mutable { w->commitWatcher = std::move(watcher); });
}

void StoreThread::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&StoreThread::committed))
        m_commitsHeard = true;
}

int StoreThread::unstored() const
{
    // In flight first: a record leaves it only after m_waiting counts it.
    const int inFlight = m_inFlight;
    return inFlight + m_waiting + m_held;
}

void StoreThread::settle()
{
    StoreWorker* w = m_worker;
    QMetaObject::invokeMethod(
        w,
        [this, w] {
            w->commitHeld();
            m_held = w->store.held();
        },
        Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace tr
