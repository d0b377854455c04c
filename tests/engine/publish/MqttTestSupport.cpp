// This file implements the broker, the subscriber and the fixtures of the
// publishing suites.
#include "engine/publish/MqttTestSupport.h"

#include <csignal>

#include <mosquitto.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>

#include "core/MeterIdentity.h"
#include "core/Numbers.h"
#include "core/ProgramSettings.h"

namespace tr::test {

// Gives the publishing tests a real broker process, a client that collects what the broker
// delivers, throwaway certificates and filled sample databases. A Broker writes its configuration
// at each start and is then controlled by signals to its process. A Subscriber receives on
// libmosquitto's own thread and stores messages under a mutex, and the test thread reads copies or
// counts under the same mutex. Helpers that run outside programs or store records report failure
// through what they return, so a test has to look at the result.
Broker::Broker(const QString& dir, int port) : m_dir(dir), m_port(port ? port : freeLoopbackPort())
{
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of earlier starts, so logText still shows what happened before a
    // restart.
    m_proc.setStandardOutputFile(m_dir + QStringLiteral("/mosquitto.log"), QIODevice::Append);
}

Broker::~Broker()
{
    // SIGKILL ends a paused broker as well, which SIGTERM would not do before it is resumed.
    kill();
}

bool Broker::start()
{
    // A running broker keeps the configuration it was started with; changes to extraConfig or
    // allowAnonymous count from the next start after it has ended.
    if (isRunning())
        return true;
    QStringList conf = {
        // Started as root, it would change to the mosquitto user, which cannot
        // read this folder; as anyone else the line does nothing.
        QStringLiteral("user root"),
        QStringLiteral("listener %1 127.0.0.1").arg(m_port),
        QStringLiteral("allow_anonymous %1").arg(allowAnonymous ? "true" : "false"),
        QStringLiteral("persistence true"),
        // A subscriber that falls behind keeps every message, however many.
        QStringLiteral("max_queued_messages 0"),
        QStringLiteral("persistence_location %1/").arg(m_dir),
        QStringLiteral("log_dest stdout"),
        QStringLiteral("log_type error"),
        QStringLiteral("log_type warning"),
        QStringLiteral("log_type notice"),
        QStringLiteral("log_type information"),
    };
    // These come after the listener line because mosquitto applies options such as cafile to the
    // listener defined before them.
    conf += extraConfig;
    const QString path = m_dir + QStringLiteral("/mosquitto.conf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(conf.join(u'\n').toUtf8() + '\n');
    f.close();
    m_proc.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), path});
    if (!m_proc.waitForStarted(5000))
        return false;
    // A started process does not yet listen, so the port is tried until it accepts: up to 200 ms a
    // try, 20 ms apart, 5 s in all.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && isRunning()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
        QThread::msleep(20);
    }
    return false;
}

void Broker::stop()
{
    // Without a process the PID is 0, and signalling 0 would hit the test's own process group; the
    // other signal methods check for the same reason.
    if (!isRunning())
        return;
    ::kill(pid_t(m_proc.processId()), SIGTERM);
    // A paused broker does not act on SIGTERM, so stopping one takes the full 5 s and ends in
    // SIGKILL.
    if (!m_proc.waitForFinished(5000))
        kill();
}

void Broker::kill()
{
    if (!isRunning())
        return;
    ::kill(pid_t(m_proc.processId()), SIGKILL);
    ::kill(pid_t(m_proc.processId()), SIGCONT); // a paused one ends too
    m_proc.waitForFinished(5000);
}

void Broker::pause()
{
    // A stopped process still counts as running here, so resume, stop and kill go on working after
    // a pause.
    if (isRunning())
        ::kill(pid_t(m_proc.processId()), SIGSTOP);
}

void Broker::resume()
{
    if (isRunning())
        ::kill(pid_t(m_proc.processId()), SIGCONT);
}

