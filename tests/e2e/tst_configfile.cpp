// The config file as a user writes it, given to the real logger with
// --config: the keys of [mqtt] taking effect against a real broker watched by
// mosquitto_sub, and the mistakes refused at start (exit 2) naming the file,
// the line, the section and the key.
#include <QtTest>

#include <csignal>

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

// Gives the path of the file written, or an empty string when it cannot be opened or is written
// short. The name is fixed, so a second call with the same folder replaces the first text. The
// file is closed as the function returns, so a program started afterwards reads the whole text.
QString writeConfig(const QTemporaryDir& etc, const QByteArray& text)
{
    const QString path = etc.filePath(QStringLiteral("plant.conf"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return QString();
    return path;
}

// A logger that is ended by SIGTERM once it said what the test waits for.
struct RunningLogger {
    QProcess proc;
    QByteArray err;
    bool start(const QStringList& args)
    {
        proc.start(logger(), args);
        return proc.waitForStarted(5000);
    }
    bool waitSaid(const QByteArray& text, int ms = 15000)
    {
        return waitFor(
            [&] {
                // Each read empties the pipe, so the pieces are joined in err. A text split over
                // two reads is still found, and a test can afterwards look in err for lines that
                // came before the one it waited for.
                err += proc.readAllStandardError();
                return err.contains(text);
            },
            ms);
    }
    ~RunningLogger()
    {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGTERM);
            // SIGTERM lets the logger end by itself. If it is still running after 10 s, the
            // destructor of QProcess kills it.
            proc.waitForFinished(10000);
        }
    }
};

// The logger run to its end; gives its exit code and standard error.
std::pair<int, QByteArray> runToEnd(const QStringList& args)
{
    QProcess p;
    p.start(logger(), args);
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, p.readAllStandardError()};
    }
    return {p.exitCode(), p.readAllStandardError()};
}

} // namespace

// The tests run the built programs as child processes and judge them from outside, by exit code,
// standard error, broker messages and the files left behind. Refusals must also leave no database,
// which shows that the config was checked before any storing began.
class tst_configfile : public QObject {
    Q_OBJECT
private slots:
    void discoveryAndStoredValuesTakeEffect();
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two names must change together.
    void mistakesAreRefused_data();
    void mistakesAreRefused();
    void aMissingConfigFileIsNamed();
    void twoLinesOnOneAdapter_data();
    void twoLinesOnOneAdapter();
    void portAloneMeansMeterOne();
    void linkAddressTakesAList();
    void theWindowRefusesAMisspeltKey();
};

// The README's Home Assistant example: the discovery configs reach the broker,
// and with stored_values a record that is not ok carries its numbers.
void tst_configfile::discoveryAndStoredValuesTakeEffect()
{
    // A missing tool fails the test instead of skipping it, so the broker checks cannot drop out
    // unnoticed.
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty())
        QFAIL("mosquitto_sub is not installed (mosquitto-clients)");
    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    QTemporaryDir etc;
    // Port 2 reaches nothing: every record is an outage, with stored numbers.
    const QString config = writeConfig(
        etc, QStringLiteral("[link]\nport=2\naddress=1\n\n[mqtt]\nhost=127.0.0.1\nport=%1\n"
                            "meter_id=cabinet3-line2-m1\ndiscovery=homeassistant\n"
                            "stored_values=true\n")
                 .arg(broker.port())
                 .toUtf8());
    QVERIFY(!config.isEmpty());
    QProcess sub;
    // With -v each message is printed as its topic, a space and the payload. That is why the two
    // prefixes below end with a space, and why cutting the prefix off a line leaves the bare JSON.
    sub.start(QStringLiteral("mosquitto_sub"),
              {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-v", "-t",
               "homeassistant/#", "-t", "tr8420p/cabinet3-line2-m1/record"});
    QVERIFY(sub.waitForStarted(5000));
    QTest::qWait(500); // subscribed before the logger connects
    RunningLogger run;
    QVERIFY(run.start({"--config", config}));
    QByteArray out;
    const QByteArray discovery("homeassistant/sensor/cabinet3-line2-m1/measured_value/config ");
    const QByteArray record("tr8420p/cabinet3-line2-m1/record ");
    // The two messages may come in either order, so the output is collected until both have been
    // seen.
    QVERIFY2(waitFor(
                 [&] {
                     out += sub.readAllStandardOutput();
                     return out.contains(discovery) && out.contains(record);
                 },
                 30000),
             (out + run.err).constData());
    sub.kill();
    sub.waitForFinished(5000);
    for (const QByteArray& line : out.split('\n')) {
        if (!line.startsWith(record))
            continue;
        // Text that does not parse gives an empty object. Its "measured" is then undefined and not
        // a number, so the check on isDouble fails for it too.
        const QJsonObject r = QJsonDocument::fromJson(line.mid(record.size())).object();
        QVERIFY2(r.value(QStringLiteral("link")).toString() != QStringLiteral("ok"), line);
        QVERIFY2(r.value(QStringLiteral("measured")).isDouble(), line); // not null
    }
}

