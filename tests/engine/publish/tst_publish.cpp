// The MQTT publisher against a real mosquitto on the loopback: records in
// time order with the file's values, a first start, a broker stopped while
// records are stored and while a backlog of many batches is sent, a publisher
// killed during an outage and while sending,
// logins and TLS accepted and refused, a broker that is not there at first,
// the status with its will, and the Home Assistant discovery configs.
#include <QtTest>

#include <csignal>
#include <ctime>
#include <set>
#include <thread>

#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/Numbers.h"
#include "engine/export/ExportFixture.h"
#include "engine/publish/MqttTestSupport.h"
#include "publish/MqttHub.h"
#include "publish/MqttPublisher.h"
#include "publish/Outbox.h"

using namespace tr;
using namespace tr::test;

Q_DECLARE_METATYPE(tr::MqttSettings::Backlog)

namespace {

// Every record's local time is taken in a zone eight hours east of UTC with
// no daylight saving, set before Qt reads the zone.
const bool zoneSet = [] {
    qputenv("TZ", "XST-8");
    tzset();
    return true;
}();

using Event = MqttPublisher::Event;

// Written out here rather than taken from the code under test.
const QStringList Keys = [] {
    QStringList k = {"time", "slot", "measured", "retransmission", "frequency"};
    for (int i = 4; i <= 8; ++i)
        k << QStringLiteral("input%1").arg(i);
    // reading8..reading25 (always 0) stay out; the value fields follow.
    k << "measured_value"
      << "unit"
      << "relay1"
      << "relay2" << QStringLiteral("link")
      << "frequency_hz"; // after link: a consumer of the older layout finds its keys in place
    return k;
}();

const QByteArray Topics = "tr8420p/meter/#";

QStringList keysInOrder(const QByteArray& payload)
{
    QStringList keys;
    static const QRegularExpression key(QStringLiteral("\"([a-z0-9_]+)\":"));
    auto it = key.globalMatch(QString::fromUtf8(payload));
    while (it.hasNext())
        keys << it.next().captured(1);
    return keys;
}

// The slots of the records received, each once, in the order of their first
// arrival.
std::vector<int> firstArrivals(const Subscriber& sub)
{
    std::vector<int> order;
    std::set<int> seen;
    for (const QJsonObject& r : sub.records()) {
        const int slot = r.value(QStringLiteral("slot")).toInt();
        if (seen.insert(slot).second)
            order.push_back(slot);
    }
    return order;
}

bool hasAll(const Subscriber& sub, const std::vector<int32_t>& wanted)
{
    std::set<int> got;
    for (const QJsonObject& r : sub.records())
        got.insert(r.value(QStringLiteral("slot")).toInt());
    for (int32_t s : wanted)
        if (!got.count(s))
            return false;
    return true;
}

// The last status the subscriber saw.
QByteArray lastStatus(const Subscriber& sub)
{
    QByteArray status;
    for (const ReceivedMessage& m : sub.messages())
        if (m.topic.endsWith("/status"))
            status = m.payload;
    return status;
}

// The retained status, as a subscriber that comes now reads it.
QByteArray retainedStatus(int port, const Subscriber::Login& login = {})
{
    Subscriber s(port, "tr8420p/meter/status", "status-reader", login);
    if (!s.waitSubscribed(5000))
        return "no subscription";
    waitFor([&] { return !s.messages().empty(); }, 3000);
    const auto m = s.messages();
    return m.empty() ? QByteArray("none") : m.front().payload;
}

// Stores count fresh records of a meter with inputType from the time `from`
// on, through the store's own path, which keeps the input type in meter_log.
void storeMeasured(const QString& db, int count, const QDateTime& from, int32_t inputType)
{
    const auto stored = storeRecords(db, count, from, [inputType](PendingRecord& r) {
        r.values[0] = 2205;
        r.inputType = inputType;
        r.decimals = 1;
    });
    QCOMPARE(int(stored.size()), count);
}

// The retained discovery configs, as a subscriber that comes now reads them,
// by topic.
std::map<QByteArray, QJsonObject> retainedConfigs(int port)
{
    std::map<QByteArray, QJsonObject> out;
    Subscriber s(port, "homeassistant/#", "discovery-reader");
    if (!s.waitSubscribed(5000))
        return out;
    waitFor([&] { return s.messages().size() >= 5; }, 3000);
    waitFor([] { return false; }, 300); // nothing more comes
    for (const ReceivedMessage& m : s.messages()) {
        if (!m.retained)
            return {{"not retained: " + m.topic, {}}};
        out[m.topic] = QJsonDocument::fromJson(m.payload).object();
    }
    return out;
}

// Keeps storing one record every 100 ms, and tells the publisher, for ms.
void keepStoring(const QString& db, QDateTime& clock, std::vector<int32_t>& stored,
                 MqttPublisher* pub, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        for (int32_t s : storeRecords(db, 1, clock))
            stored.push_back(s);
        clock = clock.addSecs(1);
        if (pub)
            pub->recordsStored();
        waitFor([] { return false; }, 100);
    }
}