QString Broker::logText() const
{
    QFile f(m_dir + QStringLiteral("/mosquitto.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

namespace {

// Succeeds only on a normal exit with code 0 within 30 s. Otherwise error, unless null, gets the
// whole command line and the program's output.
bool run(const QString& program, const QStringList& args, const QString& dir, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode()) {
        if (error)
            *error = program + u' ' + args.join(u' ') + QStringLiteral(": ") +
                     QString::fromUtf8(p.readAll());
        return false;
    }
    return true;
}

} // namespace

bool TestCertificates::make(const QString& dir, QString* error)
{
    const QString openssl = QStringLiteral("openssl");
    // With -nodes the keys are written unencrypted, so no program stops to ask for a passphrase.
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The paths are set before the files exist, so they are usable only once make has returned
    // true.
    caFile = dir + QStringLiteral("/ca.crt");
    otherCaFile = dir + QStringLiteral("/other-ca.crt");
    certFile = dir + QStringLiteral("/server.crt");
    keyFile = dir + QStringLiteral("/server.key");
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // Clients connect to an IP address, so the certificate must name it as an IP entry for the
    // host check to pass.
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ext.close();
    // Makes a self-signed certificate and its key, valid for two days; the name "ca" gives ca.crt
    // and ca.key, which the signing step below reads.
    auto ca = [&](const QString& name, const QString& cn) {
        return run(openssl,
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), dir + u'/' + name + ".key",
                                   QStringLiteral("-out"), dir + u'/' + name + ".crt",
                                   QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + cn},
                   dir, error);
    };
    // The order matters: signing needs the CA and the request. The chain ends at the first
    // failure, so error describes that step.
    return ca(QStringLiteral("ca"), QStringLiteral("tr8420p test CA")) &&
           ca(QStringLiteral("other-ca"), QStringLiteral("another test CA")) &&
           run(openssl,
               QStringList{QStringLiteral("req")} + ec +
                   QStringList{QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"),
                               dir + QStringLiteral("/server.csr"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=127.0.0.1")},
               dir, error) &&
           run(openssl,
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                dir + QStringLiteral("/server.csr"), QStringLiteral("-CA"), caFile,
                QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certFile,
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                ext.fileName()},
               dir, error);
}

bool makePasswordFile(const QString& path, const QString& user, const QString& password)
{
    // Without its create option mosquitto_passwd needs an existing file, and starting from an
    // empty one leaves a single account in it.
    QFile::remove(path);
    QFile(path).open(QIODevice::WriteOnly);
    return run(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), path, user, password},
               QFileInfo(path).absolutePath(), nullptr);
}

// Returns before any connection is made; waitSubscribed tells when the broker has confirmed the
// subscription.
Subscriber::Subscriber(int port, const QByteArray& topic, const QByteArray& clientId, Login login)
    : m_topic(topic)
{
    mosquitto_lib_init();
    // The broker keeps the session under clientId, so two live subscribers on one broker need
    // different ids. Passing this lets the static callbacks find their object.
    m_mosq = mosquitto_new(clientId.constData(), false, this);
    mosquitto_connect_callback_set(m_mosq, &Subscriber::onConnect);
    mosquitto_message_callback_set(m_mosq, &Subscriber::onMessage);
    mosquitto_subscribe_callback_set(m_mosq, &Subscriber::onSubscribe);
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    if (!login.user.isEmpty())
        mosquitto_username_pw_set(m_mosq, login.user.constData(), login.password.constData());
    if (!login.caFile.isEmpty())
        mosquitto_tls_set(m_mosq, QFile::encodeName(login.caFile).constData(), nullptr, nullptr,
                          nullptr, nullptr);
    mosquitto_loop_start(m_mosq);
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 10);
}

Subscriber::~Subscriber()
{
    // Disconnecting lets the network thread end by itself, and stopping the loop joins it; only
    // then may the client and the members its callbacks use go away.
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

// Subscribing from here repeats the subscription after each reconnect. A refused connection
// subscribes to nothing, so waitSubscribed runs out.
void Subscriber::onConnect(mosquitto* m, void* obj, int rc)
{
    auto* s = static_cast<Subscriber*>(obj);
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, s->m_topic.constData(), 1);
}