void tst_configfile::mistakesAreRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each text begins with the line number, counted from 1, and may stop in the middle of the
    // message, because the test only searches for it.
    QTest::addColumn<QString>("said"); // after "<file>:"

    QTest::newRow("a misspelt [mqtt] key")
        << QByteArray("[link]\nport=1\naddress=1\n[mqtt]\nhost=127.0.0.1\nprot=1884\n")
        << "6: [mqtt] prot: not a key of [mqtt] (enabled, host, port,";
    QTest::newRow("[mqtt] in capitals")
        << QByteArray("[link]\nport=1\naddress=1\n[MQTT]\nhost=127.0.0.1\n")
        << "4: [MQTT]: not a section of the config file ([link], [line.NAME], [mqtt], [chart], "
           "[store], [http], [serve])";
    QTest::newRow("a key in capitals")
        << QByteArray("[link]\nport=1\naddress=1\n[mqtt]\nHost=127.0.0.1\n")
        << "5: [mqtt] Host: not a key";
    QTest::newRow("a misspelt [link] key") << QByteArray("[link]\nport=1\naddress=1\nadress=1\n")
                                           << "4: [link] adress: not a key of [link]";
    QTest::newRow("a bad [mqtt] value")
        << QByteArray("[link]\nport=1\naddress=1\n[mqtt]\nhost=h\ndiscovery=ha\n")
        << "6: [mqtt] discovery=ha: must be a discovery (none or homeassistant)";
    QTest::newRow("a repeated section names both lines")
        << QByteArray("[line.a]\nport=1\naddresses=1\n\n[line.a]\nport=2\naddresses=2\n")
        << "5: [line.a] is given again (first at line 1)";
    QTest::newRow("a repeated key") << QByteArray("[line.a]\nport=1\naddresses=1\nport=2\n")
                                    << "4: [line.a] port is given again (first at line 2)";
    QTest::newRow("a slash in a line's name") << QByteArray("[line.a/b]\nport=1\naddresses=1\n")
                                              << "1: [line.a/b]: the name after \"line.\" must be";
}

void tst_configfile::mistakesAreRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, said);
    DataDir data;
    QTemporaryDir etc;
    const QString config = writeConfig(etc, text);
    const auto [code, err] = runToEnd({"--config", config});
    QCOMPARE(code, 2);
    // For the first row this looks for "tr8420p-logger: ", the path of plant.conf, then ":6:
    // [mqtt] prot: not a key of [mqtt]" and the start of the key list.
    QVERIFY2(err.contains((QStringLiteral("tr8420p-logger: ") + config + u':' + said).toUtf8()),
             err.constData());
    QVERIFY(!QFile::exists(data.dbPath())); // nothing was started
}

void tst_configfile::aMissingConfigFileIsNamed()
{
    DataDir data;
    QTemporaryDir etc;
    // The file is never created; only its path is passed on.
    const QString config = etc.filePath(QStringLiteral("plnat.conf"));
    const auto [code, err] = runToEnd({"--config", config});
    QCOMPARE(code, 2);
    // Standard error is compared whole here, so any further line would fail the test.
    QCOMPARE(err,
             (QStringLiteral("tr8420p-logger: the config file %1 does not exist\n").arg(config))
                 .toUtf8());
    QVERIFY(!QFile::exists(data.dbPath()));
}

void tst_configfile::twoLinesOnOneAdapter_data()
{
    QTest::addColumn<QByteArray>("text"); // @LINK@: ports/com1, @PTY@: what it links to
    QTest::addColumn<QByteArray>("shared");
    // Line a names the adapter by port number and line b by the device behind that port, so
    // comparing the two settings as text would not find the clash.
    QTest::newRow("a port and its device")
        << QByteArray("[line.a]\nport=1\naddresses=1\n[line.b]\ndevice=@PTY@\naddresses=2\n")
        << QByteArray("@PTY@");
    QTest::newRow("a link and its target")
        << QByteArray("[line.a]\ndevice=@LINK@\naddresses=1\n[line.b]\ndevice=@PTY@\naddresses=2\n")
        << QByteArray("@PTY@");
    QTest::newRow("one port twice")
        << QByteArray("[line.a]\nport=1\naddresses=1\n[line.b]\nport=1\naddresses=2\n")
        << QByteArray("@PTY@");
    QTest::newRow("an address and its name")
        << QByteArray("[line.a]\ntcp=127.0.0.1:@TCP@\naddresses=1\n[line.b]\ntcp=localhost:@TCP@\n"
                      "addresses=2\n")
        << QByteArray("127.0.0.1:@TCP@");
}