// The publisher of publishchild, in a process of its own.
class ChildPublisher {
public:
    ChildPublisher(const QString& db, int port)
    {
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(binDir() + QStringLiteral("/publishchild"), {db, QString::number(port)});
        m_proc.waitForStarted(5000);
    }
    ~ChildPublisher() { killHard(); }
    void killHard()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_proc.processId()), SIGKILL);
        m_proc.waitForFinished(5000);
    }
    QByteArray output()
    {
        m_out += m_proc.readAll();
        return m_out;
    }

private:
    QProcess m_proc;
    QByteArray m_out;
};

} // namespace

class tst_publish : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsArriveInOrder_data();
    void recordsArriveInOrder();
    void firstStartBeginsWithNewRecords();
    void waitsForTheStoresFile_data();
    void waitsForTheStoresFile();
    void brokerStoppedLosesNothing();
    void brokerStoppedDuringCatchUp();
    void killedPublisherResumes_data();
    void killedPublisherResumes();
    void sideFileIsWrittenWhenItIsWorthIt();
    void login_data();
    void login();
    void tls_data();
    void tls();
    void brokerNotThereAtFirst();
    void cleanStopSaysOffline();
    void hubWakesOnlyTheMetersThatStored();
    void discoveryConfigs_data();
    void discoveryConfigs();

private:
    QTemporaryDir m_certDir;
    TestCertificates m_certs;
    bool m_certsMade = false;
};

void tst_publish::initTestCase()
{
    QVERIFY(zoneSet);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty(),
             "mosquitto (Debian package mosquitto) is needed");
    QString error;
    m_certsMade = m_certs.make(m_certDir.path(), &error);
    QVERIFY2(m_certsMade, qPrintable(error));
}

void tst_publish::recordsArriveInOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("last");
    QTest::newRow("from slot 1") << 30 << 30;
    QTest::newRow("across the wrap") << 30 << 10;
}

void tst_publish::recordsArriveInOrder()
{
    QFETCH(int, count);
    QFETCH(int, last);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{count, last, at(QStringLiteral("2026-12-22T14:30:05"))};
    writeRing(data.dbPath(), ring);
    const auto rows = fileRows(data.dbPath());

    Subscriber sub(broker.port(), Topics, "order");
    QVERIFY(sub.waitSubscribed(5000));
    MqttPublisher pub(data.dbPath(), testSettings(broker.port()));
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    QVERIFY2(waitFor([&] { return sub.recordCount() >= count; }, 10000), qPrintable(log.text()));

    std::vector<ReceivedMessage> msgs;
    for (const ReceivedMessage& m : sub.messages())
        if (m.topic == "tr8420p/meter/record")
            msgs.push_back(m);
    QCOMPARE(int(msgs.size()), count);
    for (int i = 0; i < count; ++i) {
        const QJsonObject r = QJsonDocument::fromJson(msgs[size_t(i)].payload).object();
        const int slot = ring.slotAt(i);
        QCOMPARE(r.value("slot").toInt(), slot);
        QCOMPARE(r.value("time").toString(), isoText(ring.timeAt(i)) + QStringLiteral("+08:00"));
        QCOMPARE(r.value("link").toString(), QStringLiteral("ok"));
        QCOMPARE(keysInOrder(msgs[size_t(i)].payload), Keys);
        const FileRow& row = rows.at(slot);
        for (int k = 0; k < InputRegCount; ++k)
            QCOMPARE(float(r.value(Keys[2 + k]).toDouble()), row.values[size_t(k)].toFloat());
    }
    QCOMPARE(lastStatus(sub), QByteArray("online"));

    // Records stored from now on follow, once each.
    const auto more = storeRecords(data.dbPath(), 3, ring.newest.addSecs(1));
    QCOMPARE(int(more.size()), 3);
    pub.recordsStored();
    QVERIFY(waitFor([&] { return sub.recordCount() >= count + 3; }, 5000));
    const auto records = sub.records();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(records[size_t(count + i)].value("slot").toInt(), more[size_t(i)]);
    QVERIFY(waitFor(
        [&] {
            const AckedState st = readAckedFile(MqttPublisher::ackedFilePath(data.dbPath()));
            return st.kind == AckedState::Kind::After && st.key.slot == more.back();
        },
        15000)); // written every 10 s while records are acknowledged
    waitFor([] { return false; }, 300);
    QCOMPARE(sub.recordCount(), count + 3);
    QCOMPARE(retainedStatus(broker.port()), QByteArray("online"));
}

