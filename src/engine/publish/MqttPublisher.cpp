// This file implements the MQTT publisher: it composes the connection to the
// broker (libmosquitto's network thread) and the outbox pump (the reading
// thread), and hands their events on to its owner.
#include "publish/MqttPublisher.h"

#include <QThread>

#include "publish/MqttConnection.h"
#include "publish/OutboxPump.h"

namespace tr {

// The owner's thread (the one that created the publisher) holds all of it;
// the pump's fields are its own thread's (and its read-ahead's reader the
// read-ahead thread's), the connection's its network thread's, and they reach
// the owner by queued signals.
struct MqttPublisherImpl {
    QString dbPath;
    MqttSettings settings;
    std::shared_ptr<ExtraColumn> link;
    std::unique_ptr<MqttConnection> connection;
    QThread pumpThread;
    OutboxPump* pump = nullptr; // lives on pumpThread; deleted here after that thread ended
    bool running = false;
};

MqttPublisher::MqttPublisher(const QString& dbPath, const MqttSettings& settings, QObject* parent)
    : QObject(parent), d(std::make_unique<MqttPublisherImpl>())
{
    d->dbPath = dbPath;
    d->settings = settings;
    d->pumpThread.setObjectName(QStringLiteral("mqtt-outbox"));
}

MqttPublisher::~MqttPublisher()
{
    stop();
}

void MqttPublisher::setLinkColumn(std::shared_ptr<ExtraColumn> column)
{
    Q_ASSERT(!d->running);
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
    return d->connection && d->connection->isConnected();
}

bool MqttPublisher::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (d->running)
        return true;
    auto connection = std::make_unique<MqttConnection>(d->settings);
    if (const QString bad = connection->configure(); !bad.isEmpty()) {
        emit message(Event::Problem, QStringLiteral("mqtt: ") + bad);
        return false;
    }
    d->connection = std::move(connection);
    MqttConnection* c = d->connection.get();
    d->pump = new OutboxPump(d->dbPath, d->settings, d->link, *c);
    OutboxPump* pump = d->pump;
    pump->moveToThread(&d->pumpThread);

    // The connection's signals come from its network thread, the pump's from
    // its own: both are queued to their receivers.
    connect(c, &MqttConnection::event, this, &MqttPublisher::message, Qt::QueuedConnection);
    connect(c, &MqttConnection::connected, pump, &OutboxPump::onConnected, Qt::QueuedConnection);
    connect(c, &MqttConnection::lost, pump, &OutboxPump::onLost, Qt::QueuedConnection);
    connect(c, &MqttConnection::acknowledged, pump, &OutboxPump::onAcknowledged,
            Qt::QueuedConnection);
    connect(pump, &OutboxPump::event, this, &MqttPublisher::message, Qt::QueuedConnection);

    d->pumpThread.start();
    QMetaObject::invokeMethod(pump, &OutboxPump::begin, Qt::QueuedConnection);
    c->start();
    d->running = true;
    return true;
}

void MqttPublisher::stop()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (!d->running)
        return;
    d->running = false;
    // The reading thread first, so nothing new is handed to libmosquitto; the
    // side file is written there.
    OutboxPump* pump = d->pump;
    QMetaObject::invokeMethod(
        pump,
        [pump] {
            pump->shutdown();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    d->pumpThread.wait();
    d->connection->stop();
    delete d->pump; // its thread has ended: events still posted to it go with it
    d->pump = nullptr;
    d->connection.reset();
    emit message(Event::Stopped, QStringLiteral("mqtt: stopped"));
}

void MqttPublisher::recordsStored()
{
    if (d->running)
        d->pump->requestWake();
}

} // namespace tr
