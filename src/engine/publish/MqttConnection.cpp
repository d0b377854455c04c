// This file implements the publisher's connection to the broker over
// libmosquitto, whose loop runs on a network thread of the connection's own.
#include "publish/MqttConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <mosquitto.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace tr {

namespace {
// A connection lost this soon after it was made counts as taken over.
constexpr int QuickLossSeconds = 10;
} // namespace

namespace {

constexpr int LoopTimeoutMs = 1000; // libmosquitto's select timeout
// These are arrays, not pointers, so that sizeof minus one gives the length without the
// terminating zero: 6 for "online", 7 for "offline".
const char Online[] = "online";
const char Offline[] = "offline";
// Acknowledgements kept for ids whose send has not returned yet; beyond
// this, the oldest go (those of status messages, which nobody claims).
constexpr size_t MostUnclaimed = 1024;

// One flag for the process: the library's global set-up must run once, however many connections
// are configured and from whichever threads.
std::once_flag libraryInit;

} // namespace

MqttConnection::MqttConnection(const MqttSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{
}

// The network thread runs inside the client's loop, so it must have ended before the client is
// destroyed.
MqttConnection::~MqttConnection()
{
    stop();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

void MqttConnection::assertNetworkThread() const
{
    Q_ASSERT(m_network && QThread::currentThread() == m_network);
}

// Everything is set on the client before a network thread exists, because will, login and TLS have
// to be in place before the connection is made. Every error return once the asserts hold goes
// through fail.
QString MqttConnection::configure()
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(!m_mosq && !m_network);
    // Destroys a half-configured client and clears the pointer, so that the destructor does not
    // destroy it again and configure() can be called anew.
    auto fail = [this](const QString& text) {
        if (m_mosq)
            mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        return text;
    };
    const QString bad = checkMqttSettings(m_settings);
    if (!bad.isEmpty())
        return fail(bad);
    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    m_host = m_settings.host.toUtf8();
    m_recordTopic = m_settings.recordTopic().toUtf8();
    m_statusTopic = m_settings.statusTopic().toUtf8();
    m_channels.clear();
    // Channel 0 must be the first entry: the will, the single-channel overloads and acknowledged()
    // all rest on that index.
    m_channels.push_back(Channel{m_recordTopic, m_statusTopic, {}, 1, false});
    const QByteArray clientId = m_settings.clientId.toUtf8();
    // The true asks for a clean session, so the broker keeps nothing for this client id between
    // connections. The last argument comes back as obj in each callback.
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq)
        return fail(QStringLiteral("cannot create the client: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    // The loop runs on a thread libmosquitto did not create, so it has to be told that other
    // threads will call in at the same time.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_int_option(m_mosq, MOSQ_OPT_SEND_MAXIMUM, MqttPublisher::LibraryInflight);
    // The final true makes the library's waits grow exponentially from the minimum to the maximum
    // after a lost connection.
    mosquitto_reconnect_delay_set(m_mosq, unsigned(m_settings.reconnectMinSeconds),
                                  unsigned(m_settings.reconnectMaxSeconds), true);
    // The will is sent by the broker when the connection ends without a clean disconnect. It is
    // retained, so later subscribers see "offline" too.
    if (mosquitto_will_set(m_mosq, m_statusTopic.constData(), int(sizeof Offline - 1), Offline, 1,
                           true) != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("the status topic %1 is not valid")
                        .arg(QString::fromUtf8(m_statusTopic)));
    if (!m_settings.username.isEmpty()) {
        std::optional<QByteArray> password;
        if (!m_settings.passwordFile.isEmpty()) {
            QString error;
            password = readPasswordFile(m_settings.passwordFile, &error);
            if (!password)
                return fail(error);
        }
        const QByteArray user = m_settings.username.toUtf8();
        const int rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                                 password ? password->constData() : nullptr);
        // libmosquitto holds its own copy by now; the buffer is overwritten whether or not the
        // call succeeded, hence before rc is looked at.
        if (password)
            password->fill('\0');
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the user name is not valid"));
    }
    if (m_settings.tls()) {
        // Checked here first so that the message can name an unreadable file, which the library's
        // return code would not tell apart from other errors.
        const QFileInfo ca(m_settings.caFile);
        if (!ca.isFile() || !ca.isReadable())
            return fail(QStringLiteral("CA file %1 cannot be read").arg(m_settings.caFile));
        const QByteArray caFile = QFile::encodeName(ca.absoluteFilePath());
        // The broker's certificate is required and checked against this CA file, and the insecure
        // setting stays off, so its host name must match as well.
        if (mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_opts_set(m_mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS ||
            mosquitto_tls_insecure_set(m_mosq, false) != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("CA file %1 cannot be used").arg(m_settings.caFile));
    }

    mosquitto_connect_callback_set(m_mosq, [](mosquitto*, void* obj, int rc) {
        static_cast<MqttConnection*>(obj)->onConnect(rc);
    });
    mosquitto_disconnect_callback_set(m_mosq, [](mosquitto*, void* obj, int rc) {
        // errno is saved before anything else runs, as any later call may overwrite it.
        const int e = errno;
        static_cast<MqttConnection*>(obj)->onDisconnect(rc, e);
    });
    mosquitto_publish_callback_set(m_mosq, [](mosquitto*, void* obj, int mid) {
        static_cast<MqttConnection*>(obj)->onPublished(mid);
    });
    // The log is read for the TLS details of a failure only: with a log
    // callback libmosquitto formats a line for every packet, so there is
    // none without TLS.
    if (m_settings.tls())
        mosquitto_log_callback_set(m_mosq, [](mosquitto*, void* obj, int level, const char* text) {
            static_cast<MqttConnection*>(obj)->onLog(level, text);
        });
    return {};
}

// Numbers follow the order of the calls: the first channel added is 1. The network thread later
// walks the list without a lock, which holds only because the list no longer changes after
// start().
int MqttConnection::addChannel(const QString& recordTopic, const QString& statusTopic)
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(m_mosq && !m_network);
    m_channels.push_back(Channel{recordTopic.toUtf8(), statusTopic.toUtf8(), {}, 1, false});
    return int(m_channels.size()) - 1;
}

void MqttConnection::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(m_mosq && !m_network);
    m_stopping = false;
    // m_network is set before the thread starts, so assertNetworkThread() already finds it when
    // runNetwork() begins.
    m_network = QThread::create([this] { runNetwork(); });
    m_network->setObjectName(QStringLiteral("mqtt-network"));
    m_network->start();
}