void tst_publish::firstStartBeginsWithNewRecords()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{20, 20, at(QStringLiteral("2026-12-22T08:00:00"))};
    writeRing(data.dbPath(), ring);
    Subscriber sub(broker.port(), Topics, "first");
    QVERIFY(sub.waitSubscribed(5000));

    MqttSettings s = testSettings(broker.port());
    s.backlog = MqttSettings::Backlog::New;
    MqttPublisher pub(data.dbPath(), s);
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    // The side file names the newest record before anything is sent.
    const QString side = MqttPublisher::ackedFilePath(data.dbPath());
    QVERIFY(waitFor([&] { return readAckedFile(side).kind == AckedState::Kind::After; }, 3000));
    QCOMPARE(readAckedFile(side).key.slot, int64_t(20));
    QVERIFY(waitFor([&] { return pub.isConnected(); }, 5000));

    const auto more = storeRecords(data.dbPath(), 2, ring.newest.addSecs(1));
    pub.recordsStored();
    QVERIFY(waitFor([&] { return sub.recordCount() >= 2; }, 5000));
    waitFor([] { return false; }, 500);
    const auto got = firstArrivals(sub);
    QCOMPARE(got, std::vector<int>(more.begin(), more.end()));
    QVERIFY2(!log.has(Event::CatchingUp), qPrintable(log.text()));
}

// On a clean first start the publisher may connect before its store made
// the file: it says nothing of it and sends the records once they are there.
void tst_publish::waitsForTheStoresFile_data()
{
    QTest::addColumn<MqttSettings::Backlog>("backlog");
    QTest::newRow("new records") << MqttSettings::Backlog::New;
    QTest::newRow("the whole ring") << MqttSettings::Backlog::All;
}

void tst_publish::waitsForTheStoresFile()
{
    QFETCH(MqttSettings::Backlog, backlog);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), Topics, "nofile");
    QVERIFY(sub.waitSubscribed(5000));
    QVERIFY(!QFile::exists(data.dbPath()));

    MqttSettings s = testSettings(broker.port());
    s.backlog = backlog;
    MqttPublisher pub(data.dbPath(), s);
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    QVERIFY(waitFor([&] { return pub.isConnected(); }, 5000));
    pub.recordsStored();                 // a wake-up before the file exists reads nothing
    waitFor([] { return false; }, 1500); // past a retry
    QVERIFY2(!log.has(Event::Problem), qPrintable(log.text()));

    const auto stored = storeRecords(data.dbPath(), 3, at(QStringLiteral("2026-12-22T09:00:00")));
    QCOMPARE(int(stored.size()), 3);
    pub.recordsStored();
    QVERIFY2(waitFor([&] { return sub.recordCount() >= 3; }, 5000), qPrintable(log.text()));
    QCOMPARE(firstArrivals(sub), std::vector<int>(stored.begin(), stored.end()));
    QVERIFY2(!log.has(Event::Problem), qPrintable(log.text()));
}

void tst_publish::brokerStoppedLosesNothing()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{10, 65495, at(QStringLiteral("2026-12-22T23:59:50"))};
    writeRing(data.dbPath(), ring);
    std::vector<int32_t> expected;
    for (int i = 0; i < ring.count; ++i)
        expected.push_back(ring.slotAt(i));

    Subscriber sub(broker.port(), Topics, "outage");
    QVERIFY(sub.waitSubscribed(5000));
    MqttPublisher pub(data.dbPath(), testSettings(broker.port()));
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    QVERIFY(waitFor([&] { return hasAll(sub, expected); }, 10000));

    // The broker goes away for 10 s while the logger stores a record every
    // 100 ms (the ring wraps and the day changes on the way).
    QDateTime clock = ring.newest.addSecs(1);
    broker.stop();
    keepStoring(data.dbPath(), clock, expected, &pub, 10000);
    QVERIFY2(log.has(Event::ConnectionLost), qPrintable(log.text()));
    QVERIFY(!pub.isConnected());
    QVERIFY(broker.start());
    keepStoring(data.dbPath(), clock, expected, &pub, 500);

    QVERIFY2(waitFor([&] { return hasAll(sub, expected); }, 15000), qPrintable(log.text()));
    // Each in time order of its first arrival, which is the order stored.
    QCOMPARE(firstArrivals(sub), std::vector<int>(expected.begin(), expected.end()));
    QVERIFY(waitFor([&] { return log.has(Event::CaughtUp); }, 5000));
    // The connection's events and the outbox's come from threads of their
    // own: the second Connected may be told after the catch-up.
    QVERIFY2(waitFor([&] { return log.count(Event::Connected) >= 2; }, 5000),
             qPrintable(log.text()));
    QVERIFY2(log.has(Event::CatchingUp), qPrintable(log.text()));
}

