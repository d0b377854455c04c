// The program as a user runs it: its command line in both modes, and the
// headless logger against the simulated meter, with and without a real
// broker, ended by SIGTERM.
#include <QtTest>

#include <csignal>

#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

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
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("r"));
        c.setDatabaseName(db);
        c.open();
        QSqlQuery q(c);
        q.exec(QStringLiteral("SELECT w_id, w_date + w_time, v0 FROM pv_data ORDER BY w_id"));
        while (q.next())
            rows.push_back({q.value(0).toInt(), q.value(1).toDouble(), q.value(2).toFloat()});
        q.finish();
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("r"));
    return rows;
}

QString program()
{
    return binDir() + QStringLiteral("/tr8420p");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace

class tst_headless : public QObject {
    Q_OBJECT
private slots:
    void badArgumentsExit2_data();
    void badArgumentsExit2();
    void commandLines_data();
    void commandLines();
    void linkSectionOfTheConfigFile_data();
    void linkSectionOfTheConfigFile();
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

void tst_headless::commandLines_data()
{
    const QByteArray usage("usage: tr8420p [-h|--help] [--version]\n");
    const QByteArray version = QByteArrayLiteral("tr8420p " TR8420P_VERSION "\n");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out"); // how standard output begins
    QTest::addColumn<QByteArray>("err"); // the line on standard error; the usage follows it

    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--headless --help")
        << QStringList{"--headless", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("--headless -h") << QStringList{"--headless", "-h"} << 0 << usage << QByteArray();
    QTest::newRow("help before a bad port")
        << QStringList{"--headless", "--port", "0", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("--version --headless")
        << QStringList{"--version", "--headless"} << 0 << version << QByteArray();
    QTest::newRow("--headless --version")
        << QStringList{"--headless", "--version"} << 0 << version << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QByteArray()
                                    << QByteArray("tr8420p: Unknown option 'colour'.\n");
    QTest::newRow("unknown single-dash option")
        << QStringList{"-x"} << 2 << QByteArray() << QByteArray("tr8420p: Unknown option 'x'.\n");
    QTest::newRow("unknown option beside help")
        << QStringList{"--help", "--colour"} << 2 << QByteArray()
        << QByteArray("tr8420p: Unknown option 'colour'.\n");
    QTest::newRow("unknown option headless")
        << QStringList{"--headless", "--colour"} << 2 << QByteArray()
        << QByteArray("tr8420p: Unknown option 'colour'.\n");
    QTest::newRow("argument") << QStringList{"COM1"} << 2 << QByteArray()
                              << QByteArray("tr8420p: unexpected argument COM1\n");
    QTest::newRow("missing value") << QStringList{"--headless", "--port"} << 2 << QByteArray()
                                   << QByteArray("tr8420p: Missing value after '--port'.\n");
    QTest::newRow("link option without --headless")
        << QStringList{"--port", "1"} << 2 << QByteArray()
        << QByteArray("tr8420p: --port needs --headless\n");
    QTest::newRow("mqtt option without --headless")
        << QStringList{"--mqtt-host", "127.0.0.1"} << 2 << QByteArray()
        << QByteArray("tr8420p: --mqtt-host needs --headless\n");
    QTest::newRow("window option with --headless")
        << QStringList{"--headless", "-platform", "offscreen"} << 2 << QByteArray()
        << QByteArray("tr8420p: -platform is an option of the window, not of --headless\n");
}

// None of these opens a window, a port or the database.
void tst_headless::commandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    DataDir data;
    QProcess p;
    p.start(program(), args);
    QVERIFY(p.waitForFinished(10000));
    const QByteArray gotOut = p.readAllStandardOutput();
    const QByteArray gotErr = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    QVERIFY2(gotOut.startsWith(out) && (!out.isEmpty() || gotOut.isEmpty()), gotOut.constData());
    if (err.isEmpty()) {
        QCOMPARE(gotErr, QByteArray());
    } else {
        QVERIFY2(gotErr.startsWith(err), gotErr.constData());
        QVERIFY(gotErr.mid(err.size()).startsWith("usage: tr8420p"));
    }
    if (out.startsWith("usage:")) // the whole text, ending with the MQTT options
        QVERIFY(gotOut.contains("--mqtt-backlog new|all") && gotOut.contains("--headless"));
    QVERIFY(!QFile::exists(data.dbPath()));
}

void tst_headless::linkSectionOfTheConfigFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code"); // -1: it runs (and is ended by SIGTERM)
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("names in any case")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=19200\nparity=ODD\n") << QStringList{} << -1
        << QByteArray("port 1, address 1, 19200 bit/s, parity odd");
    QTest::newRow("blanks and defaults")
        << QByteArray("[link]\nport= 1 \naddress=1\n") << QStringList{} << -1
        << QByteArray("port 1, address 1, 9600 bit/s, parity none");
    QTest::newRow("the command line wins over bad values")
        << QByteArray("[link]\nport=COM3\naddress=1\nbaud=38400\nparity=mark\n")
        << QStringList{"--port", "1", "--baud", "4800", "--parity", "Even"} << -1
        << QByteArray("port 1, address 1, 4800 bit/s, parity even");
    QTest::newRow("bad baud in the file")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=38400\n") << QStringList{} << 2
        << QByteArray("baud in the [link] section of");
    QTest::newRow("parity as a number")
        << QByteArray("[link]\nport=1\naddress=1\nparity=2\n") << QStringList{} << 2
        << QByteArray("parity in the [link] section of");
    QTest::newRow("address out of range")
        << QByteArray("[link]\nport=1\naddress=248\n") << QStringList{} << 2
        << QByteArray("address in the [link] section of");
    QTest::newRow("port missing") << QByteArray("[link]\naddress=1\n") << QStringList{} << 2
                                  << QByteArray("tr8420p: --port must be 1..255");
}

// The logger reads [link] by the same rule as the window.
void tst_headless::linkSectionOfTheConfigFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    DataDir data;
    writeFile(data.settingsPath(), file);
    std::unique_ptr<Simulator> sim;
    if (code < 0) {
        sim = std::make_unique<Simulator>();
        QVERIFY(sim->isReady());
    }
    QProcess p;
    p.start(program(), QStringList{"--headless"} + args);
    QByteArray err;
    if (code < 0) {
        QVERIFY(p.waitForStarted());
        QVERIFY2(waitFor(
                     [&] {
                         err += p.readAllStandardError();
                         return err.contains("headless:");
                     },
                     5000),
                 err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        code = 0;
    }
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), code);
    QVERIFY2(err.contains(said), err.constData());
    if (code == 2)
        QVERIFY(err.contains(data.settingsPath().toUtf8()) || said.startsWith("tr8420p: --"));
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