// Does nothing when no thread runs, so the destructor may call it after an earlier stop().
void MqttConnection::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_network)
        return;
    {
        // runNetwork() begins its connections under the same mutex, so a disconnect cannot fall
        // between its check of m_stopping and its connect call, where it would be undone by the
        // new connection.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // QoS 0 goes out ahead of the disconnection even when QoS 1 messages
        // fill libmosquitto's in-flight quota; a clean disconnection drops the
        // will, so the status is said here.
        if (m_connected.load()) {
            for (size_t c = 1; c < m_channels.size(); ++c)
                mosquitto_publish(m_mosq, nullptr, m_channels[c].statusTopic.constData(),
                                  int(sizeof Offline - 1), Offline, 0, true);
            mosquitto_publish(m_mosq, nullptr, m_statusTopic.constData(), int(sizeof Offline - 1),
                              Offline, 0, true);
        }
        // This makes mosquitto_loop_forever return; onDisconnect() then sees rc 0 and reports no
        // failure.
        mosquitto_disconnect(m_mosq);
    }
    m_wakeNetwork.notify_all();
    // Waited for outside the lock: the network thread takes m_mutex to see m_stopping, and would
    // never end if it were held here.
    m_network->wait();
    delete m_network;
    m_network = nullptr;
    m_connected.store(false);
}