void tst_publish::brokerStoppedDuringCatchUp()
{
    // A backlog of many batches that wraps in the ring: the broker goes away
    // while batches are out and the next one is read ahead, records stored
    // meanwhile change the file under the reader, and every record still
    // arrives, first in the order stored.
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{30000, 5000, at(QStringLiteral("2026-12-22T08:00:00"))};
    writeRing(data.dbPath(), ring);
    std::vector<int32_t> expected;
    for (int i = 0; i < ring.count; ++i)
        expected.push_back(ring.slotAt(i));

    Subscriber sub(broker.port(), Topics, "catch-up");
    QVERIFY(sub.waitSubscribed(5000));
    MqttPublisher pub(data.dbPath(), testSettings(broker.port()));
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    QVERIFY2(waitFor([&] { return sub.recordCount() >= 3000; }, 30000), qPrintable(log.text()));
    broker.stop();
    QVERIFY(sub.recordCount() < ring.count); // stopped with most of the backlog to send
    QDateTime clock = ring.newest.addSecs(1);
    keepStoring(data.dbPath(), clock, expected, &pub, 2000);
    QVERIFY(broker.start());
    keepStoring(data.dbPath(), clock, expected, &pub, 500);

    QVERIFY2(
        waitFor([&] { return sub.recordCount() >= int(expected.size()) && hasAll(sub, expected); },
                60000),
        qPrintable(log.text()));
    QCOMPARE(firstArrivals(sub), std::vector<int>(expected.begin(), expected.end()));
    QVERIFY2(waitFor([&] { return log.has(Event::CaughtUp); }, 10000), qPrintable(log.text()));
}

void tst_publish::killedPublisherResumes_data()
{
    QTest::addColumn<int>("backlog");
    QTest::addColumn<QString>("when");
    QTest::newRow("during a broker outage") << 5 << "outage";
    QTest::newRow("while sending a backlog") << 5000 << "sending";
    // Records read and sent, not acknowledged, for more than a second.
    QTest::newRow("while the broker answers nothing") << 5000 << "silent";
}

void tst_publish::killedPublisherResumes()
{
    QFETCH(int, backlog);
    QFETCH(QString, when);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{backlog, backlog, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    std::vector<int32_t> expected;
    for (int i = 0; i < ring.count; ++i)
        expected.push_back(ring.slotAt(i));
    QDateTime clock = ring.newest.addSecs(1);
    Subscriber sub(broker.port(), Topics, "killed");
    QVERIFY(sub.waitSubscribed(5000));

    auto child = std::make_unique<ChildPublisher>(data.dbPath(), broker.port());
    if (when == QLatin1String("outage")) {
        QVERIFY2(waitFor([&] { return hasAll(sub, expected); }, 10000), child->output());
        broker.stop();
        keepStoring(data.dbPath(), clock, expected, nullptr, 2000);
        child->killHard();
        keepStoring(data.dbPath(), clock, expected, nullptr, 1000);
        QVERIFY(broker.start());
    } else {
        QVERIFY2(waitFor([&] { return sub.recordCount() >= 300; }, 10000), child->output());
        if (when == QLatin1String("silent")) {
            broker.pause();
            waitFor([] { return false; }, 1500); // the side file is written meanwhile
        }
        child->killHard();
        broker.resume();
        QVERIFY(sub.recordCount() < backlog); // killed with records still to send
        // The broker gives the will of the killed publisher.
        QVERIFY(waitFor([&] { return lastStatus(sub) == "offline"; }, 5000));
    }
    child = std::make_unique<ChildPublisher>(data.dbPath(), broker.port());
    keepStoring(data.dbPath(), clock, expected, nullptr, 500);
    QVERIFY2(waitFor([&] { return hasAll(sub, expected); }, 20000), child->output());
    QCOMPARE(firstArrivals(sub), std::vector<int>(expected.begin(), expected.end()));
    QVERIFY(waitFor([&] { return lastStatus(sub) == "online"; }, 3000));
}

namespace {

// The inode of a file, which its every write anew (a new file renamed over
// the name) changes; 0 when there is none.
quint64 inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

} // namespace

// Records acknowledged each second do not rewrite the side file each second;
// a stop writes it with the last one.
void tst_publish::sideFileIsWrittenWhenItIsWorthIt()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const Ring ring{3, 3, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    Subscriber sub(broker.port(), Topics, "sidefile");
    QVERIFY(sub.waitSubscribed(5000));
    MqttPublisher pub(data.dbPath(), testSettings(broker.port()));
    QVERIFY(pub.start());
    QVERIFY(waitFor([&] { return pub.isConnected(); }, 5000));
    const QString side = MqttPublisher::ackedFilePath(data.dbPath());
    QDateTime clock = ring.newest.addSecs(1);
    std::vector<int32_t> stored;
    std::set<quint64> inodes;
    QElapsedTimer t;
    t.start();
    // Six seconds of one record every 200 ms, each acknowledged.
    while (t.elapsed() < 6000) {
        keepStoring(data.dbPath(), clock, stored, &pub, 200);
        if (const quint64 ino = inodeOf(side))
            inodes.insert(ino);
    }
    QVERIFY(waitFor([&] { return sub.recordCount() >= int(stored.size()); }, 5000));
    // The file the start wrote, and at most one write since.
    QVERIFY2(inodes.size() <= 2, qPrintable(QString::number(inodes.size())));
    pub.stop();
    const AckedState st = readAckedFile(side);
    QCOMPARE(int(st.kind), int(AckedState::Kind::After));
    QCOMPARE(st.key.slot, int64_t(stored.back()));
}

void tst_publish::login_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password"); // the password file's content; empty: none
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right password") << "tester" << QByteArray("s3cret-pw\n") << true;
    QTest::newRow("right password, CRLF") << "tester" << QByteArray("s3cret-pw\r\nmore\n") << true;
    QTest::newRow("wrong password") << "tester" << QByteArray("wrong-pw\n") << false;
    QTest::newRow("unknown user") << "nobody" << QByteArray("s3cret-pw\n") << false;
    QTest::newRow("no password") << "tester" << QByteArray() << false;
}

