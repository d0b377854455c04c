// The headless logger as a service manager runs it: readiness, the watchdog
// and the stop told over a real notify socket (a unix datagram socket bound
// here, named to the logger in NOTIFY_SOCKET as systemd names its own), a
// hangup ending the run as cleanly as SIGTERM, and the MQTT password given
// as a credential ($CREDENTIALS_DIRECTORY, as LoadCredential= passes it) or
// in a file the logger's user cannot read; and the frequency in hertz as
// mosquitto_sub reads it from the broker, with the Home Assistant entity
// that shows it.
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "engine/publish/MqttTestSupport.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

QString logger()
{
    return binDir() + QStringLiteral("/tr8420p-logger");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// The test's environment, with no fallback serial device: a port without a
// simulated meter names nothing, never a serial port of the machine.
QProcessEnvironment loggerEnvironment(const QTemporaryDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TR8420P_DEVICE_DIR"), dir.path() + QStringLiteral("/no-devices"));
    return env;
}

int storedCount(const QString& db)
{
    SqlFile f(db);
    return f.value(QStringLiteral("SELECT COUNT(*) FROM pv_data")).toInt();
}

// A unix datagram socket as a service manager binds it: at a path, or in
// the abstract namespace ("@name" in NOTIFY_SOCKET).
class NotifySocket {
public:
    NotifySocket(const QString& folder, bool abstract)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        QByteArray name;
        socklen_t length;
        if (abstract) {
            name = "tr8420p-test-notify-" + QByteArray::number(::getpid()) + '-' +
                   QByteArray::number(++s_count);
            std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size()));
            length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
            m_name = '@' + name;
        } else {
            name = QFile::encodeName(folder + QStringLiteral("/notify"));
            std::memcpy(a.sun_path, name.constData(), size_t(name.size()));
            length = socklen_t(sizeof a);
            m_name = name;
        }
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isBound() const { return m_bound; }
    QString name() const { return QString::fromUtf8(m_name); }
    // The datagrams received so far, one entry each.
    const QList<QByteArray>& messages()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            m_messages << QByteArray(buf, int(n));
        return m_messages;
    }
    int count(const QByteArray& line)
    {
        int n = 0;
        for (const QByteArray& m : messages())
            n += m.split('\n').contains(line);
        return n;
    }

private:
    static inline int s_count = 0;
    int m_fd = -1;
    bool m_bound = false;
    QByteArray m_name;
    QList<QByteArray> m_messages;
};

} // namespace

class tst_service : public QObject {
    Q_OBJECT
private slots:
    void readyOnceLinesAndStoresAreOpen_data();
    void readyOnceLinesAndStoresAreOpen();
    void watchdogKeptFromTheLoop_data();
    void watchdogKeptFromTheLoop();
    void hangupStopsCleanly();
    void passwordAsCredential_data();
    void passwordAsCredential();
    void passwordFileTheUserCannotRead();
    void frequencyInHertzOverMqtt();
};

void tst_service::readyOnceLinesAndStoresAreOpen_data()
{
    QTest::addColumn<bool>("abstract"); // the socket's name
    QTest::addColumn<bool>("meter");    // a simulated meter answers on port 1
    QTest::newRow("socket at a path, meter answering") << false << true;
    QTest::newRow("abstract socket, meter answering") << true << true;
    QTest::newRow("socket at a path, no device on the port") << false << false;
}

// READY=1 comes once, after the store made its file and the line tried its
// port, also when the port has no device: ready means running, not that
// every meter answers.
void tst_service::readyOnceLinesAndStoresAreOpen()
{
    QFETCH(bool, abstract);
    QFETCH(bool, meter);
    DataDir data;
    QTemporaryDir dir;
    NotifySocket socket(dir.path(), abstract);
    QVERIFY(socket.isBound());
    std::unique_ptr<Simulator> sim;
    if (meter) {
        sim = std::make_unique<Simulator>();
        QVERIFY(sim->isReady());
    }
    QProcessEnvironment env = loggerEnvironment(dir);
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.name());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QVERIFY2(waitFor(
                 [&] {
                     err += p.readAllStandardError();
                     return socket.count("READY=1") > 0;
                 },
                 10000),
             err.constData());
    // When READY=1 arrived the database was there; the port's first state
    // is said (before READY=1, on the other channel).
    QVERIFY(QFileInfo::exists(data.dbPath()));
    QVERIFY2(waitFor(
                 [&] {
                     err += p.readAllStandardError();
                     return err.contains(meter ? "link waiting" : "link device_gone");
                 },
                 5000),
             err.constData());
    const QByteArray ready = socket.messages().first();
    QVERIFY2(ready.contains("STATUS=logging 1 meter(s) on 1 line(s)"), ready.constData());
    if (meter)
        QVERIFY(waitFor([&] { return storedCount(data.dbPath()) >= 2; }, 10000));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(socket.count("READY=1"), 1);
    QCOMPARE(socket.count("STOPPING=1"), 1);
    // Nothing before READY=1 but READY=1 itself.
    QVERIFY(socket.messages().first().startsWith("READY=1\n"));
}