MqttConnection::SendResult MqttConnection::sendRecord(int channel, const std::string& payload,
                                                      int& mid, QString& error)
{
    // Without a connection a QoS 1 message is still queued and given an id, so MOSQ_ERR_NO_CONN
    // counts as taken here and its acknowledgement is expected.
    const int rc =
        mosquitto_publish(m_mosq, &mid, m_channels[size_t(channel)].recordTopic.constData(),
                          int(payload.size()), payload.data(), 1, false);
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
        bool told = false;
        {
            // The id is known only once the publish call returns, and by then the network thread
            // may have met its acknowledgement; claim() settles both orders.
            std::lock_guard lock(m_ackMutex);
            told = claim(channel, mid);
        }
        // Told after the mutex is released, since a directly connected receiver may call
        // takeAcknowledged(), which locks it again.
        if (told)
            tell(channel);
    }
    if (rc == MOSQ_ERR_SUCCESS)
        return SendResult::Sent;
    if (rc == MOSQ_ERR_NO_CONN)
        return SendResult::Queued;
    error = QString::fromUtf8(mosquitto_strerror(rc));
    return SendResult::Failed;
}

MqttConnection::SendResult MqttConnection::sendRetained(int channel, const QByteArray& topic,
                                                        const QByteArray& payload, QString& error)
{
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), 1, true);
    // The same claim as in sendRecord(): the id of a retained message turns up among the channel's
    // acknowledged ids, and the receiver has to expect it there.
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
        bool told = false;
        {
            std::lock_guard lock(m_ackMutex);
            told = claim(channel, mid);
        }
        if (told)
            tell(channel);
    }
    if (rc == MOSQ_ERR_SUCCESS)
        return SendResult::Sent;
    if (rc == MOSQ_ERR_NO_CONN)
        return SendResult::Queued;
    error = QString::fromUtf8(mosquitto_strerror(rc));
    return SendResult::Failed;
}

void MqttConnection::reportFailure(Event e, const QString& text)
{
    assertNetworkThread();
    // Set even when the text is a repeat and stays unsaid, so that onDisconnect() and runNetwork()
    // do not report the same attempt a second time.
    m_attemptReported = true;
    if (text == m_lastFailure)
        return;
    m_lastFailure = text;
    emit event(e, text);
}

QString MqttConnection::failureText(int rc, int savedErrno)
{
    if (rc != MOSQ_ERR_ERRNO)
        return QString::fromUtf8(mosquitto_strerror(rc));
    // libmosquitto's own text for MOSQ_ERR_ERRNO is strerror(errno) of the
    // moment it is asked, which is not the failed call's.
    if (savedErrno == 0)
        return QStringLiteral("the connection was not made and the system gave no error "
                              "(no answer from the broker's address?)");
    return QString::fromLocal8Bit(std::strerror(savedErrno));
}

QString MqttConnection::reason(int rc, int savedErrno)
{
    QString r = failureText(rc, savedErrno);
    // The log callback may write m_lastLogError from another thread. Its text is added for TLS
    // errors only, where the return code alone says little.
    std::lock_guard lock(m_logMutex);
    if ((rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) && !m_lastLogError.isEmpty())
        r += QStringLiteral(" (") + m_lastLogError + u')';
    return r;
}

void MqttConnection::attemptFailed(int rc, int savedErrno)
{
    // These codes mean that the other side was reached but the session was not agreed; everything
    // else counts as unreachable.
    const bool refused = rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE ||
                         rc == MOSQ_ERR_AUTH || rc == MOSQ_ERR_CONN_REFUSED;
    const QString what = refused ? QStringLiteral("mqtt: %1 refused the connection: %2")
                                 : QStringLiteral("mqtt: cannot connect to %1: %2");
    reportFailure(refused ? Event::Refused : Event::Unreachable,
                  what.arg(m_settings.brokerText(), reason(rc, savedErrno)) +
                      QStringLiteral("; retrying"));
}