void tst_publish::login()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    DataDir data;
    QTemporaryDir dir;
    const QString accounts = dir.path() + QStringLiteral("/passwd");
    QVERIFY(makePasswordFile(accounts, QStringLiteral("tester"), QStringLiteral("s3cret-pw")));
    Broker broker(dir.path());
    broker.allowAnonymous = false;
    broker.extraConfig << QStringLiteral("password_file ") + accounts;
    QVERIFY(broker.start());
    writeRing(data.dbPath(), Ring{3, 3, at(QStringLiteral("2026-12-22T10:00:00"))});
    const Subscriber::Login login{"tester", "s3cret-pw", {}};
    Subscriber sub(broker.port(), Topics, "login", login);
    QVERIFY(sub.waitSubscribed(5000));

    MqttSettings s = testSettings(broker.port());
    s.username = user;
    if (!password.isEmpty()) {
        s.passwordFile = dir.path() + QStringLiteral("/publisher-password");
        QFile f(s.passwordFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(password);
    }
    MqttPublisher pub(data.dbPath(), s);
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    if (accepted) {
        QVERIFY2(waitFor([&] { return sub.recordCount() >= 3; }, 5000), qPrintable(log.text()));
        QVERIFY(waitFor([&] { return log.has(Event::Connected); }, 3000));
        QVERIFY(!log.has(Event::Refused));
    } else {
        QVERIFY2(waitFor([&] { return log.has(Event::Refused); }, 5000), qPrintable(log.text()));
        waitFor([] { return false; }, 2500); // two more attempts
        QCOMPARE(sub.recordCount(), 0);
        QVERIFY(!pub.isConnected());
        QCOMPARE(log.count(Event::Refused), 1); // told once, retried quietly
        QVERIFY(!log.has(Event::Connected));
        QVERIFY2(log.text().contains(QStringLiteral("127.0.0.1:%1").arg(broker.port())),
                 qPrintable(log.text()));
        QCOMPARE(readAckedFile(MqttPublisher::ackedFilePath(data.dbPath())).kind,
                 AckedState::Kind::Everything);
    }
    QVERIFY(!log.text().contains(QStringLiteral("s3cret")));
    QVERIFY(!log.text().contains(QStringLiteral("wrong-pw")));
}

void tst_publish::tls_data()
{
    QTest::addColumn<QString>("ca"); // "ca", "other" or "" (no TLS)
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the broker's CA") << "ca"
                                     << "127.0.0.1" << true;
    QTest::newRow("another CA") << "other"
                                << "127.0.0.1" << false;
    QTest::newRow("a name the certificate lacks") << "ca"
                                                  << "localhost" << false;
    QTest::newRow("no TLS to a TLS port") << ""
                                          << "127.0.0.1" << false;
}

