// This file declares the publisher's connection to the broker: one
// libmosquitto client, the network thread that runs its loop and reconnects
// without end, and what that thread learns, told by signals.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "publish/MqttPublisher.h"
#include "publish/MqttSettings.h"

struct mosquitto;
class QThread;

namespace tr {

// One connection may carry the records of several meters (MqttHub): each is
// a channel with its own record and status topics and its own
// acknowledgements; channel 0 is the connection's own settings' topics, and
// its status topic carries the will.
//
// Created, configured, started and stopped on its owner's thread (the
// publisher's). Its signals are emitted on the network thread (acknowledged()
// also on the thread that calls wakeAfter()), so receivers on other threads
// get them queued, in the order the network thread met the events.
// sendRecord(), takeAcknowledged() and wakeAfter() may be called from any
// thread.
class MqttConnection : public QObject {
    Q_OBJECT
public:
    using Event = MqttPublisher::Event;

    // What became of a record handed over.
    enum class SendResult {
        Sent,   // libmosquitto has it, mid is its message id
        Queued, // no connection now: libmosquitto sends it after the reconnection
        Failed, // not taken; error says why
    };

    explicit MqttConnection(const MqttSettings& settings, QObject* parent = nullptr);
    // Stops as stop() does.
    ~MqttConnection() override;
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Checks the settings, reads the password file and the CA file's name,
    // and sets up the client (will, login, TLS, callbacks). Empty when the
    // client can be started; else one line saying what is wrong, without the
    // password, and nothing is left set up.
    QString configure();
    // A channel for the records of one more meter (after configure(), before
    // start()): its record topic, and its status topic, which says "online"
    // on every connection and "offline" on a clean stop. Gives its number.
    int addChannel(const QString& recordTopic, const QString& statusTopic);
    // Starts the network thread, which connects and retries. After configure().
    void start();
    // Says "offline" (retained) when connected, disconnects cleanly and waits
    // for the network thread; a connection attempt still resolving a host
    // name holds it for the resolver's time.
    void stop();

    bool isConnected() const { return m_connected.load(); }

    // Hands a record to libmosquitto: QoS 1, not retained, to the record
    // topic. Any thread; libmosquitto serialises the calls.
    SendResult sendRecord(const std::string& payload, int& mid, QString& error)
    {
        return sendRecord(0, payload, mid, error);
    }
    // To the record topic of channel.
    SendResult sendRecord(int channel, const std::string& payload, int& mid, QString& error);
    // Hands a retained message to libmosquitto, QoS 1 (discovery configs).
    SendResult sendRetained(const QByteArray& topic, const QByteArray& payload, QString& error)
    {
        return sendRetained(0, topic, payload, error);
    }
    // Its acknowledgement counts as channel's.
    SendResult sendRetained(int channel, const QByteArray& topic, const QByteArray& payload,
                            QString& error);
    // Moves the ids the broker acknowledged since the last call, in the order
    // their acknowledgements came, into mids (cleared first). Any thread.
    void takeAcknowledged(std::vector<int>& mids) { takeAcknowledged(0, mids); }
    // Channel's acknowledgements (those of messages sent on it).
    void takeAcknowledged(int channel, std::vector<int>& mids);
    // acknowledged() is next emitted once n ids (at least one) wait to be
    // taken; at once (queued to its receivers) when that many already wait.
    // The receiver sets it to what it can use, and to one when it has fewer
    // than n messages out. Any thread.
    void wakeAfter(int n) { wakeAfter(0, n); }
    void wakeAfter(int channel, int n);

    // Why a libmosquitto call failed, in words: for MOSQ_ERR_ERRNO the
    // system's error as errno gave it. A failure that left no error number
    // says so, rather than strerror(0)'s "Success".
    static QString failureText(int rc, int savedErrno);

signals:
    // The broker accepted the connection (after the Connected event).
    void connected();
    // The connection ended or an attempt failed; libmosquitto or the network
    // thread reconnects.
    void lost();
    // The broker acknowledged messages (records and status alike), which
    // takeAcknowledged() gives. Emitted once as many as wakeAfter() said
    // wait, not again until they were taken: the receiver takes all that
    // came meanwhile with one wake-up.
    void acknowledged();
    // The same for any channel, with its number.
    void channelAcknowledged(int channel);
    // One line for the publisher's message(); never holds the password.
    void event(tr::MqttPublisher::Event event, const QString& text);

private:
    void runNetwork();
    void onConnect(int rc);
    void onDisconnect(int rc, int savedErrno);
    void onPublished(int mid);
    void onLog(int level, const char* text);
    // Under m_ackMutex: mid's acknowledgement goes to channel; true when
    // its receiver is to be told.
    bool deliverAck(int channel, int mid);
    // Under m_ackMutex: the message mid was sent on channel.
    bool claim(int channel, int mid);
    void tell(int channel);
    // A failure of a connection or an attempt, once until something changes.
    void reportFailure(Event e, const QString& text);
    // An attempt that failed before the broker accepted it.
    void attemptFailed(int rc, int savedErrno);
    QString reason(int rc, int savedErrno);
    void assertNetworkThread() const;

    const MqttSettings m_settings;
    QByteArray m_host, m_recordTopic, m_statusTopic;
    mosquitto* m_mosq = nullptr;
    QThread* m_network = nullptr; // runs runNetwork(); set by start(), cleared by stop()

    std::mutex m_mutex; // m_stopping, and the connect calls against stop()'s disconnect
    std::condition_variable m_wakeNetwork; // ends the wait between attempts on stop
    bool m_stopping = false;

    std::atomic<bool> m_connected{false}; // written on the network thread, read anywhere

    // The network thread's own: what this connection attempt met.
    bool m_attemptConnected = false;
    bool m_attemptReported = false;
    QString m_lastFailure; // the last failure reported, so a retry does not repeat it
    // When the connection was last made, and how many connections in a row
    // were lost within seconds of being made: the mark of another client
    // that uses the same client id, which the broker lets each take from
    // the other (MQTT 3.1.1 tells the one thrown off no reason).
    std::chrono::steady_clock::time_point m_connectedAt;
    int m_quickLosses = 0;

    struct Channel {
        QByteArray recordTopic, statusTopic;
        std::vector<int> acks; // the ids acknowledged and not yet taken
        size_t ackWake = 1;    // acknowledged() goes when acks holds this many
        bool ackTold = false;  // acknowledged() went for the ids waiting
    };
    std::mutex m_ackMutex; // the channels' acks, m_sentOn, m_unclaimed
    // Channel 0 first; the others added before start() and fixed from then on.
    std::vector<Channel> m_channels;
    // With several channels: the channel of each id sent and not yet
    // acknowledged, and the ids acknowledged before their send returned.
    std::unordered_map<int, int> m_sentOn;
    std::deque<int> m_unclaimed;

    std::mutex m_logMutex;  // m_lastLogError: the log callback runs on any thread that calls in
    QString m_lastLogError; // libmosquitto's last error line (the TLS details; with TLS only)
};

} // namespace tr