// Two lines that reach one adapter would fight over it: refused at start.
void tst_configfile::twoLinesOnOneAdapter()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shared);
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    const QByteArray link = QFile::encodeName(data.portLink(1));
    // Follows the link to the real device. The result is empty if the link leads nowhere, which
    // the check for /dev/ below catches before the placeholders are filled in.
    const QByteArray pty = QFile::encodeName(QFileInfo(data.portLink(1)).canonicalFilePath());
    QVERIFY(pty.startsWith("/dev/"));
    const QByteArray tcp = QByteArray::number(freeLoopbackPort());
    // The loop goes over pointers so that the fetched texts themselves change. With a device
    // /dev/pts/5, a shared text of @PTY@ becomes /dev/pts/5, the name the message must give.
    for (QByteArray* t : {&text, &shared})
        t->replace("@LINK@", link).replace("@PTY@", pty).replace("@TCP@", tcp);
    QTemporaryDir etc;
    const QString config = writeConfig(etc, text);
    const auto [code, err] = runToEnd({"--config", config});
    QCOMPARE(code, 2);
    QVERIFY2(err.contains("lines a and b reach one adapter, " + shared), err.constData());
    QVERIFY(!QFile::exists(data.dbPath()));
    // The folder for several meters must not have been made either.
    QVERIFY(!QFile::exists(data.path() + QStringLiteral("/meters")));
}

// --port alone polls meter 1, as the window does.
void tst_configfile::portAloneMeansMeterOne()
{
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    RunningLogger run;
    QVERIFY(run.start({"--port", "1"}));
    QVERIFY2(run.waitSaid("link answering"), run.err.constData());
    // The comma after the address keeps address 1 from matching 10 or 12.
    QVERIFY2(run.err.contains("port 1, address 1,"), run.err.constData());
}

// [link] address= takes a list, as [line.NAME] addresses= and --address do.
void tst_configfile::linkAddressTakesAList()
{
    DataDir data;
    Simulator sim({"--address", "1,2"});
    QVERIFY(sim.isReady());
    QTemporaryDir etc;
    const QString config = writeConfig(etc, "[link]\nport=1\naddress=1,2\n");
    RunningLogger run;
    QVERIFY(run.start({"--config", config}));
    // A meter is named after its port and address, so com1-2 answering shows that the second entry
    // of the list is polled. The two lines checked next must already have been said by then.
    QVERIFY2(run.waitSaid("com1-2: link answering"), run.err.constData());
    QVERIFY2(run.err.contains("meter com1-1: address 1 on com1"), run.err.constData());
    QVERIFY2(run.err.contains("meter com1-2: address 2 on com1"), run.err.constData());
}

// The window reads the same file: a misspelt key keeps it from starting, and
// standard error names it before the dialog says so.
void tst_configfile::theWindowRefusesAMisspeltKey()
{
    DataDir data;
    // QFile does not create missing folders, so the one for the settings is made first.
    QDir().mkpath(QFileInfo(data.settingsPath()).absolutePath());
    QFile f(data.settingsPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[link]\nport=1\n[mqtt]\nhots=127.0.0.1\n");
    // The file object lives until the test ends, so it is closed here to have the text on disk
    // before the window reads it.
    f.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the window program run on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/tr8420p"), QStringList{});
    p.waitForStarted(5000);
    QByteArray err;
    // Also stops waiting when the program has ended, so a silent exit goes straight to the check
    // below without using up the 15 s.
    QVERIFY2(waitFor(
                 [&] {
                     err += p.readAllStandardError();
                     return err.contains("[mqtt]") || p.state() == QProcess::NotRunning;
                 },
                 15000),
             err.constData());
    const QByteArray said =
        ("tr8420p: " + data.settingsPath() + QStringLiteral(":4: [mqtt] hots: not a key of [mqtt]"))
            .toUtf8();
    // The message must begin a line, but other output may come before it.
    QVERIFY2(err.startsWith(said) || err.contains('\n' + said), err.constData());
    p.kill(); // the dialog waits for the operator
    p.waitForFinished(5000);
    QVERIFY(!QFile::exists(data.dbPath()));
}

// The programs run as children, so this process needs only an event loop and no GUI. The moc file
// is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_configfile)
#include "tst_configfile.moc"