void MqttConnection::onConnect(int rc)
{
    assertNetworkThread();
    // The broker answered but declined. The disconnection that follows finds m_attemptReported set
    // and adds no second message.
    if (rc != 0) {
        reportFailure(Event::Refused, QStringLiteral("mqtt: %1 refused the connection: %2")
                                          .arg(m_settings.brokerText(),
                                               QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    m_attemptConnected = true;
    // Forgotten on success, so that the same failure after this connection is told again.
    m_lastFailure.clear();
    m_connectedAt = std::chrono::steady_clock::now();
    m_connected.store(true);
    // Replaces the retained "offline" of a will or an earlier stop on every connection. No id is
    // asked for, so with several channels these acknowledgements end among the unclaimed.
    for (size_t c = 1; c < m_channels.size(); ++c)
        mosquitto_publish(m_mosq, nullptr, m_channels[c].statusTopic.constData(),
                          int(sizeof Online - 1), Online, 1, true);
    mosquitto_publish(m_mosq, nullptr, m_statusTopic.constData(), int(sizeof Online - 1), Online, 1,
                      true);
    emit event(Event::Connected,
               QStringLiteral("mqtt: connected to %1").arg(m_settings.brokerText()));
    emit connected();
}

void MqttConnection::onDisconnect(int rc, int savedErrno)
{
    assertNetworkThread();
    // The old value tells a connection that was lost from an attempt that was never accepted; the
    // two are reported differently.
    const bool was = m_connected.exchange(false);
    emit lost();
    if (rc == 0 || m_attemptReported)
        return; // a clean stop, or a refusal already told
    if (was) {
        const bool quick = std::chrono::steady_clock::now() - m_connectedAt <
                           std::chrono::seconds(QuickLossSeconds);
        // Losses after 3 and then 4 seconds give 1 and 2, and the second one adds the hint about
        // the client id; a loss after a minute sets the count back to 0.
        m_quickLosses = quick ? m_quickLosses + 1 : 0;
        QString why = reason(rc, savedErrno);
        QString text =
            QStringLiteral("mqtt: connection to %1 lost: %2").arg(m_settings.brokerText(), why);
        if (m_quickLosses >= 2) {
            if (text.endsWith(u'.'))
                text.chop(1);
            text += QStringLiteral("; lost again within seconds of connecting, as when another "
                                   "client connects with the same client id \"%1\" (the broker "
                                   "closes the older connection): give each program its own "
                                   "client_id")
                        .arg(m_settings.clientId);
        }
        reportFailure(Event::ConnectionLost, text);
        // libmosquitto reconnects by itself after a lost connection; what
        // those attempts meet is told on its own.
        m_attemptReported = false;
    } else {
        attemptFailed(rc, savedErrno);
    }
}

// Tells once per batch. With ackWake 10 the tenth id returns true, the eleventh false, and so on
// until takeAcknowledged() clears ackTold.
bool MqttConnection::deliverAck(int channel, int mid)
{
    Channel& c = m_channels[size_t(channel)];
    c.acks.push_back(mid);
    const bool tellNow = !c.ackTold && c.acks.size() >= c.ackWake;
    c.ackTold = c.ackTold || tellNow;
    return tellNow;
}

bool MqttConnection::claim(int channel, int mid)
{
    // One channel takes every acknowledgement as it comes.
    if (m_channels.size() == 1)
        return false;
    // If the network thread met id 7 before the send of 7 returned, 7 waits here and is delivered
    // now; otherwise the channel is noted for onPublished() to find.
    const auto early = std::find(m_unclaimed.begin(), m_unclaimed.end(), mid);
    if (early == m_unclaimed.end()) {
        m_sentOn[mid] = channel;
        return false;
    }
    m_unclaimed.erase(early);
    return deliverAck(channel, mid);
}

void MqttConnection::tell(int channel)
{
    // Channel 0 emits both signals, so a receiver connected to both is called twice for it.
    if (channel == 0)
        emit acknowledged();
    emit channelAcknowledged(channel);
}

void MqttConnection::onPublished(int mid)
{
    assertNetworkThread();
    int channel = 0;
    bool tellNow = false;
    {
        std::lock_guard lock(m_ackMutex);
        // With a single channel no ids are tracked, and every acknowledgement, those of status
        // messages included, goes to channel 0.
        if (m_channels.size() > 1) {
            const auto sent = m_sentOn.find(mid);
            if (sent == m_sentOn.end()) {
                // Before its send returned, or a status message.
                m_unclaimed.push_back(mid);
                // Status ids are never claimed, so without this bound the list would grow with
                // each reconnection.
                if (m_unclaimed.size() > MostUnclaimed)
                    m_unclaimed.pop_front();
                return;
            }
            channel = sent->second;
            m_sentOn.erase(sent);
        }
        tellNow = deliverAck(channel, mid);
    }
    if (tellNow)
        tell(channel);
}

void MqttConnection::takeAcknowledged(int channel, std::vector<int>& mids)
{
    mids.clear();
    std::lock_guard lock(m_ackMutex);
    Channel& c = m_channels[size_t(channel)];
    // The swap hands the caller's emptied vector to the channel, so both buffers keep their
    // capacity and the lock is held only briefly.
    std::swap(mids, c.acks);
    c.ackTold = false;
}

void MqttConnection::wakeAfter(int channel, int n)
{
    bool tellNow = false;
    {
        std::lock_guard lock(m_ackMutex);
        Channel& c = m_channels[size_t(channel)];
        // With 5 ids waiting and not yet told, n = 3 tells at once, while n = 8 waits for three
        // more. Zero or less counts as 1.
        c.ackWake = size_t(std::max(n, 1));
        tellNow = !c.ackTold && !c.acks.empty() && c.acks.size() >= c.ackWake;
        c.ackTold = c.ackTold || tellNow;
    }
    if (tellNow)
        tell(channel);
}

void MqttConnection::onLog(int level, const char* text)
{
    // level is a bit mask; only error lines are kept, each replacing the one before.
    if (!(level & MOSQ_LOG_ERR) || !text)
        return;
    std::lock_guard lock(m_logMutex);
    m_lastLogError = QString::fromUtf8(text);
}

// Two layers retry: inside mosquitto_loop_forever the library reconnects by itself, and this loop
// starts over, with its own growing wait, when that call gives up or the connect call fails at
// once.
void MqttConnection::runNetwork()
{
    assertNetworkThread();
    int delay = m_settings.reconnectMinSeconds;
    bool initialised = false;
    for (;;) {
        int rc = MOSQ_ERR_SUCCESS;
        int savedErrno = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            m_attemptConnected = false;
            m_attemptReported = false;
            {
                // Taken inside m_mutex, the same order as when attemptFailed() reaches reason()
                // below; the reverse order elsewhere could deadlock.
                std::lock_guard logLock(m_logMutex);
                m_lastLogError.clear();
            }
            // The host is looked up and the connection begun here, on this
            // thread; the first call also stores host, port and keepalive.
            rc = initialised
                     ? mosquitto_reconnect_async(m_mosq)
                     : mosquitto_connect_async(m_mosq, m_host.constData(),
                                               m_settings.effectivePort(), m_settings.keepalive);
            savedErrno = errno;
            // After these two errors the library may not have stored host and port, which
            // mosquitto_reconnect_async needs, so the next round makes the full connect call
            // again.
            if (rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_NOMEM)
                initialised = true;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            // Reconnects by itself after a lost connection (with the waits of
            // mosquitto_reconnect_delay_set); returns when an attempt failed
            // in a way it does not retry (refused at once, TLS, a host name
            // not found) or on stop.
            rc = mosquitto_loop_forever(m_mosq, LoopTimeoutMs, 1);
            savedErrno = errno;
        }
        {
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                break;
            // An attempt that got through starts the waits afresh, so one later failure does not
            // inherit a long delay.
            if (m_attemptConnected)
                delay = m_settings.reconnectMinSeconds;
            // Failures already told by onConnect() or onDisconnect() are skipped; this catches
            // those that reached no callback.
            if (!m_attemptReported)
                attemptFailed(rc, savedErrno);
            // The wait releases m_mutex, so stop() can set m_stopping and wake it at once instead
            // of sitting out the delay.
            m_wakeNetwork.wait_for(lock, std::chrono::seconds(delay),
                                   [this] { return m_stopping; });
            if (m_stopping)
                break;
        }
        // With a minimum of 1 and a maximum of 30 seconds the waits are 1, 2, 4, 8, 16, 30 and
        // then stay at 30.
        delay = std::min(delay * 2, m_settings.reconnectMaxSeconds);
    }
}

} // namespace tr
