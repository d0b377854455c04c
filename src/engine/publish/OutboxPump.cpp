// This file implements the outbox pump: the records read from the database
// in time order, sent through the connection, and the side file.
#include "publish/OutboxPump.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include "publish/Discovery.h"
#include "publish/MqttConnection.h"

namespace tr {

namespace {

// The side file is written at most this often, or once this many records
// were acknowledged since, and at a stop: a restart after a crash sends
// again what was acknowledged since (a record may arrive twice, never not
// at all), and a logger of many meters does not make a file a second each.
constexpr int SaveIntervalMs = 10000;
constexpr int SaveAfterAcks = 1000;
constexpr int RetryMs = 1000; // a failed read or send is tried again after this

QString plural(int64_t n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

OutboxPump::OutboxPump(const QString& dbPath, const MqttSettings& settings,
                       std::shared_ptr<ExtraColumn> link, MqttConnection& connection, int channel,
                       QThread* readThread)
    : m_dbPath(dbPath), m_settings(settings), m_connection(connection), m_channel(channel),
      m_readThread(readThread), m_reader(dbPath), m_link(std::move(link))
{
}

OutboxPump::~OutboxPump() = default;

void OutboxPump::assertOwnThread() const
{
    Q_ASSERT(QThread::currentThread() == thread());
}

void OutboxPump::requestWake()
{
    if (!m_wakePending.exchange(true))
        QMetaObject::invokeMethod(this, &OutboxPump::wake, Qt::QueuedConnection);
}

void OutboxPump::begin()
{
    assertOwnThread();
    FieldOptions fields;
    fields.storedValues = m_settings.storedValues;
    m_readAhead = std::make_unique<OutboxReadAhead>(
        m_dbPath, fields, m_link,
        [this] { QMetaObject::invokeMethod(this, &OutboxPump::onBatchRead, Qt::QueuedConnection); },
        m_readThread);
    m_saveTimer = new QTimer(this);
    m_saveTimer->setInterval(SaveIntervalMs);
    connect(m_saveTimer, &QTimer::timeout, this, [this] {
        takeAcknowledged();
        save(false);
    });
    m_saveTimer->start();
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(RetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        m_more = true;
        pump();
    });

    m_ackedPath = ackedFilePath(m_dbPath);
    const AckedState st = readAckedFile(m_ackedPath);
    switch (st.kind) {
    case AckedState::Kind::Missing:
        if (m_settings.backlog == MqttSettings::Backlog::All) {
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

void OutboxPump::wake()
{
    assertOwnThread();
    m_wakePending.store(false);
    onStored();
}

void OutboxPump::onStored()
{
    assertOwnThread();
    m_more = true;
    pump();
}

void OutboxPump::onConnected()
{
    assertOwnThread();
    m_connected = true;
    m_more = true;
    m_discovered.reset(); // the configs go again on every connection
    if (knowStart()) {
        const auto n = m_reader.countAfter(m_acked);
        m_reader.close(); // its descriptors are not kept between connections
        if (n && *n > 0) {
            m_catchingUp = true;
            emit event(MqttPublisher::Event::CatchingUp,
                       QStringLiteral("mqtt: catching up ") + plural(*n, "record", "records"));
        }
    }
    pump();
}

void OutboxPump::onLost()
{
    assertOwnThread();
    m_connected = false;
}

void OutboxPump::onAcknowledged()
{
    assertOwnThread();
    pump();
}

void OutboxPump::takeAcknowledged()
{
    m_connection.takeAcknowledged(m_channel, m_acks);
    for (const int mid : m_acks)
        if (const auto moved = m_window.acknowledged(mid)) {
            m_acked = moved;
            m_dirty = true;
        }
    m_acksSinceSave += int(m_acks.size());
    if (m_acksSinceSave >= SaveAfterAcks)
        save(false);
}

void OutboxPump::shutdown()
{
    assertOwnThread();
    m_shutDown = true;
    if (m_readAhead)
        m_readAhead->stop(); // lets the batch in hand finish; what it read is dropped
    takeAcknowledged();
    save(false);
    m_reader.close();
    // Timers go on their own thread, before it ends.
    delete m_saveTimer;
    delete m_retryTimer;
    m_saveTimer = m_retryTimer = nullptr;
}

bool OutboxPump::knowStart()
{
    if (m_startKnown)
        return true;
    std::optional<OutboxKey> newest;
    if (!QFileInfo::exists(m_dbPath)) {
        newest.reset(); // nothing was stored before: every record is new
    } else if (!m_reader.newest(newest)) {
        problem(QStringLiteral("mqtt: ") + m_reader.errorText());
        retryLater();
        return false;
    }
    m_reader.close();
    m_acked = m_readTo = newest;
    m_startKnown = true;
    m_dirty = true;
    save(false);
    return true;
}

void OutboxPump::pump()
{
    // Whatever woke the pump, the acknowledgements that came are taken.
    takeAcknowledged();
    if (m_shutDown || !m_connected || !knowStart())
        return;
    while (m_window.size() < MqttPublisher::Window && !m_pending.empty()) {
        const OutboxRecord& r = m_pending.front();
        int mid = 0;
        QString error;
        if (m_settings.discovery == MqttSettings::Discovery::HomeAssistant &&
            m_discovered != r.unit && !discover(r.unit, error)) {
            problem(QStringLiteral("mqtt: cannot send the discovery configs: %1").arg(error));
            retryLater();
            break;
        }
        const MqttConnection::SendResult sent =
            m_connection.sendRecord(m_channel, r.payload, mid, error);
        if (sent == MqttConnection::SendResult::Failed) {
            problem(QStringLiteral("mqtt: cannot send record %1: %2").arg(r.key.slot).arg(error));
            retryLater();
            break;
        }
        m_window.sent(mid, r.key);
        m_pending.pop_front();
        // Without a connection libmosquitto still queues the message and
        // sends it after the reconnection, as it does with those in flight.
        if (sent == MqttConnection::SendResult::Queued)
            break;
    }
    // Woken again when a step of the window is free, or when all that is out
    // came back: the window is topped up by steps, not one message a wake-up.
    // Live (nothing to catch up, nothing read and not sent) the window has
    // room: the acknowledgements are taken with the next record's wake-up or
    // the side file's timer, not each with a wake-up of its own.
    const int awaiting = m_window.awaiting();
    const bool live = !m_catchingUp && m_pending.empty() && !m_more;
    m_connection.wakeAfter(m_channel, live && awaiting < MqttPublisher::RefillStep
                                          ? MqttPublisher::RefillStep
                                          : std::min(awaiting, MqttPublisher::RefillStep));
    readAhead();
    if (m_catchingUp && m_window.empty() && m_pending.empty() && !m_more && !m_readAhead->busy()) {
        m_catchingUp = false;
        emit event(MqttPublisher::Event::CaughtUp, QStringLiteral("mqtt: caught up"));
    }
}

void OutboxPump::readAhead()
{
    // One batch read while the one before is sent: the window never waits
    // for the file but at the start and after a pause.
    if (!m_more || m_readAhead->busy() || m_pending.size() > size_t(MqttPublisher::ReadBatch))
        return;
    // Nothing to read until the store has made the file; its first commit
    // wakes the pump.
    if (!storeFileMade())
        return;
    m_more = false;
    m_readAhead->request(m_readTo, MqttPublisher::ReadBatch);
}

void OutboxPump::onBatchRead()
{
    assertOwnThread();
    if (m_shutDown)
        return;
    std::optional<OutboxReadAhead::Batch> batch = m_readAhead->take();
    if (!batch)
        return;
    if (!batch->linkProblem.isEmpty())
        problem(QStringLiteral("mqtt: ") + batch->linkProblem);
    if (!batch->ok) {
        // Before the store made the file there is nothing to read, and
        // nothing wrong: the store's first commit wakes the pump again.
        if (QFileInfo::exists(m_dbPath))
            problem(QStringLiteral("mqtt: ") + batch->error);
        retryLater();
        return;
    }
    m_lastProblem.clear();
    if (int(batch->records.size()) == MqttPublisher::ReadBatch)
        m_more = true;
    if (!batch->records.empty())
        m_readTo = batch->records.back().key;
    for (OutboxRecord& r : batch->records)
        m_pending.push_back(std::move(r));
    pump();
}

bool OutboxPump::discover(const std::string& unit, QString& error)
{
    for (const DiscoveryMessage& m : homeAssistantConfigs(m_settings, unit))
        if (m_connection.sendRetained(m_channel, m.topic, m.payload, error) ==
            MqttConnection::SendResult::Failed)
            return false;
    m_discovered = unit;
    return true;
}

bool OutboxPump::storeFileMade()
{
    // On a first start the publisher may begin before its store made the
    // file (and its folder): that is no trouble, and the side file waits
    // for the folder too.
    if (!m_fileSeen)
        m_fileSeen = QFileInfo::exists(m_dbPath);
    return m_fileSeen;
}

void OutboxPump::save(bool force)
{
    if ((!m_dirty && !force) || !m_startKnown || !storeFileMade())
        return;
    // The side file goes beside the database once the store made its folder.
    if (!QFileInfo::exists(QFileInfo(m_ackedPath).absolutePath()))
        return;
    QString error;
    if (!writeAckedFile(m_ackedPath, m_acked, &error)) {
        problem(QStringLiteral("mqtt: ") + error);
        return;
    }
    m_dirty = false;
    m_acksSinceSave = 0;
}

void OutboxPump::retryLater()
{
    if (m_retryTimer)
        m_retryTimer->start();
}

void OutboxPump::problem(const QString& text)
{
    if (text == m_lastProblem)
        return;
    m_lastProblem = text;
    emit event(MqttPublisher::Event::Problem, text);
}

} // namespace tr