// The flag is not cleared on a lost connection: it says that a subscription was confirmed once,
// not that one is live now.
void Subscriber::onSubscribe(mosquitto*, void* obj, int, int, const int*)
{
    auto* s = static_cast<Subscriber*>(obj);
    std::lock_guard lock(s->m_mutex);
    s->m_subscribed = true;
}

// The library frees the message after the callback, so topic and payload are copied, before the
// lock is taken to keep it short.
void Subscriber::onMessage(mosquitto*, void* obj, const mosquitto_message* msg)
{
    auto* s = static_cast<Subscriber*>(obj);
    ReceivedMessage m;
    m.topic = QByteArray(msg->topic);
    m.payload = QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen);
    m.retained = msg->retain;
    std::lock_guard lock(s->m_mutex);
    s->m_messages.push_back(std::move(m));
}

bool Subscriber::waitSubscribed(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        {
            // The inner scope releases the mutex before the sleep; otherwise the callback would
            // have to wait to set the flag.
            std::lock_guard lock(m_mutex);
            if (m_subscribed)
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

std::vector<ReceivedMessage> Subscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<QJsonObject> Subscriber::records() const
{
    std::vector<QJsonObject> out;
    // messages() takes the lock itself; holding the mutex here as well would deadlock.
    for (const ReceivedMessage& m : messages())
        if (m.topic.endsWith("/record"))
            out.push_back(QJsonDocument::fromJson(m.payload).object());
    return out;
}

// Counts in place without copying the messages, which suits a test that asks repeatedly while it
// waits.
int Subscriber::recordCount() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const ReceivedMessage& m : m_messages)
        n += m.topic.endsWith("/record");
    return n;
}

float fixtureValue(int slot, int k)
{
    // Slot 10 with k 2 gives 3.7 + 201 - 50 = 154.7. Values repeat every 997 slots, so slots 1 and
    // 998 look alike.
    return float(slot % 997) * 0.37f + float(k) * 100.5f - 50;
}

std::vector<int32_t> storeRecords(const QString& dbPath, int count, const QDateTime& from,
                                  const std::function<void(PendingRecord&)>& shape)
{
    std::vector<int32_t> stored;
    SampleWriter db;
    if (db.open(dbPath).fault != DbFault::None)
        return stored;
    int32_t pos = db.recoveredPosition().value_or(0);
    for (int i = 0; i < count; ++i) {
        // Slots run from 1 to RingSlots: position 0 of an empty store gives 1, and the last slot
        // wraps to 1.
        pos = pos % RingSlots + 1;
        const QDateTime t = from.addSecs(i);
        PendingRecord r;
        r.date = dayCount(t.date());
        r.time = timeOfDay(t.time());
        r.month = t.date().month();
        if (shape)
            shape(r);
        else
            for (int k = 0; k < StoredReadings; ++k)
                r.values[size_t(k)] = fixtureValue(pos, k);
        // A failed store is left out of the result but its slot is still passed over, so the
        // result can be shorter than count.
        if (db.storeAt(pos, r).fault == DbFault::None)
            stored.push_back(pos);
    }
    return stored;
}

MqttSettings testSettings(int port)
{
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.meterId = QStringLiteral("meter");
    s.backlog = MqttSettings::Backlog::All;
    s.reconnectMinSeconds = 1;
    s.reconnectMaxSeconds = 1;
    // The identity fills in what is left empty; the meter id set above stays as it is.
    LineSpec line;
    line.port = 1;
    return resolvedMqttSettings(s, MeterIdentity(line, 1, MeterIdentity::Files::Alone));
}

void MessageLog::attach(MqttPublisher& p)
{
    // With receiver as context, a signal from another thread is delivered in the log's thread
    // through its event loop, so lines needs no lock.
    QObject::connect(&p, &MqttPublisher::message, &receiver,
                     [this](MqttPublisher::Event e, const QString& t) {
                         lines.push_back({e, t});
                     });
}

int MessageLog::count(MqttPublisher::Event e) const
{
    int n = 0;
    for (const auto& l : lines)
        n += l.first == e;
    return n;
}

QString MessageLog::text() const
{
    QStringList all;
    for (const auto& l : lines)
        all << l.second;
    return all.join(u'\n');
}

} // namespace tr::test