void tst_publish::tls()
{
    QFETCH(QString, ca);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QVERIFY(m_certsMade);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    broker.extraConfig << QStringLiteral("cafile ") + m_certs.caFile
                       << QStringLiteral("certfile ") + m_certs.certFile
                       << QStringLiteral("keyfile ") + m_certs.keyFile;
    QVERIFY(broker.start());
    writeRing(data.dbPath(), Ring{3, 3, at(QStringLiteral("2026-12-22T10:00:00"))});
    Subscriber sub(broker.port(), Topics, "tls", {{}, {}, m_certs.caFile});
    QVERIFY(sub.waitSubscribed(5000));

    MqttSettings s = testSettings(broker.port());
    s.host = host;
    if (ca == QLatin1String("ca"))
        s.caFile = m_certs.caFile;
    else if (ca == QLatin1String("other"))
        s.caFile = m_certs.otherCaFile;
    MqttPublisher pub(data.dbPath(), s);
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    if (accepted) {
        QVERIFY2(waitFor([&] { return sub.recordCount() >= 3; }, 5000), qPrintable(log.text()));
        QVERIFY(waitFor([&] { return log.has(Event::Connected); }, 3000));
        return;
    }
    QVERIFY2(waitFor([&] { return !log.lines.empty(); }, 5000), qPrintable(log.text()));
    waitFor([] { return false; }, 1500);
    QCOMPARE(sub.recordCount(), 0);
    QVERIFY2(!log.has(Event::Connected), qPrintable(log.text()));
    if (!ca.isEmpty()) {
        QVERIFY2(log.has(Event::Refused), qPrintable(log.text()));
        QVERIFY2(log.text().contains(QStringLiteral("certificate verify failed")),
                 qPrintable(log.text()));
        QCOMPARE(log.count(Event::Refused), 1);
    }
}

void tst_publish::brokerNotThereAtFirst()
{
    DataDir data;
    QTemporaryDir dir;
    // The subscriber's session is made on a broker that is then stopped, so
    // that it receives what the next broker on the port takes; the publisher
    // never sees the first one.
    Broker broker(dir.path());
    std::unique_ptr<Subscriber> sub;
    {
        QVERIFY(broker.start());
        sub = std::make_unique<Subscriber>(broker.port(), Topics, "late");
        QVERIFY(sub->waitSubscribed(5000));
        broker.stop();
    }
    const Ring ring{5, 5, at(QStringLiteral("2026-12-22T10:00:00"))};
    writeRing(data.dbPath(), ring);
    std::vector<int32_t> expected;
    for (int i = 0; i < ring.count; ++i)
        expected.push_back(ring.slotAt(i));
    QDateTime clock = ring.newest.addSecs(1);

    MqttPublisher pub(data.dbPath(), testSettings(broker.port()));
    MessageLog log;
    log.attach(pub);
    QVERIFY(pub.start());
    QVERIFY2(waitFor([&] { return log.has(Event::Unreachable); }, 5000), qPrintable(log.text()));
    keepStoring(data.dbPath(), clock, expected, &pub, 2500);
    QCOMPARE(log.count(Event::Unreachable), 1); // told once, retried every second
    QVERIFY2(log.text().contains(QStringLiteral("127.0.0.1:%1").arg(broker.port())),
             qPrintable(log.text()));
    QCOMPARE(readAckedFile(MqttPublisher::ackedFilePath(data.dbPath())).kind,
             AckedState::Kind::Everything);

    QVERIFY(broker.start());
    QVERIFY2(waitFor([&] { return hasAll(*sub, expected); }, 10000), qPrintable(log.text()));
    QCOMPARE(firstArrivals(*sub), std::vector<int>(expected.begin(), expected.end()));
    QVERIFY(waitFor([&] { return log.has(Event::CaughtUp); }, 3000));
    const QString caughtUp =
        QStringLiteral("mqtt: catching up %1 records").arg(int(expected.size()));
    QVERIFY2(log.text().contains(caughtUp), qPrintable(log.text()));
}

