// The headless logger as a user runs it: the real program against the
// simulated meter, with and without a real broker, ended by SIGTERM.
#include <QtTest>

#include <csignal>

#include <QJsonObject>
#include <QProcess>

#include "engine/publish/MqttTestSupport.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

struct Stored {
    int32_t slot;
    double when; // w_date + w_time
    float measured;
};

std::vector<Stored> storedRecords(const QString& db)
{
    std::vector<Stored> rows;
    SqlFile f(db);
    for (const auto& r :
         f.rows(QStringLiteral("SELECT w_id, w_date + w_time, v0 FROM pv_data ORDER BY w_id")))
        rows.push_back({r[0].toInt(), r[1].toDouble(), r[2].toFloat()});
    return rows;
}

QString program()
{
    return binDir() + QStringLiteral("/tr8420p");
}

} // namespace

class tst_headless : public QObject {
    Q_OBJECT
private slots:
    void badArgumentsExit2_data();
    void badArgumentsExit2();
    void logsOncePerSecondAndEndsCleanly();
    void publishesEveryRecord();
};

void tst_headless::badArgumentsExit2_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no port") << QStringList{"--headless", "--address", "1"};
    QTest::newRow("port 0") << QStringList{"--headless", "--port", "0", "--address", "1"};
    QTest::newRow("address 248") << QStringList{"--headless", "--port", "1", "--address", "248"};
    QTest::newRow("baud 1200") << QStringList{"--headless", "--port", "1",   "--address",
                                              "1",          "--baud", "1200"};
    QTest::newRow("parity mark") << QStringList{"--headless", "--port",   "1",   "--address",
                                                "1",          "--parity", "mark"};
    QTest::newRow("unknown option")
        << QStringList{"--headless", "--port", "1", "--address", "1", "--colour"};
    QTest::newRow("bad broker port")
        << QStringList{"--headless",  "--port",    "1",           "--address", "1",
                       "--mqtt-host", "127.0.0.1", "--mqtt-port", "x"};
}

void tst_headless::badArgumentsExit2()
{
    QFETCH(QStringList, args);
    DataDir data;
    QProcess p;
    p.start(program(), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("tr8420p:"));
    QVERIFY(!QFile::exists(data.dbPath())); // nothing was started
}

void tst_headless::logsOncePerSecondAndEndsCleanly()
{
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcess p;
    p.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QVERIFY(waitFor(
        [&] {
            err += p.readAllStandardError();
            return err.contains("link answering");
        },
        5000));
    QTest::qWait(3500);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(err.contains("stopped"), err.constData());
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    QVERIFY2(rows.size() >= 3, qPrintable(QString::number(rows.size())));
    for (size_t i = 1; i < rows.size(); ++i) {
        QCOMPARE(rows[i].slot, rows[i - 1].slot + 1);
        QVERIFY(std::abs((rows[i].when - rows[i - 1].when) * 86400 - 1) < 0.01); // one a second
    }
    QVERIFY(rows.back().measured > 1000); // the meter's value, not a frozen zero
    // A second copy on the same data folder does not start.
    QProcess first;
    first.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(first.waitForStarted());
    QVERIFY(waitFor([&] { return first.readAllStandardError().contains("headless"); }, 5000));
    QProcess second;
    second.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
}

void tst_headless::publishesEveryRecord()
{
    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/meter/record", "headless-test");
    QVERIFY(sub.waitSubscribed(5000));
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcess p;
    p.start(program(), {"--headless", "--port", "1", "--address", "1", "--mqtt-host", "127.0.0.1",
                        "--mqtt-port", QString::number(broker.port()), "--mqtt-meter-id", "meter"});
    QVERIFY(p.waitForStarted());
    QVERIFY(waitFor([&] { return sub.recordCount() >= 4; }, 10000));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(waitFor([&] { return sub.recordCount() >= int(storedRecords(data.dbPath()).size()); },
                    5000));
    // Every stored record arrived, in order, with the file's values.
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    const std::vector<QJsonObject> got = sub.records();
    std::vector<int> seenSlots;
    for (const QJsonObject& r : got)
        if (seenSlots.empty() || r.value(QStringLiteral("slot")).toInt() != seenSlots.back())
            seenSlots.push_back(r.value(QStringLiteral("slot")).toInt());
    QCOMPARE(seenSlots.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(seenSlots[i], rows[i].slot);
    QCOMPARE(float(got.back().value(QStringLiteral("measured")).toDouble()), rows.back().measured);
    QCOMPARE(got.back().value(QStringLiteral("link")).toString(), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(tst_headless)
#include "tst_headless.moc"