void tst_service::watchdogKeptFromTheLoop_data()
{
    QTest::addColumn<QString>("usec"); // WATCHDOG_USEC; empty: unset
    QTest::addColumn<QString>("pid");  // WATCHDOG_PID; empty: unset
    QTest::addColumn<bool>("kept");
    QTest::newRow("WATCHDOG_USEC of 0.4 s") << "400000"
                                            << "" << true;
    QTest::newRow("no WATCHDOG_USEC") << ""
                                      << "" << false;
    QTest::newRow("the watchdog of another process") << "400000"
                                                     << "1" << false;
}

void tst_service::watchdogKeptFromTheLoop()
{
    QFETCH(QString, usec);
    QFETCH(QString, pid);
    QFETCH(bool, kept);
    DataDir data;
    QTemporaryDir dir;
    NotifySocket socket(dir.path(), false);
    QVERIFY(socket.isBound());
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcessEnvironment env = loggerEnvironment(dir);
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.name());
    env.remove(QStringLiteral("WATCHDOG_USEC"));
    env.remove(QStringLiteral("WATCHDOG_PID"));
    if (!usec.isEmpty())
        env.insert(QStringLiteral("WATCHDOG_USEC"), usec);
    if (!pid.isEmpty())
        env.insert(QStringLiteral("WATCHDOG_PID"), pid);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QVERIFY(waitFor([&] { return socket.count("READY=1") > 0; }, 10000));
    if (kept)
        // At half the interval: 5 within 2.5 s even on a busy machine.
        QVERIFY2(waitFor([&] { return socket.count("WATCHDOG=1") >= 5; }, 10000),
                 qPrintable(QString::number(socket.count("WATCHDOG=1"))));
    else
        QTest::qWait(1500);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    if (!kept)
        QCOMPARE(socket.count("WATCHDOG=1"), 0);
}

// A hangup, as a closing terminal or "systemctl kill -s HUP" sends it, stops
// like SIGTERM: the records taken are stored, the stop is said, the status
// is 0.
void tst_service::hangupStopsCleanly()
{
    DataDir data;
    QTemporaryDir dir;
    NotifySocket socket(dir.path(), false);
    QVERIFY(socket.isBound());
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcessEnvironment env = loggerEnvironment(dir);
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socket.name());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QVERIFY(
        waitFor([&] { return QFileInfo::exists(data.dbPath()) && storedCount(data.dbPath()) >= 2; },
                10000));
    ::kill(pid_t(p.processId()), SIGHUP);
    QVERIFY(p.waitForFinished(10000));
    const QByteArray err = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(err.contains(" stopping (hangup)\n"), err.constData());
    QVERIFY2(err.endsWith(" stopped\n"), err.constData());
    QVERIFY(storedCount(data.dbPath()) >= 2);
    QCOMPARE(socket.count("STOPPING=1"), 1);
    QVERIFY(socket.messages().last().contains("STATUS=stopping (hangup)"));
}

void tst_service::passwordAsCredential_data()
{
    QTest::addColumn<QString>("passwordFile"); // password_file in the config
    QTest::addColumn<bool>("credentials");     // $CREDENTIALS_DIRECTORY holds mqtt-password
    QTest::addColumn<QString>("said");         // empty: it connects and publishes
    QTest::newRow("a credential by its name") << "mqtt-password" << true << "";
    QTest::newRow("a credential the unit does not load")
        << "other-password" << true
        << "password file other-password: the service was given no credential of that name (in "
           "$CREDENTIALS_DIRECTORY, <folder>); add "
           "LoadCredential=other-password:/etc/tr8420p/other-password to the unit";
    QTest::newRow("a name, without credentials")
        << "mqtt-password" << false
        << "password file mqtt-password: no such file; a name without a folder is read from the "
           "credentials a service is given (LoadCredential=mqtt-password:FILE in a systemd "
           "unit), and this program was given none";
}

// The password reaches a broker that wants it only when it is right: a
// credential is read from $CREDENTIALS_DIRECTORY, and a missing one is named
// with the line of the unit that passes it.
void tst_service::passwordAsCredential()
{
    QFETCH(QString, passwordFile);
    QFETCH(bool, credentials);
    QFETCH(QString, said);
    DataDir data;
    QTemporaryDir dir, credentialDir;
    const QString accounts = dir.path() + QStringLiteral("/passwd");
    QVERIFY(makePasswordFile(accounts, QStringLiteral("tester"), QStringLiteral("s3cret-pw")));
    Broker broker(dir.path());
    broker.allowAnonymous = false;
    broker.extraConfig << QStringLiteral("password_file ") + accounts;
    QVERIFY(broker.start());
    const Subscriber::Login login{"tester", "s3cret-pw", {}};
    Subscriber sub(broker.port(), "tr8420p/meter/record", "credential-test", login);
    QVERIFY(sub.waitSubscribed(5000));
    writeFile(credentialDir.path() + QStringLiteral("/mqtt-password"), "s3cret-pw\n");
    QVERIFY(::chmod(QFile::encodeName(credentialDir.path() + "/mqtt-password").constData(), 0400) ==
            0);
    const QString config = dir.path() + QStringLiteral("/plant.conf");
    writeFile(config, QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nmeter_id=meter\n"
                                     "username=tester\npassword_file=%2\n")
                          .arg(broker.port())
                          .arg(passwordFile)
                          .toUtf8());
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcessEnvironment env = loggerEnvironment(dir);
    env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    if (credentials)
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentialDir.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path()); // holds no file of the credential's name
    p.start(logger(), {"--config", config, "--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    if (said.isEmpty()) {
        QVERIFY(waitFor([&] { return sub.recordCount() >= 2; }, 10000));
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("mqtt: connected to"), err.constData());
        QVERIFY(!err.contains("s3cret"));
        return;
    }
    QVERIFY(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 2);
    said.replace(QStringLiteral("<folder>"), credentialDir.path());
    QVERIFY2(err.contains(said), qPrintable(err));
    QCOMPARE(sub.recordCount(), 0);
}

