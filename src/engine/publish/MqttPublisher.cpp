// This file implements the MQTT publisher: a reading thread that takes the
// records from the database and hands them to libmosquitto, and the network
// thread that runs libmosquitto's loop and reconnects without end.
#include "publish/MqttPublisher.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <mosquitto.h>

#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include "publish/Outbox.h"
#include "publish/OutboxReader.h"

namespace tr {

namespace {

constexpr int SaveIntervalMs = 1000; // the side file is written at most this often
constexpr int RetryMs = 1000;        // a failed read or send is tried again after this
constexpr int LoopTimeoutMs = 1000;  // libmosquitto's select timeout
const char Online[] = "online";
const char Offline[] = "offline";

std::once_flag libraryInit;

QString plural(int64_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

class PublishWorker;

struct MqttPublisherImpl {
    using Event = MqttPublisher::Event;

    MqttPublisher* q = nullptr;
    QString dbPath;
    MqttSettings settings;
    std::shared_ptr<ExtraColumn> link;
    QByteArray host, recordTopic, statusTopic;

    mosquitto* mosq = nullptr;
    QThread workerThread;
    PublishWorker* worker = nullptr;
    std::thread network;
    bool running = false;

    std::mutex mutex; // stopping, and the connect calls against stop's disconnect
    std::condition_variable wakeNetwork;
    bool stopping = false;

    std::atomic<bool> connected{false};
    std::atomic<bool> wakePending{false};

    // The network thread's own: what this connection attempt met.
    bool attemptConnected = false;
    bool attemptReported = false;
    QString lastFailure; // the last failure reported, so a retry does not repeat it
    std::mutex logMutex;
    QString lastLogError; // libmosquitto's last error line (the TLS details)

    void post(Event e, const QString& text)
    {
        MqttPublisher* p = q;
        if (QThread::currentThread() == p->thread())
            emit p->message(e, text);
        else
            QMetaObject::invokeMethod(
                p, [p, e, text] { emit p->message(e, text); }, Qt::QueuedConnection);
    }

    // A failure of a connection or an attempt, once until something changes.
    void reportFailure(Event e, const QString& text)
    {
        attemptReported = true;
        if (text == lastFailure)
            return;
        lastFailure = text;
        post(e, text);
    }

    QString reason(int rc, int savedErrno)
    {
        QString r = rc == MOSQ_ERR_ERRNO && savedErrno
                        ? QString::fromLocal8Bit(std::strerror(savedErrno))
                        : QString::fromUtf8(mosquitto_strerror(rc));
        std::lock_guard lock(logMutex);
        if ((rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) && !lastLogError.isEmpty())
            r += QStringLiteral(" (") + lastLogError + u')';
        return r;
    }

    // An attempt that failed before the broker accepted it.
    void attemptFailed(int rc, int savedErrno)
    {
        const bool refused = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE ||
                             rc == MOSQ_ERR_AUTH || rc == MOSQ_ERR_CONN_REFUSED;
        const QString what = refused ? QStringLiteral("mqtt: %1 refused the connection: %2")
                                     : QStringLiteral("mqtt: cannot connect to %1: %2");
        reportFailure(refused ? Event::Refused : Event::Unreachable,
                      what.arg(settings.brokerText(), reason(rc, savedErrno)) +
                          QStringLiteral("; retrying"));
    }

    void runNetwork();
    bool configure();
    void onConnect(int rc);
    void onDisconnect(int rc, int savedErrno);
};

// Reads the records and sends them; lives on the publisher's reading thread.
class PublishWorker : public QObject {
public:
    explicit PublishWorker(MqttPublisherImpl& impl) : d(impl), m_reader(impl.dbPath)
    {
        m_reader.setLinkColumn(impl.link);
    }

    void begin()
    {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setInterval(SaveIntervalMs);
        QObject::connect(m_saveTimer, &QTimer::timeout, this, [this] { save(false); });
        m_saveTimer->start();
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        m_retryTimer->setInterval(RetryMs);
        QObject::connect(m_retryTimer, &QTimer::timeout, this, [this] {
            m_more = true;
            pump();
        });

        m_ackedPath = ackedFilePath(d.dbPath);
        const AckedState st = readAckedFile(m_ackedPath);
        switch (st.kind) {
        case AckedState::Kind::Missing:
            if (d.settings.backlog == MqttSettings::Backlog::All) {
                m_startKnown = true;
                m_dirty = true;
            }
            break;
        case AckedState::Kind::Everything: m_startKnown = true; break;
        case AckedState::Kind::After:
            m_acked = st.key;
            m_startKnown = true;
            break;
        case AckedState::Kind::Unreadable:
            m_startKnown = true;
            m_dirty = true;
            problem(QStringLiteral("mqtt: %1 is not a side file of this program; "
                                   "every record in the ring will be published")
                        .arg(m_ackedPath));
            break;
        }
        m_readTo = m_acked;
        knowStart();
        save(false);
    }

    void wake()
    {
        d.wakePending.store(false);
        m_more = true;
        pump();
    }

    void connected()
    {
        m_connected = true;
        m_more = true;
        if (knowStart()) {
            const auto n = m_reader.countAfter(m_acked);
            if (n && *n > 0) {
                m_catchingUp = true;
                d.post(MqttPublisher::Event::CatchingUp,
                       QStringLiteral("mqtt: catching up ") + plural(*n, "record", "records"));
            }
        }
        pump();
    }

    void disconnected() { m_connected = false; }

    void acknowledged(int mid)
    {
        if (const auto moved = m_window.acknowledged(mid)) {
            m_acked = moved;
            m_dirty = true;
        }
        pump();
    }

    void shutdown()
    {
        m_shutDown = true;
        save(false);
        m_reader.close();
        // Timers go on their own thread, before it ends.
        delete m_saveTimer;
        delete m_retryTimer;
        m_saveTimer = m_retryTimer = nullptr;
    }

private:
    // Where a first start begins: after the newest record of the file now.
    bool knowStart()
    {
        if (m_startKnown)
            return true;
        std::optional<OutboxKey> newest;
        if (!QFileInfo::exists(d.dbPath)) {
            newest.reset(); // nothing was stored before: every record is new
        } else if (!m_reader.newest(newest)) {
            problem(QStringLiteral("mqtt: ") + m_reader.errorText());
            retryLater();
            return false;
        }
        m_acked = m_readTo = newest;
        m_startKnown = true;
        m_dirty = true;
        save(false);
        return true;
    }

    void pump()
    {
        if (m_shutDown || !m_connected || !knowStart())
            return;
        while (m_window.size() < MqttPublisher::Window) {
            if (m_pending.empty()) {
                if (!m_more)
                    break;
                std::vector<OutboxRecord> batch;
                const bool ok = m_reader.readAfter(m_readTo, MqttPublisher::ReadBatch, batch);
                if (const QString p = m_reader.takeLinkProblem(); !p.isEmpty())
                    problem(QStringLiteral("mqtt: ") + p);
                if (!ok) {
                    problem(QStringLiteral("mqtt: ") + m_reader.errorText());
                    retryLater();
                    break;
                }
                m_lastProblem.clear();
                if (int(batch.size()) < MqttPublisher::ReadBatch)
                    m_more = false;
                if (batch.empty())
                    break;
                m_readTo = batch.back().key;
                for (OutboxRecord& r : batch)
                    m_pending.push_back(std::move(r));
            }
            const OutboxRecord& r = m_pending.front();
            int mid = 0;
            const int rc = mosquitto_publish(d.mosq, &mid, d.recordTopic.constData(),
                                             int(r.payload.size()), r.payload.data(), 1, false);
            // Without a connection libmosquitto still queues the message and
            // sends it after the reconnection, as it does with those in flight.
            if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
                problem(QStringLiteral("mqtt: cannot send record %1: %2")
                            .arg(r.key.slot)
                            .arg(QString::fromUtf8(mosquitto_strerror(rc))));
                retryLater();
                break;
            }
            m_window.sent(mid, r.key);
            m_pending.pop_front();
            if (rc == MOSQ_ERR_NO_CONN)
                break;
        }
        if (m_catchingUp && m_window.empty() && m_pending.empty() && !m_more) {
            m_catchingUp = false;
            d.post(MqttPublisher::Event::CaughtUp, QStringLiteral("mqtt: caught up"));
        }
    }

    void save(bool force)
    {
        if ((!m_dirty && !force) || !m_startKnown)
            return;
        QString error;
        if (!writeAckedFile(m_ackedPath, m_acked, &error)) {
            problem(QStringLiteral("mqtt: ") + error);
            return;
        }
        m_dirty = false;
    }

    void retryLater()
    {
        if (m_retryTimer)
            m_retryTimer->start();
    }

    void problem(const QString& text)
    {
        if (text == m_lastProblem)
            return;
        m_lastProblem = text;
        d.post(MqttPublisher::Event::Problem, text);
    }

    MqttPublisherImpl& d;
    OutboxReader m_reader;
    AckWindow m_window;
    std::deque<OutboxRecord> m_pending; // read, not yet sent
    std::optional<OutboxKey> m_acked;   // the last acknowledged record; none: before all
    std::optional<OutboxKey> m_readTo;  // the last record read from the file
    QString m_ackedPath;
    QString m_lastProblem;
    QTimer* m_saveTimer = nullptr;
    QTimer* m_retryTimer = nullptr;
    bool m_startKnown = false;
    bool m_more = true; // the file may hold records after m_readTo
    bool m_connected = false;
    bool m_catchingUp = false;
    bool m_dirty = false; // m_acked moved since the side file was written
    bool m_shutDown = false;
};

bool MqttPublisherImpl::configure()
{
    auto fail = [&](const QString& text) {
        post(Event::Problem, QStringLiteral("mqtt: ") + text);
        return false;
    };
    const QString bad = checkMqttSettings(settings);
    if (!bad.isEmpty())
        return fail(bad);
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    host = settings.host.toUtf8();
    recordTopic = settings.recordTopic().toUtf8();
    statusTopic = settings.statusTopic().toUtf8();
    const QByteArray clientId = settings.clientId.toUtf8();
    mosq = mosquitto_new(clientId.constData(), true, this);
    if (!mosq)
        return fail(QStringLiteral("cannot create the client: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, MqttPublisher::LibraryInflight);
    mosquitto_reconnect_delay_set(mosq, unsigned(settings.reconnectMinSeconds),
                                  unsigned(settings.reconnectMaxSeconds), true);
    if (mosquitto_will_set(mosq, statusTopic.constData(), int(sizeof Offline - 1), Offline, 1,
                           true) != MOSQ_ERR_SUCCESS)
        return fail(
            QStringLiteral("the status topic %1 is not valid").arg(QString::fromUtf8(statusTopic)));
    if (!settings.username.isEmpty()) {
        std::optional<QByteArray> password;
        if (!settings.passwordFile.isEmpty()) {
            QString error;
            password = readPasswordFile(settings.passwordFile, &error);
            if (!password)
                return fail(error);
        }
        const QByteArray user = settings.username.toUtf8();
        const int rc = mosquitto_username_pw_set(mosq, user.constData(),
                                                 password ? password->constData() : nullptr);
        if (password)
            password->fill('\0');
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the user name is not valid"));
    }
    if (settings.tls()) {
        const QFileInfo ca(settings.caFile);
        if (!ca.isFile() || !ca.isReadable())
            return fail(QStringLiteral("CA file %1 cannot be read").arg(settings.caFile));
        const QByteArray caFile = QFile::encodeName(ca.absoluteFilePath());
        if (mosquitto_tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_opts_set(mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_insecure_set(mosq, false) != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("CA file %1 cannot be used").arg(settings.caFile));
    }

    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* obj, int rc) {
        static_cast<MqttPublisherImpl*>(obj)->onConnect(rc);
    });
    mosquitto_disconnect_callback_set(mosq, [](mosquitto*, void* obj, int rc) {
        const int e = errno;
        static_cast<MqttPublisherImpl*>(obj)->onDisconnect(rc, e);
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto*, void* obj, int mid) {
        MqttPublisherImpl* d = static_cast<MqttPublisherImpl*>(obj);
        PublishWorker* w = d->worker;
        QMetaObject::invokeMethod(
            w, [w, mid] { w->acknowledged(mid); }, Qt::QueuedConnection);
    });
    mosquitto_log_callback_set(mosq, [](mosquitto*, void* obj, int level, const char* text) {
        if (!(level & MOSQ_LOG_ERR) || !text)
            return;
        MqttPublisherImpl* d = static_cast<MqttPublisherImpl*>(obj);
        std::lock_guard lock(d->logMutex);
        d->lastLogError = QString::fromUtf8(text);
    });
    return true;
}

void MqttPublisherImpl::onConnect(int rc)
{
    if (rc != 0) {
        reportFailure(Event::Refused, QStringLiteral("mqtt: %1 refused the connection: %2")
                                          .arg(settings.brokerText(),
                                               QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    attemptConnected = true;
    lastFailure.clear();
    connected.store(true);
    mosquitto_publish(mosq, nullptr, statusTopic.constData(), int(sizeof Online - 1), Online, 1,
                      true);
    post(Event::Connected, QStringLiteral("mqtt: connected to %1").arg(settings.brokerText()));
    PublishWorker* w = worker;
    QMetaObject::invokeMethod(
        w, [w] { w->connected(); }, Qt::QueuedConnection);
}

void MqttPublisherImpl::onDisconnect(int rc, int savedErrno)
{
    const bool was = connected.exchange(false);
    PublishWorker* w = worker;
    QMetaObject::invokeMethod(
        w, [w] { w->disconnected(); }, Qt::QueuedConnection);
    if (rc == 0 || attemptReported)
        return; // a clean stop, or a refusal already told
    if (was) {
        reportFailure(Event::ConnectionLost,
                      QStringLiteral("mqtt: connection to %1 lost: %2")
                          .arg(settings.brokerText(), reason(rc, savedErrno)));
        // libmosquitto reconnects by itself after a lost connection; what
        // those attempts meet is told on its own.
        attemptReported = false;
    } else {
        attemptFailed(rc, savedErrno);
    }
}

void MqttPublisherImpl::runNetwork()
{
    int delay = settings.reconnectMinSeconds;
    bool initialised = false;
    for (;;) {
        int rc = MOSQ_ERR_SUCCESS;
        int savedErrno = 0;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                break;
            attemptConnected = false;
            attemptReported = false;
            {
                std::lock_guard logLock(logMutex);
                lastLogError.clear();
            }
            // The host is looked up and the connection begun here, on this
            // thread; the first call also stores host, port and keepalive.
            rc = initialised
                     ? mosquitto_reconnect_async(mosq)
                     : mosquitto_connect_async(mosq, host.constData(), settings.effectivePort(),
                                               settings.keepalive);
            savedErrno = errno;
            if (rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_NOMEM)
                initialised = true;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // Reconnects by itself after a lost connection (with the waits of
            // mosquitto_reconnect_delay_set); returns when an attempt failed
            // in a way it does not retry (refused at once, TLS, a host name
            // not found) or on stop.
            rc = mosquitto_loop_forever(mosq, LoopTimeoutMs, 1);
            savedErrno = errno;
        }
        {
            std::unique_lock lock(mutex);
            if (stopping)
                break;
            if (attemptConnected)
                delay = settings.reconnectMinSeconds;
            if (!attemptReported)
                attemptFailed(rc, savedErrno);
            wakeNetwork.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping; });
            if (stopping)
                break;
        }
        delay = std::min(delay * 2, settings.reconnectMaxSeconds);
    }
}

MqttPublisher::MqttPublisher(const QString& dbPath, const MqttSettings& settings, QObject* parent)
    : QObject(parent), d(std::make_unique<MqttPublisherImpl>())
{
    d->q = this;
    d->dbPath = dbPath;
    d->settings = settings;
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

void MqttPublisher::setLinkColumn(std::shared_ptr<ExtraColumn> column)
{
    d->link = std::move(column);
}

QString MqttPublisher::ackedFilePath(const QString& dbPath)
{
    return tr::ackedFilePath(dbPath);
}

const MqttSettings& MqttPublisher::settings() const
{
    return d->settings;
}

bool MqttPublisher::isRunning() const
{
    return d->running;
}

bool MqttPublisher::isConnected() const
{
    return d->connected.load();
}

bool MqttPublisher::start()
{
    if (d->running)
        return true;
    if (!d->configure()) {
        if (d->mosq)
            mosquitto_destroy(d->mosq);
        d->mosq = nullptr;
        return false;
    }
    d->stopping = false;
    d->worker = new PublishWorker(*d);
    d->workerThread.setObjectName(QStringLiteral("mqtt-outbox"));
    d->worker->moveToThread(&d->workerThread);
    d->workerThread.start();
    PublishWorker* w = d->worker;
    QMetaObject::invokeMethod(
        w, [w] { w->begin(); }, Qt::QueuedConnection);
    d->network = std::thread([impl = d.get()] { impl->runNetwork(); });
    d->running = true;
    return true;
}

void MqttPublisher::stop()
{
    if (!d->running)
        return;
    d->running = false;
    // The reading thread first, so nothing new is handed to libmosquitto; the
    // side file is written there.
    PublishWorker* w = d->worker;
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->shutdown();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    d->workerThread.wait();
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        // QoS 0 goes out ahead of the disconnection even when QoS 1 messages
        // fill libmosquitto's in-flight quota; a clean disconnection drops the
        // will, so the status is said here.
        if (d->connected.load())
            mosquitto_publish(d->mosq, nullptr, d->statusTopic.constData(), int(sizeof Offline - 1),
                              Offline, 0, true);
        mosquitto_disconnect(d->mosq);
    }
    d->wakeNetwork.notify_all();
    d->network.join();
    mosquitto_destroy(d->mosq);
    d->mosq = nullptr;
    delete d->worker; // its thread has ended: events still posted to it go with it
    d->worker = nullptr;
    d->connected.store(false);
    emit message(Event::Stopped, QStringLiteral("mqtt: stopped"));
}

void MqttPublisher::recordsStored()
{
    if (!d->running || d->wakePending.exchange(true))
        return;
    PublishWorker* w = d->worker;
    QMetaObject::invokeMethod(
        w, [w] { w->wake(); }, Qt::QueuedConnection);
}

} // namespace tr
