// This file declares the outbox pump: on a thread of its own, it takes the
// records after the last acknowledged one from the sample database (read a
// batch ahead on the read-ahead's thread) and hands them to the connection, a
// window of them at a time, and keeps the last acknowledged record in the
// side file.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "export/Cell.h"
#include "publish/MqttPublisher.h"
#include "publish/MqttSettings.h"
#include "publish/Outbox.h"
#include "publish/OutboxReadAhead.h"
#include "publish/OutboxReader.h"

class QTimer;

namespace tr {

class MqttConnection;

// Created on the publisher's thread and moved to the pump's thread before
// begin(); from then on every slot runs there (asserted), and nothing of its
// state is touched from another thread except through requestWake(). The
// records are read on the read-ahead's thread, which it creates in begin()
// and ends in shutdown(); their batches come back through onBatchRead().
class OutboxPump : public QObject {
    Q_OBJECT
public:
    // connection: where the records go, on its channel; it outlives the
    // pump's thread. readThread: a running thread the records are read on,
    // shared with other pumps; none: a read-ahead thread of the pump's own.
    OutboxPump(const QString& dbPath, const MqttSettings& settings,
               std::shared_ptr<ExtraColumn> link, MqttConnection& connection, int channel = 0,
               QThread* readThread = nullptr);
    ~OutboxPump() override;

    // A record was committed to the file. Any thread: costs a flag and, when
    // no wake is pending, one posted event.
    void requestWake();

public slots:
    // Reads the side file and sets where the records begin.
    void begin();
    // Writes the side file and closes the reader; the timers go with it. Last.
    void shutdown();
    // A record was committed to the file; on the pump's thread.
    void onStored();
    void onConnected();
    void onLost();
    // The connection has acknowledgements to take.
    void onAcknowledged();

signals:
    // One line for the publisher's message().
    void event(tr::MqttPublisher::Event event, const QString& text);

private:
    void wake();
    // Where a first start begins: after the newest record of the file now.
    bool knowStart();
    // Sends what the window has room for, and has the next batch read while
    // fewer than a batch are left to send.
    void pump();
    void readAhead();
    // Moves the window past the acknowledgements the connection has.
    void takeAcknowledged();
    // The read-ahead has a batch.
    void onBatchRead();
    void save(bool force);
    // Whether the store has made the database (once seen, it stays seen).
    bool storeFileMade();
    void retryLater();
    void problem(const QString& text);
    // Sends the Home Assistant configs for the measured value's unit.
    bool discover(const std::string& unit, QString& error);
    std::optional<std::string> m_discovered; // the unit the configs last went with
    void assertOwnThread() const;

    const QString m_dbPath;
    const MqttSettings m_settings;
    MqttConnection& m_connection;
    const int m_channel;                          // the connection's channel of this meter
    QThread* const m_readThread;                  // shared reading thread, or none
    OutboxReader m_reader;                        // where the records begin and how many are to go
    std::shared_ptr<ExtraColumn> m_link;          // for the read-ahead's reader
    std::unique_ptr<OutboxReadAhead> m_readAhead; // reads the records; from begin() to shutdown()
    AckWindow m_window;
    std::vector<int> m_acks;            // the ids taken from the connection, reused
    std::deque<OutboxRecord> m_pending; // read, not yet sent
    std::optional<OutboxKey> m_acked;   // the last acknowledged record; none: before all
    std::optional<OutboxKey> m_readTo;  // the last record read from the file
    QString m_ackedPath;
    QString m_lastProblem; // the last problem told, so a retry does not repeat it
    QTimer* m_saveTimer = nullptr;
    QTimer* m_retryTimer = nullptr;
    bool m_startKnown = false;
    // The file may hold records after m_readTo that no read asked for: a
    // request clears it, a full batch, a wake, a connection and a retry set it.
    bool m_more = true;
    bool m_fileSeen = false; // the database was there once; missing from then on, it is trouble
    bool m_connected = false;
    bool m_catchingUp = false;
    bool m_dirty = false;    // m_acked moved since the side file was written
    int m_acksSinceSave = 0; // acknowledgements taken since the side file was written
    bool m_shutDown = false;

    std::atomic<bool> m_wakePending{false}; // set by requestWake(), cleared by wake()
};

} // namespace tr