// Several meters over the hub: a store's notice, from its own thread, sends
// that meter's new records and no other's; once the hub stopped, a notice
// that a store thread still holds does nothing, and what was stored after
// the stop follows on the next start.
void tst_publish::hubWakesOnlyTheMetersThatStored()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/#", "hub");
    QVERIFY(sub.waitSubscribed(5000));
    const QString dbA = data.path() + QStringLiteral("/a.db");
    const QString dbB = data.path() + QStringLiteral("/b.db");
    const QDateTime from = at(QStringLiteral("2026-12-22T08:00:00"));
    storeRecords(dbA, 1, from);
    storeRecords(dbB, 1, from);
    auto records = [&](const QByteArray& meter) {
        int n = 0;
        for (const ReceivedMessage& m : sub.messages())
            n += m.topic == "tr8420p/" + meter + "/record";
        return n;
    };
    auto settings = [&](const QString& id) {
        MqttSettings s = testSettings(broker.port());
        s.meterId = id;
        s.backlog = MqttSettings::Backlog::New;
        return s;
    };
    std::function<void()> noticeA;
    {
        MqttHub hub(settings(QStringLiteral("box")));
        const int a = hub.addMeter(dbA, settings(QStringLiteral("box-a")), nullptr);
        const int b = hub.addMeter(dbB, settings(QStringLiteral("box-b")), nullptr);
        QCOMPARE(b, a + 1);
        noticeA = hub.storedNotice(a);
        QVERIFY(hub.start());
        QVERIFY(waitFor([&] { return hub.isConnected(); }, 5000));
        // The side files name where each meter begins before anything new.
        QVERIFY(waitFor(
            [&] {
                return readAckedFile(MqttPublisher::ackedFilePath(dbA)).kind ==
                           AckedState::Kind::After &&
                       readAckedFile(MqttPublisher::ackedFilePath(dbB)).kind ==
                           AckedState::Kind::After;
            },
            3000));
        storeRecords(dbA, 2, from.addSecs(1));
        storeRecords(dbB, 2, from.addSecs(1));
        std::thread store([&] { noticeA(); });
        store.join();
        QVERIFY(waitFor([&] { return records("box-a") >= 2; }, 5000));
        waitFor([] { return false; }, 2 * MqttHub::GatherMs + 300);
        QCOMPARE(records("box-a"), 2);
        QCOMPARE(records("box-b"), 0);
        hub.stop();
        storeRecords(dbA, 1, from.addSecs(3));
        std::thread late([&] { noticeA(); });
        late.join();
        waitFor([] { return false; }, 2 * MqttHub::GatherMs + 300);
        QCOMPARE(records("box-a"), 2);
    }
    noticeA(); // the hub is gone: nothing to wake
    MqttHub again(settings(QStringLiteral("box")));
    again.addMeter(dbA, settings(QStringLiteral("box-a")), nullptr);
    again.addMeter(dbB, settings(QStringLiteral("box-b")), nullptr);
    QVERIFY(again.start());
    QVERIFY(waitFor([&] { return records("box-a") >= 3 && records("box-b") >= 2; }, 5000));
}

void tst_publish::cleanStopSaysOffline()
{
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    writeRing(data.dbPath(), Ring{4, 4, at(QStringLiteral("2026-12-22T10:00:00"))});
    Subscriber sub(broker.port(), Topics, "stop");
    QVERIFY(sub.waitSubscribed(5000));
    auto pub = std::make_unique<MqttPublisher>(data.dbPath(), testSettings(broker.port()));
    MessageLog log;
    log.attach(*pub);
    QVERIFY(pub->start());
    QVERIFY(waitFor([&] { return sub.recordCount() >= 4; }, 5000));
    QCOMPARE(retainedStatus(broker.port()), QByteArray("online"));
    pub->stop();
    QVERIFY(log.has(Event::Stopped));
    QVERIFY(!pub->isRunning());
    // Everything sent was acknowledged, and the side file says so at once.
    const AckedState st = readAckedFile(MqttPublisher::ackedFilePath(data.dbPath()));
    QCOMPARE(st.kind, AckedState::Kind::After);
    QCOMPARE(st.key.slot, int64_t(4));
    QCOMPARE(retainedStatus(broker.port()), QByteArray("offline"));
}

void tst_publish::discoveryConfigs_data()
{
    QTest::addColumn<bool>("discovery");
    QTest::addColumn<int>("firstType"); // the input type of the first records
    QTest::addColumn<int>("laterType"); // of the records stored while it runs
    QTest::addColumn<QString>("unit");  // the measured value's, as the configs end
    QTest::addColumn<QString>("deviceClass");
    QTest::newRow("volts") << true << 0 << 0 << "V"
                           << "voltage";
    QTest::newRow("amperes") << true << 1 << 1 << "A"
                             << "current";
    QTest::newRow("the input type changes") << true << 0 << 1 << "A"
                                            << "current";
    QTest::newRow("no discovery") << false << 0 << 0 << ""
                                  << "";
}