// A password file the logger's user may not read is said as such, with the
// way to mend it, and ends the start with status 2. Root reads any file, so
// a test run as root runs the logger as nobody.
void tst_service::passwordFileTheUserCannotRead()
{
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString home = dir.path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(home));
    QVERIFY(::chmod(QFile::encodeName(home).constData(), 0777) == 0);
    const QString secret = dir.path() + QStringLiteral("/mqtt-password");
    writeFile(secret, "s3cret-pw\n");
    QVERIFY(::chmod(QFile::encodeName(secret).constData(), ::geteuid() == 0 ? 0600 : 0) == 0);
    const QString config = dir.path() + QStringLiteral("/plant.conf");
    const int port = freeLoopbackPort();
    writeFile(config, QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nusername=tester\n"
                                     "password_file=%2\n")
                          .arg(port)
                          .arg(secret)
                          .toUtf8());
    QVERIFY(::chmod(QFile::encodeName(config).constData(), 0644) == 0);
    QProcessEnvironment env = loggerEnvironment(dir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home);
    env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    if (::geteuid() == 0)
        p.setChildProcessModifier([] {
            constexpr uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(127);
        });
    p.start(logger(), {"--config", config, "--port", "1", "--address", "1"});
    QVERIFY(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(
        QRegularExpression(QStringLiteral("password file %1: user \\S+ \\(uid \\d+\\) may not "
                                          "read it \\(owner \\S+, group \\S+, mode 0[0-7]+\\); "
                                          "as a system service, pass it as a credential "
                                          "instead \\(LoadCredential=mqtt-password:%1 in the "
                                          "unit, password_file=mqtt-password in the config\\)")
                               .arg(QRegularExpression::escape(secret)))
            .match(err)
            .hasMatch(),
        qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("s3cret")));
}

// The logger against the simulated meter (50.00 Hz give or take 0.03) and a
// broker; mosquitto_sub, a client of the broker's own package, reads a record
// and the retained discovery config of the frequency.
void tst_service::frequencyInHertzOverMqtt()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Simulator sim;
    QVERIFY(sim.isReady());
    const QString config = dir.path() + QStringLiteral("/plant.conf");
    writeFile(config, QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nmeter_id=meter\n"
                                     "discovery=homeassistant\n")
                          .arg(broker.port())
                          .toUtf8());
    QProcess p;
    p.setProcessEnvironment(loggerEnvironment(dir));
    p.start(logger(), {"--config", config, "--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    const auto read = [&](const QString& topic, int count) {
        QProcess sub;
        sub.start(QStringLiteral("mosquitto_sub"),
                  {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", topic, "-C",
                   QString::number(count), "-W", "20"});
        sub.waitForFinished(30000);
        return sub.readAllStandardOutput().trimmed().split('\n');
    };
    // Records until one holds a fresh answer.
    QJsonObject record;
    for (int i = 0; i < 10 && record.value(QStringLiteral("link")) != QStringLiteral("ok"); ++i)
        record = QJsonDocument::fromJson(read(QStringLiteral("tr8420p/meter/record"), 1).last())
                     .object();
    QCOMPARE(record.value(QStringLiteral("link")).toString(), QStringLiteral("ok"));
    const double raw = record.value(QStringLiteral("frequency")).toDouble();
    const double hz = record.value(QStringLiteral("frequency_hz")).toDouble();
    QVERIFY2(raw > 4990 && raw < 5010, qPrintable(QString::number(raw)));
    QCOMPARE(hz, raw / 100);
    const QJsonObject entity =
        QJsonDocument::fromJson(
            read(QStringLiteral("homeassistant/sensor/meter/frequency/config"), 1).last())
            .object();
    QCOMPARE(entity.value(QStringLiteral("value_template")).toString(),
             QStringLiteral("{{ value_json.frequency_hz }}"));
    QCOMPARE(entity.value(QStringLiteral("unit_of_measurement")).toString(), QStringLiteral("Hz"));
    QCOMPARE(entity.value(QStringLiteral("device_class")).toString(), QStringLiteral("frequency"));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_service)
#include "tst_service.moc"
