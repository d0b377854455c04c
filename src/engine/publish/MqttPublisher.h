// This file declares the MQTT publisher: it sends every stored record to a
// broker once, taking the records from the sample database itself (the
// database is the outbox), and keeps a retained online/offline status.
#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "export/Cell.h"
#include "publish/MqttSettings.h"

namespace tr {

struct MqttPublisherImpl;

// Lives on the thread that creates it (the GUI or main thread), whose calls
// never wait on the network: the records are read from the database on a
// read-ahead thread of the publisher's own, a batch ahead of the one being
// sent from another thread of its own, and libmosquitto's loop runs on a
// network thread of its own.
//
// What goes out, for settings s:
//  - each record, QoS 1, not retained, to s.recordTopic(), as the JSON object
//    that RecordJson builds;
//  - "online", QoS 1, retained, to s.statusTopic() on every connection;
//    "offline" (retained) as the will and on a clean stop.
//
// The outbox rules: after recordsStored(), or a (re)connection, the records
// after the last one the broker acknowledged are read from the file in time
// order (w_date, w_time, w_id) and sent, at most Window of them unacknowledged
// at a time. The last acknowledged record moves only past records that were
// all acknowledged, and is kept in <database>.mqtt-acked (ackedFilePath)
// every 10 s or 1000 acknowledgements, and on stop, so that after a broker
// outage, a lost network or a restart the records stored meanwhile follow in
// time order; after a crash, those acknowledged since the last write go
// again. A record may reach a consumer twice, never not at all, as long as the outage
// is shorter than the ring (65500 s, 18 h). A first start (no side file)
// begins after the newest record then in the file, or with the whole ring
// when s.backlog is All; an unreadable side file means the whole ring.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    static constexpr int Window = 256;          // records sent and not yet acknowledged
    static constexpr int ReadBatch = 2048;      // records read from the file at a time
    static constexpr int LibraryInflight = 100; // QoS 1 messages libmosquitto has out at once
    // The window is topped up once this many came back (or all that were
    // out): of those out, libmosquitto has its quota in flight and the rest
    // wait in its queue, so it never runs dry between two top-ups.
    static constexpr int RefillStep = 64;
    static_assert(Window - RefillStep > LibraryInflight);

    enum class Event {
        Connected,      // the broker accepted the connection
        ConnectionLost, // an open connection broke; reconnecting
        Unreachable,    // a connection attempt failed (no broker, network); retrying
        Refused,        // the broker or TLS refused: user name, password, certificate
        CatchingUp,     // records stored meanwhile are being sent
        CaughtUp,       // every record stored so far was acknowledged
        Stopped,        // stop() finished
        Problem,        // the settings, a file, the database or the side file
    };
    Q_ENUM(Event)

    // settings as resolvedMqttSettings() gives them; dbPath is the sample
    // database (Engine::options().sampleDbPath).
    MqttPublisher(const QString& dbPath, const MqttSettings& settings, QObject* parent = nullptr);
    // Stops as stop() does.
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Gives the "link" field of each record (default "ok" for every record).
    // Its prepare(), fill() and finish() are called on the publisher's
    // read-ahead thread, on its read-only connection, inside each batch's
    // read transaction; the column's name() is not used. Call before start().
    void setLinkColumn(std::shared_ptr<ExtraColumn> column);

    // Checks the settings, reads the password file and the CA file's name,
    // and starts the threads; connecting and every retry happen there. False,
    // after a Problem message, when the settings cannot be used.
    bool start();
    // Publishes "offline", disconnects cleanly and writes the side file. Waits
    // for the publisher's own threads, which finish the batch in hand (a few
    // milliseconds) and the write of the disconnection to the socket; a
    // connection attempt still resolving a host name holds it for the
    // resolver's time.
    void stop();

    bool isRunning() const;
    bool isConnected() const;
    const MqttSettings& settings() const;
    static QString ackedFilePath(const QString& dbPath);

public slots:
    // A record was committed to the file. Costs a flag and, when the reading
    // thread is idle, one posted event; nothing is read or sent here.
    void recordsStored();

signals:
    // One line, for the status field or standard error; never holds the
    // password.
    void message(tr::MqttPublisher::Event event, const QString& text);

private:
    std::unique_ptr<MqttPublisherImpl> d;
};

} // namespace tr
