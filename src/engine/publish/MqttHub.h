// This file declares the publisher of a logger's meters over one broker
// connection: each meter's records go to its own topics from its own outbox
// (its database and side file, as MqttPublisher keeps them), while one
// connection and one thread that reads and sends serve them all, so
// that neither connections nor threads nor file descriptors grow with the
// meters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "export/Cell.h"
#include "publish/MqttPublisher.h"
#include "publish/MqttSettings.h"

namespace tr {

class MqttConnection;
class OutboxPump;
struct StoredNotices;

// Lives on the thread that creates it, whose calls never wait on the network.
//
// What goes out, for the logger's settings s (resolved, its meter id the
// logger's) and each meter's settings m:
//  - each record of a meter, QoS 1, to m.recordTopic(), as MqttPublisher
//    sends it;
//  - "online", retained, to s.statusTopic() and to every m.statusTopic() on
//    every connection; "offline" to all of them on a clean stop, and to
//    s.statusTopic() as the connection's will. The meters' discovery configs
//    name both topics as their availability, so a logger that died marks its
//    meters unavailable.
class MqttHub : public QObject {
    Q_OBJECT
public:
    explicit MqttHub(const MqttSettings& logger, QObject* parent = nullptr);
    // Stops as stop() does.
    ~MqttHub() override;
    MqttHub(const MqttHub&) = delete;
    MqttHub& operator=(const MqttHub&) = delete;

    // A meter, before start(): its database, its settings (resolved; its
    // loggerStatusTopic is set here), the column that gives each record's
    // link field. Gives its number for recordsStored() and message().
    int addMeter(const QString& dbPath, MqttSettings meter, std::shared_ptr<ExtraColumn> link);
    // Checks the settings and starts the connection and the threads; false,
    // after a Problem message, when the settings cannot be used.
    bool start();
    // Says "offline" for every meter and the logger, disconnects cleanly and
    // writes the side files.
    void stop();
    bool isConnected() const;
    const MqttSettings& settings() const { return m_settings; }

    // A record of meter was committed to its file. Any thread (the store's,
    // right after its commit): costs a flag under a short lock and, for the
    // first of the meters' commits in a gathering time, one posted event;
    // nothing is read or sent here. Once stop() has begun it does nothing.
    void recordsStored(int meter);
    // What recordsStored(meter) does, as a call that stays safe to make
    // after the hub is gone (it then does nothing), for a store thread
    // that may outlive the hub.
    std::function<void()> storedNotice(int meter);

    // Commits are gathered this long before the pumps are woken, so that
    // one wake-up of the pumps' thread serves the records of many meters
    // rather than each its own.
    static constexpr int GatherMs = 100;

signals:
    // One line; meter is -1 for what concerns the connection.
    void message(int meter, tr::MqttPublisher::Event event, const QString& text);

private:
    struct Outbox {
        QString dbPath;
        MqttSettings settings;
        std::shared_ptr<ExtraColumn> link;
        OutboxPump* pump = nullptr; // lives on m_pumpThread
    };
    MqttSettings m_settings;
    std::vector<Outbox> m_meters;
    std::unique_ptr<MqttConnection> m_connection;
    std::unique_ptr<QThread> m_pumpThread; // every meter's pump and reads
    bool m_running = false;
    // Which meters committed since the pumps were last woken; shared with
    // the store threads' notices.
    std::shared_ptr<StoredNotices> m_notices;
};

} // namespace tr
