// This file implements the publisher of many meters over one connection.
#include "publish/MqttHub.h"

#include <mutex>

#include <QThread>
#include <QTimer>

#include "publish/MqttConnection.h"
#include "publish/OutboxPump.h"

namespace tr {

// The meters' commits, told from their store threads, on their way to the
// pumps' thread: the first commit after a quiet spell posts one event there,
// which starts the gathering timer; when it fires, every pump whose meter
// committed meanwhile is woken at once. The store threads hold it through
// their notices, so it outlives the hub; stop() empties it first, and from
// then on a notice does nothing.
struct StoredNotices {
    std::mutex mutex;               // every field below
    std::vector<OutboxPump*> pumps; // by meter; empty before start() and from stop() on
    std::vector<char> stored;       // by meter: committed since the last wake-up
    QTimer* gather = nullptr;       // on the pumps' thread; set while pumps is
    bool posted = false;            // a wake-up is on its way (posted or timed)

    void note(int meter)
    {
        std::lock_guard lock(mutex);
        if (meter < 0 || size_t(meter) >= pumps.size())
            return;
        stored[size_t(meter)] = 1;
        if (posted)
            return;
        posted = true;
        QMetaObject::invokeMethod(gather, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }

    // On the pumps' thread, when the gathering time is over.
    void wakePumps()
    {
        std::vector<OutboxPump*> due;
        {
            std::lock_guard lock(mutex);
            posted = false;
            for (size_t i = 0; i < pumps.size(); ++i)
                if (stored[i]) {
                    stored[i] = 0;
                    due.push_back(pumps[i]);
                }
        }
        // The pumps live on this thread and are deleted only after it ended.
        for (OutboxPump* pump : due)
            pump->onStored();
    }
};

MqttHub::MqttHub(const MqttSettings& logger, QObject* parent)
    : QObject(parent), m_settings(logger), m_notices(std::make_shared<StoredNotices>())
{
}

MqttHub::~MqttHub()
{
    stop();
}

int MqttHub::addMeter(const QString& dbPath, MqttSettings meter, std::shared_ptr<ExtraColumn> link)
{
    Q_ASSERT(!m_running);
    meter.loggerStatusTopic = m_settings.statusTopic();
    m_meters.push_back(Outbox{dbPath, std::move(meter), std::move(link), nullptr});
    return int(m_meters.size()) - 1;
}

bool MqttHub::isConnected() const
{
    return m_connection && m_connection->isConnected();
}

bool MqttHub::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_running)
        return true;
    auto connection = std::make_unique<MqttConnection>(m_settings);
    if (const QString bad = connection->configure(); !bad.isEmpty()) {
        emit message(-1, MqttPublisher::Event::Problem, QStringLiteral("mqtt: ") + bad);
        return false;
    }
    for (const Outbox& o : m_meters)
        if (const QString bad = checkMqttSettings(o.settings); !bad.isEmpty()) {
            emit message(-1, MqttPublisher::Event::Problem, QStringLiteral("mqtt: ") + bad);
            return false;
        }
    m_connection = std::move(connection);
    MqttConnection* c = m_connection.get();
    m_pumpThread = std::make_unique<QThread>();
    m_pumpThread->setObjectName(QStringLiteral("mqtt-outbox"));
    connect(
        c, &MqttConnection::event, this,
        [this](MqttPublisher::Event e, const QString& text) { emit message(-1, e, text); },
        Qt::QueuedConnection);
    std::vector<OutboxPump*> pumps;
    for (size_t i = 0; i < m_meters.size(); ++i) {
        Outbox& o = m_meters[i];
        const int channel = c->addChannel(o.settings.recordTopic(), o.settings.statusTopic());
        // The records are read on the pumps' thread too: live, a meter has
        // a record a second to read, and a hand-off to a reading thread and
        // back cost more than the read; catching up, libmosquitto's queue
        // keeps the socket busy while a batch is read.
        o.pump = new OutboxPump(o.dbPath, o.settings, o.link, *c, channel, m_pumpThread.get());
        o.pump->moveToThread(m_pumpThread.get());
        OutboxPump* pump = o.pump;
        pumps.push_back(pump);
        connect(c, &MqttConnection::connected, pump, &OutboxPump::onConnected,
                Qt::QueuedConnection);
        connect(c, &MqttConnection::lost, pump, &OutboxPump::onLost, Qt::QueuedConnection);
        const int meter = int(i);
        connect(
            pump, &OutboxPump::event, this,
            [this, meter](MqttPublisher::Event e, const QString& text) {
                emit message(meter, e, text);
            },
            Qt::QueuedConnection);
    }
    // Each channel's acknowledgements wake its own pump only.
    connect(
        c, &MqttConnection::channelAcknowledged, c,
        [pumps](int channel) {
            if (channel >= 1 && size_t(channel) <= pumps.size()) {
                OutboxPump* pump = pumps[size_t(channel - 1)];
                QMetaObject::invokeMethod(pump, &OutboxPump::onAcknowledged, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
    // The gathering timer lives on the pumps' thread, started there by the
    // first commit's event, and goes with the pumps at stop.
    QTimer* gather = nullptr;
    if (!pumps.empty()) {
        gather = new QTimer;
        gather->setSingleShot(true);
        gather->setInterval(GatherMs);
        gather->moveToThread(m_pumpThread.get());
        connect(gather, &QTimer::timeout, gather,
                [notices = m_notices.get()] { notices->wakePumps(); });
    }
    {
        std::lock_guard lock(m_notices->mutex);
        m_notices->pumps = pumps;
        m_notices->stored.assign(pumps.size(), 0);
        m_notices->gather = gather;
        m_notices->posted = false;
    }
    m_pumpThread->start();
    for (OutboxPump* pump : pumps)
        QMetaObject::invokeMethod(pump, &OutboxPump::begin, Qt::QueuedConnection);
    c->start();
    m_running = true;
    return true;
}

void MqttHub::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_running)
        return;
    m_running = false;
    // No commit reaches a pump from here on.
    QTimer* gather = nullptr;
    {
        std::lock_guard lock(m_notices->mutex);
        m_notices->pumps.clear();
        m_notices->stored.clear();
        gather = m_notices->gather;
        m_notices->gather = nullptr;
    }
    if (m_meters.empty()) {
        m_connection->stop();
        m_pumpThread->quit();
        m_pumpThread->wait();
        m_pumpThread.reset();
        m_connection.reset();
        return;
    }
    // The pumps first, so nothing new is handed to libmosquitto; the side
    // files are written there.
    std::vector<OutboxPump*> pumps;
    for (Outbox& o : m_meters)
        pumps.push_back(o.pump);
    QMetaObject::invokeMethod(
        pumps.front(),
        [pumps, gather] {
            delete gather;
            for (OutboxPump* pump : pumps)
                pump->shutdown();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_pumpThread->wait();
    m_connection->stop();
    for (Outbox& o : m_meters) {
        delete o.pump;
        o.pump = nullptr;
    }
    m_pumpThread.reset();
    m_connection.reset();
    emit message(-1, MqttPublisher::Event::Stopped, QStringLiteral("mqtt: stopped"));
}

void MqttHub::recordsStored(int meter)
{
    m_notices->note(meter);
}

std::function<void()> MqttHub::storedNotice(int meter)
{
    return [notices = m_notices, meter] { notices->note(meter); };
}

} // namespace tr
