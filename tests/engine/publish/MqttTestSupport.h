// This file declares what the publishing suites and benchmark share: a real
// mosquitto broker on a free loopback port, a subscriber that records what it
// receives, a test CA with a server certificate, and records stored into a
// sample database as the logger stores them.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "publish/MqttPublisher.h"
#include "samplefile/SampleWriter.h"
#include "support/TestSupport.h"

struct mosquitto;
struct mosquitto_message;

namespace tr::test {

// mosquitto (the Debian package) with its own configuration and data folder,
// listening on 127.0.0.1 only; started and ended by its PID.
class Broker {
public:
    // dir holds the configuration, the persistence file and the log; port 0
    // takes a free one.
    explicit Broker(const QString& dir, int port = 0);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Lines added to the listener's configuration (password_file, cafile ...).
    QStringList extraConfig;
    bool allowAnonymous = true;

    // Starts it and waits until the port takes connections (at most 5 s).
    bool start();
    // SIGTERM, as a service stop: the broker saves its sessions first.
    void stop();
    // SIGKILL.
    void kill();
    // SIGSTOP and SIGCONT: a broker that keeps its connections and answers
    // nothing, as behind a network that went silent.
    void pause();
    void resume();
    bool isRunning() const { return m_proc.state() != QProcess::NotRunning; }
    int port() const { return m_port; }
    QString logText() const;

private:
    QString m_dir;
    int m_port = 0;
    QProcess m_proc;
};

// A test CA and a server certificate for 127.0.0.1 signed by it, made with
// the openssl program into dir; a second CA that signed nothing.
struct TestCertificates {
    QString caFile, otherCaFile, certFile, keyFile;
    bool make(const QString& dir, QString* error);
};

// Makes a mosquitto password file with one account (mosquitto_passwd -b, a
// test account).
bool makePasswordFile(const QString& path, const QString& user, const QString& password);

struct ReceivedMessage {
    QByteArray topic;
    QByteArray payload;
    bool retained = false;
};

// A libmosquitto client subscribed with QoS 1 to topic in a session the
// broker keeps (clean session off), so that what is published while it
// reconnects after a broker restart still reaches it.
class Subscriber {
public:
    struct Login {
        QByteArray user, password; // set in code, never on a command line
        QString caFile;
    };
    Subscriber(int port, const QByteArray& topic, const QByteArray& clientId, Login login = {});
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool waitSubscribed(int ms);
    std::vector<ReceivedMessage> messages() const;
    // The records received, parsed, in arrival order.
    std::vector<QJsonObject> records() const;
    int recordCount() const;

private:
    static void onConnect(mosquitto*, void*, int);
    static void onMessage(mosquitto*, void*, const mosquitto_message*);
    static void onSubscribe(mosquitto*, void*, int, int, const int*);

    mosquitto* m_mosq = nullptr;
    QByteArray m_topic;
    mutable std::mutex m_mutex;
    std::vector<ReceivedMessage> m_messages;
    bool m_subscribed = false;
};

// The values of a record stored by the fixtures: a function of its slot.
float fixtureValue(int slot, int k);

// Stores count records into the ring after the position row's slot, one
// second apart after the time `from`, each with its position in one
// transaction (SampleWriter::store, the logger's own path); gives the slots.
// shape, when given, fills each record's values and meter fields instead
// of the fixture's values.
std::vector<int32_t> storeRecords(const QString& dbPath, int count, const QDateTime& from,
                                  const std::function<void(PendingRecord&)>& shape = {});

// Publisher settings for a broker on 127.0.0.1:port with meter id "meter",
// a publisher that starts with the whole ring and retries every second.
MqttSettings testSettings(int port);

// Collects a publisher's messages while it lives.
struct MessageLog {
    std::vector<std::pair<MqttPublisher::Event, QString>> lines;
    QObject receiver; // ends the connection when the log goes first
    void attach(MqttPublisher& p);
    int count(MqttPublisher::Event e) const;
    bool has(MqttPublisher::Event e) const { return count(e) > 0; }
    QString text() const;
};

} // namespace tr::test