// What Home Assistant reads: a retained config per entity under
// homeassistant/, each reading the record topic and available while the
// status says online.
void tst_publish::discoveryConfigs()
{
    QFETCH(bool, discovery);
    QFETCH(int, firstType);
    QFETCH(int, laterType);
    QFETCH(QString, unit);
    QFETCH(QString, deviceClass);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const QDateTime from = at(QStringLiteral("2026-12-22T10:00:00"));
    storeMeasured(data.dbPath(), 3, from, firstType);
    Subscriber sub(broker.port(), Topics, "discovery");
    QVERIFY(sub.waitSubscribed(5000));
    MqttSettings settings = testSettings(broker.port());
    if (discovery)
        settings.discovery = MqttSettings::Discovery::HomeAssistant;
    MqttPublisher pub(data.dbPath(), settings);
    QVERIFY(pub.start());
    QVERIFY(waitFor([&] { return sub.recordCount() >= 3; }, 5000));
    storeMeasured(data.dbPath(), 3, from.addSecs(3), laterType);
    pub.recordsStored();
    QVERIFY(waitFor([&] { return sub.recordCount() >= 6; }, 5000));

    const std::map<QByteArray, QJsonObject> configs = retainedConfigs(broker.port());
    if (!discovery) {
        QVERIFY(configs.empty());
        return;
    }
    const std::map<QByteArray, QString> want = {
        {"homeassistant/sensor/meter/measured_value/config", "measured_value"},
        {"homeassistant/sensor/meter/frequency/config", "frequency_hz"},
        {"homeassistant/sensor/meter/retransmission/config", "retransmission"},
        {"homeassistant/binary_sensor/meter/relay1/config", "relay1"},
        {"homeassistant/binary_sensor/meter/relay2/config", "relay2"},
    };
    QStringList topics;
    for (const auto& [t, o] : configs)
        topics << QString::fromUtf8(t);
    QCOMPARE(int(configs.size()), int(want.size()));
    QStringList ids;
    for (const auto& [topic, field] : want) {
        QVERIFY2(configs.count(topic), qPrintable(topics.join(' ')));
        const QJsonObject& c = configs.at(topic);
        QCOMPARE(c.value("state_topic").toString(), QStringLiteral("tr8420p/meter/record"));
        QCOMPARE(c.value("value_template").toString(),
                 QStringLiteral("{{ value_json.%1 }}").arg(field));
        QCOMPARE(c.value("availability_topic").toString(), QStringLiteral("tr8420p/meter/status"));
        QCOMPARE(c.value("payload_available").toString(), QStringLiteral("online"));
        QCOMPARE(c.value("payload_not_available").toString(), QStringLiteral("offline"));
        QVERIFY(!c.value("name").toString().isEmpty());
        ids << c.value("unique_id").toString();
        // All of one device.
        QCOMPARE(c.value("device").toObject().value("identifiers").toArray().first().toString(),
                 QStringLiteral("meter"));
        if (topic.startsWith("homeassistant/binary_sensor/")) {
            QCOMPARE(c.value("payload_on").toString(), QStringLiteral("closed"));
            QCOMPARE(c.value("payload_off").toString(), QStringLiteral("open"));
        } else {
            QCOMPARE(c.value("state_class").toString(), QStringLiteral("measurement"));
        }
    }
    ids.removeDuplicates();
    QCOMPARE(ids.size(), int(want.size()));
    const QJsonObject& measured = configs.at("homeassistant/sensor/meter/measured_value/config");
    QCOMPARE(measured.value("unit_of_measurement").toString(), unit);
    QCOMPARE(measured.value("device_class").toString(), deviceClass);
    // The frequency in hertz; the retransmission value is a raw register
    // value: no unit is claimed for it.
    const QJsonObject& frequency = configs.at("homeassistant/sensor/meter/frequency/config");
    QCOMPARE(frequency.value("unit_of_measurement").toString(), QStringLiteral("Hz"));
    QCOMPARE(frequency.value("device_class").toString(), QStringLiteral("frequency"));
    QCOMPARE(frequency.value("unique_id").toString(), QStringLiteral("meter_frequency"));
    QVERIFY(
        !configs.at("homeassistant/sensor/meter/retransmission/config").contains("device_class"));
    // The values the configs read are in the records under those names.
    const QJsonObject last = sub.records().back();
    QCOMPARE(last.value("unit").toString(), unit);
    QCOMPARE(last.value("measured_value").toDouble(), 220.5);
    QCOMPARE(last.value("frequency_hz").toDouble(), last.value("frequency").toDouble() / 100);
}

QTEST_MAIN(tst_publish)
#include "tst_publish.moc"
