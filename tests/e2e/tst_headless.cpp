// The program as a user runs it: its command line in both modes, and the
// headless logger against the simulated meter, with and without a real
// broker, ended by SIGTERM.
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSysInfo>

#include "core/MeterIdentity.h"
#include "engine/publish/MqttTestSupport.h"
#include "store/DataFolderLock.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// One row of pv_data cut down to what the tests compare. storedRecords() fills it after a logger
// has written the file, and the tests then check neighbouring rows against each other or against
// the published messages.
struct Stored {
    // The row's w_id. Consecutive records must have consecutive values here, which is how a
    // skipped or doubled record shows.
    int32_t slot;
    // Counted in days with the time of day as the fraction, so a difference times 86400 is in
    // seconds.
    double when; // w_date + w_time
    // Column v0, kept as a float so that it can be compared exactly with a published value
    // narrowed to float.
    float measured;
};

// Reads the whole table in slot order, not in order of time, so that rows[i - 1] and rows[i] are
// neighbours in the file. The file must not be locked by another connection at that moment, which
// is why the lock test calls this only after its locking block has ended.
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

QString logger()
{
    return binDir() + QStringLiteral("/tr8420p-logger");
}

// The sockets of process pid, by inode, as /proc/PID/fd names them.
QSet<QString> socketsOf(pid_t pid)
{
    QSet<QString> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fdDir + u'/' + fd);
        const QString name = QFileInfo(target).fileName();
        if (name.startsWith(QStringLiteral("socket:[")))
            inodes.insert(name.mid(8).chopped(1));
    }
    return inodes;
}

// The TCP connections that child process pid opened to a port on the
// loopback (found in /proc/net/tcp), leaving out those it inherited.
int connectionsTo(pid_t pid, int port)
{
    const QSet<QString> inodes = socketsOf(pid) - socketsOf(::getpid());
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    if (!tcp.open(QIODevice::ReadOnly))
        return -1;
    int n = 0;
    for (const QByteArray& line : tcp.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 10 || f[0] == "sl")
            continue;
        const int remotePort = f[2].split(':').value(1).toInt(nullptr, 16);
        n += remotePort == port && f[3] == "01" && inodes.contains(QString::fromLatin1(f[9]));
    }
    return n;
}

// Makes the parent folder first, since a fresh data folder need not have the settings folder yet,
// and replaces what the file held. The file closes on return, so a process started afterwards
// reads all of it. A failing check in here marks the test as failed but returns only from this
// helper; the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// JOURNAL_STREAM as systemd sets it when the file at path is the journal's
// stream: its device and inode.
QString journalStreamOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("unreadable");
    return QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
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
    void loggerCommandLines_data();
    void loggerCommandLines();
    void loggerReadsTheConfigFileItIsGiven_data();
    void loggerReadsTheConfigFileItIsGiven();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void journalLines_data();
    void journalLines();
    void logsOncePerSecondAndEndsCleanly();
    void stopWaitsForRecordsThatWait_data();
    void stopWaitsForRecordsThatWait();
    void publishesEveryRecord();
    void firstStartWritesNoError_data();
    void firstStartWritesNoError();
    void loggersAloneOnGatewaysKeepApart();
    void sharedClientIdIsNamed();
    void killedLoggerPublishesEveryRecordAtLeastOnce();
    void metersShareOneConnection();
    void commitIntervalFromTheConfigFile();
    void tracesTheFrames_data();
    void tracesTheFrames();
};

// Each row spoils one thing and keeps the rest valid, so that the refusal can only come from that
// one.
void tst_headless::badArgumentsExit2_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no port") << QStringList{"--headless", "--address", "1"};
    QTest::newRow("port 0") << QStringList{"--headless", "--port", "0", "--address", "1"};
    // Modbus gives single devices the addresses 1 to 247, so 248 is the first one past the range.
    QTest::newRow("address 248") << QStringList{"--headless", "--port", "1", "--address", "248"};
    // A common serial speed, yet not one the program takes: the number is checked against the
    // accepted rates, not merely parsed.
    QTest::newRow("baud 1200") << QStringList{"--headless", "--port", "1",   "--address",
                                              "1",          "--baud", "1200"};
    QTest::newRow("parity mark") << QStringList{"--headless", "--port",   "1",   "--address",
                                                "1",          "--parity", "mark"};
    QTest::newRow("unknown option")
        << QStringList{"--headless", "--port", "1", "--address", "1", "--colour"};
    // The link options are complete here, so status 2 has to come from the broker port that is no
    // number.
    QTest::newRow("bad broker port")
        << QStringList{"--headless",  "--port",    "1",           "--address", "1",
                       "--mqtt-host", "127.0.0.1", "--mqtt-port", "x"};
}

// Had the program accepted the arguments it would run on as a logger, and the wait for its end
// would time out. Only the message prefix is checked here; the exact texts are in the rows of
// commandLines().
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
    const QByteArray usage(
        "usage: tr8420p [-h|--help] [--version] [--language en|zh] [--config FILE]\n");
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
    QTest::newRow("trace without --headless") << QStringList{"--trace"} << 2 << QByteArray()
                                              << QByteArray("tr8420p: --trace needs --headless\n");
    QTest::newRow("mqtt option without --headless")
        << QStringList{"--mqtt-host", "127.0.0.1"} << 2 << QByteArray()
        << QByteArray("tr8420p: --mqtt-host needs --headless\n");
    QTest::newRow("--language with help")
        << QStringList{"--language", "en", "--help"} << 0 << usage << QByteArray();
    QTest::newRow("unknown language") << QStringList{"--language", "fr"} << 2 << QByteArray()
                                      << QByteArray("tr8420p: --language must be en or zh\n");
    QTest::newRow("language by its English name")
        << QStringList{"--headless", "--language", "English"} << 2 << QByteArray()
        << QByteArray("tr8420p: --language must be en or zh\n");
    QTest::newRow("language without its value")
        << QStringList{"--language"} << 2 << QByteArray()
        << QByteArray("tr8420p: Missing value after '--language'.\n");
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
    // Every text starts with an empty one, so the first half alone would accept any output when
    // none is expected. The second half closes that gap: for --colour, out is empty and gotOut
    // must be empty too.
    QVERIFY2(gotOut.startsWith(out) && (!out.isEmpty() || gotOut.isEmpty()), gotOut.constData());
    if (err.isEmpty()) {
        QCOMPARE(gotErr, QByteArray());
    } else {
        QVERIFY2(gotErr.startsWith(err), gotErr.constData());
        // Cuts off the error line just checked, so the usage has to follow it directly with
        // nothing in between.
        QVERIFY(gotErr.mid(err.size()).startsWith("usage: tr8420p"));
    }
    if (out.startsWith("usage:")) // the whole text, ending with the MQTT options
        QVERIFY(gotOut.contains("--mqtt-backlog new|all") && gotOut.contains("--headless"));
    QVERIFY(!QFile::exists(data.dbPath()));
}

void tst_headless::linkSectionOfTheConfigFile_data()
{
    QTest::addColumn<QByteArray>("file"); // @SIM@: the simulated meter's device
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code"); // -1: it runs (and is ended by SIGTERM)
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QByteArray>("until"); // a running logger is ended once it said this

    const QByteArray started("headless:");
    QTest::newRow("names in any case")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=19200\nparity=ODD\n") << QStringList{} << -1
        << QByteArray("port 1, address 1, 19200 bit/s, parity odd") << started;
    QTest::newRow("blanks and defaults")
        << QByteArray("[link]\nport= 1 \naddress=1\n") << QStringList{} << -1
        << QByteArray("port 1, address 1, 9600 bit/s, parity none") << started;
    QTest::newRow("the command line wins over bad values")
        << QByteArray("[link]\nport=COM3\naddress=1\nbaud=38400\nparity=mark\n")
        << QStringList{"--port", "1", "--baud", "4800", "--parity", "Even"} << -1
        << QByteArray("port 1, address 1, 4800 bit/s, parity even") << started;
    QTest::newRow("bad baud in the file")
        << QByteArray("[link]\nport=1\naddress=1\nbaud=38400\n") << QStringList{} << 2
        << QByteArray("baud in the [link] section of") << started;
    QTest::newRow("parity as a number")
        << QByteArray("[link]\nport=1\naddress=1\nparity=2\n") << QStringList{} << 2
        << QByteArray("parity in the [link] section of") << started;
    QTest::newRow("address out of range")
        << QByteArray("[link]\nport=1\naddress=248\n") << QStringList{} << 2
        << QByteArray("address in the [link] section of") << started;
    QTest::newRow("port missing") << QByteArray("[link]\naddress=1\n") << QStringList{} << 2
                                  << QByteArray("tr8420p: no line to poll: give --port N")
                                  << started;
    // A device by its path: the meter on it answers; it wins over port=, and
    // --port wins over it.
    const QByteArray answering("link answering");
    QTest::newRow("a device") << QByteArray("[link]\ndevice= @SIM@ \naddress=1\n") << QStringList{}
                              << -1 << QByteArray("port @SIM@, address 1") << answering;
    QTest::newRow("a device wins over port=")
        << QByteArray("[link]\nport=7\ndevice=@SIM@\naddress=1\n") << QStringList{} << -1
        << QByteArray("port @SIM@, address 1") << answering;
    QTest::newRow("--port wins over a device")
        << QByteArray("[link]\ndevice=/nothing/here\naddress=1\n") << QStringList{"--port", "1"}
        << -1 << QByteArray("port 1, address 1") << answering;
    QTest::newRow("a device as a relative path")
        << QByteArray("[link]\ndevice=ttyACM0\naddress=1\n") << QStringList{} << 2
        << QByteArray("device in the [link] section of") << started;
}

// The logger reads [link] by the same rule as the window.
void tst_headless::linkSectionOfTheConfigFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, said);
    QFETCH(QByteArray, until);
    DataDir data;
    // Stays empty for the refused rows, which need no meter. Otherwise it lives until the test
    // returns and so outlasts the logger that talks to it.
    std::unique_ptr<Simulator> sim;
    if (code < 0) {
        sim = std::make_unique<Simulator>();
        QVERIFY(sim->isReady());
    }
    // The path is known only once the data folder exists, so the rows carry a placeholder. It is
    // replaced in the file and in the expected text alike; rows without it stay as they are.
    const QByteArray device = QFile::encodeName(data.portLink(1));
    file.replace("@SIM@", device);
    said.replace("@SIM@", device);
    writeFile(data.settingsPath(), file);
    QProcess p;
    p.start(program(), QStringList{"--headless"} + args);
    QByteArray err;
    if (code < 0) {
        QVERIFY(p.waitForStarted());
        QVERIFY2(waitFor(
                     [&] {
                         // Each read empties the pipe, so the pieces are collected: a text split
                         // over two reads is still found, and the checks after the exit see
                         // everything from the start.
                         err += p.readAllStandardError();
                         return err.contains(until);
                     },
                     10000),
                 err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        // A logger ended by SIGTERM has to report success, so from here on both kinds of row share
        // the same checks.
        code = 0;
    }
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), code);
    QVERIFY2(err.contains(said), err.constData());
    // Code is 2 only for a refused row now. Its message has to name the settings file, so that the
    // user knows where to correct the value, unless the complaint is about an option.
    if (code == 2)
        QVERIFY(err.contains(data.settingsPath().toUtf8()) || said.startsWith("tr8420p: --"));
}

void tst_headless::loggerCommandLines_data()
{
    const QByteArray usage(
        "usage: tr8420p-logger [-h|--help] [--version] [--language en|zh] [--config FILE]");
    const QByteArray version = QByteArrayLiteral("tr8420p-logger " TR8420P_VERSION "\n");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out"); // how standard output begins
    QTest::addColumn<QByteArray>("err"); // how standard error begins

    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("--headless -h") << QStringList{"--headless", "-h"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("no port") << QStringList{"--address", "1"} << 2 << QByteArray()
                             << QByteArray("tr8420p-logger: no line to poll: give --port N");
    QTest::newRow("a window option is unknown")
        << QStringList{"-platform", "offscreen"} << 2 << QByteArray()
        << QByteArray("tr8420p-logger: Unknown option 'platform'.\n");
    QTest::newRow("missing config value") << QStringList{"--config"} << 2 << QByteArray()
                                          << QByteArray("tr8420p-logger: Missing value after");
}

// The logger takes the options of tr8420p --headless and no window's.
void tst_headless::loggerCommandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    DataDir data;
    QProcess p;
    p.start(logger(), args);
    QVERIFY(p.waitForFinished(10000));
    const QByteArray gotOut = p.readAllStandardOutput();
    const QByteArray gotErr = p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    QVERIFY2(gotOut.startsWith(out) && (!out.isEmpty() || gotOut.isEmpty()), gotOut.constData());
    // The same pair of conditions as for standard output: text where text is expected, silence
    // where none is.
    QVERIFY2(gotErr.startsWith(err) && (!err.isEmpty() || gotErr.isEmpty()), gotErr.constData());
    QVERIFY(!QFile::exists(data.dbPath()));
}

// Three ways to start the same logger; all of them have to treat --config alike.
void tst_headless::loggerReadsTheConfigFileItIsGiven_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("tr8420p-logger") << logger() << QStringList{};
    QTest::newRow("tr8420p-logger --headless") << logger() << QStringList{"--headless"};
    QTest::newRow("tr8420p --headless") << program() << QStringList{"--headless"};
}

// --config names the file whose [link] section is read, instead of the
// user's; the records go to the same data folder either way.
void tst_headless::loggerReadsTheConfigFileItIsGiven()
{
    // This local hides the helper program() for the rest of the function; the helper was already
    // called when the rows were made.
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    DataDir data;
    // Port and address differ from those in the other file, so reading the wrong one would show in
    // the start line.
    writeFile(data.settingsPath(), "[link]\nport=2\naddress=9\n"); // not read
    QTemporaryDir etc;
    const QString config = etc.filePath(QStringLiteral("line1.conf"));
    writeFile(config, "[link]\nport=1\naddress=1\nbaud=19200\n");
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcess p;
    p.start(program, args + QStringList{"--config", config});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QVERIFY2(waitFor(
                 [&] {
                     err += p.readAllStandardError();
                     return err.contains("link answering");
                 },
                 5000),
             err.constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitCode(), 0);
    // 19200 stands only in the file given by --config and is not the default of 9600, so this line
    // proves which file was read.
    QVERIFY2(err.contains("port 1, address 1, 19200 bit/s"), err.constData());
    QVERIFY(!storedRecords(data.dbPath()).empty()); // committed before the exit
}

void tst_headless::windowWithoutDisplay_data()
{
    QTest::addColumn<QString>("display"); // DISPLAY, or none
    QTest::addColumn<bool>("crashes");    // as QApplication does when it cannot start
    QTest::addColumn<QByteArray>("err");  // what standard error says
    QTest::newRow("no display")
        << QString() << false
        << QByteArray("tr8420p: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                      "tr8420p --headless logs without a window\n");
    // Qt's own diagnostics are not dropped before the window runs.
    QTest::newRow("a display that is not there")
        << QStringLiteral(":65000") << true
        << QByteArray("no Qt platform plugin could be initialized");
}

// The window without a display, as over SSH: one line that says why, exit 1.
void tst_headless::windowWithoutDisplay()
{
    QFETCH(QString, display);
    QFETCH(bool, crashes);
    QFETCH(QByteArray, err);
    DataDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM has to go as well: if the tests run with a platform such as offscreen, the
    // window would start without any display and there would be nothing to report.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program(), QStringList{});
    QVERIFY(p.waitForFinished(10000));
    const QByteArray gotErr = p.readAllStandardError();
    // When Qt gives up by itself, the wording around its message and the way the process ends are
    // Qt's, so only the one phrase is looked for. The program's own refusal is compared in full,
    // which also proves that nothing else was printed.
    if (crashes) {
        QVERIFY2(gotErr.contains(err), gotErr.constData());
    } else {
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(gotErr, err);
    }
    QVERIFY(!QFile::exists(data.dbPath())); // nothing was started
}

// The word stderr is a marker that journalLines() turns into the real numbers of the file. The
// other two values cover a well-formed pair that names something else and a text that is no pair
// at all.
void tst_headless::journalLines_data()
{
    QTest::addColumn<QString>("stream"); // JOURNAL_STREAM: "stderr" is standard error's own
    QTest::addColumn<bool>("journal");   // the lines are written for the journal
    QTest::newRow("standard error is the journal") << QStringLiteral("stderr") << true;
    QTest::newRow("no JOURNAL_STREAM") << QString() << false;
    QTest::newRow("JOURNAL_STREAM of another stream") << QStringLiteral("1:1") << false;
    QTest::newRow("JOURNAL_STREAM unreadable") << QStringLiteral("journal") << false;
}

// Standard error goes to a file here; JOURNAL_STREAM names that file's
// device and inode as systemd names its stream's. Each line then begins with
// its priority and carries no time; otherwise it begins with the time.
void tst_headless::journalLines()
{
    QFETCH(QString, stream);
    QFETCH(bool, journal);
    DataDir data;
    QTemporaryDir dir;
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    writeFile(errPath, QByteArray());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    if (stream == QLatin1String("stderr"))
        env.insert(QStringLiteral("JOURNAL_STREAM"), journalStreamOf(errPath));
    else if (!stream.isEmpty())
        env.insert(QStringLiteral("JOURNAL_STREAM"), stream);
    auto lines = [&] {
        QFile f(errPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QRegularExpression timed(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d "));
    auto check = [&](const QByteArray& said, const QByteArray& priority, const QByteArray& text) {
        for (const QByteArray& line : said.split('\n')) {
            if (!line.contains(text))
                continue;
            if (journal)
                return line == priority + text || line.startsWith(priority + text);
            return timed.match(QString::fromUtf8(line)).hasMatch() && line.mid(20).startsWith(text);
        }
        return false;
    };

    // An error: the data folder is held by another program.
    {
        DataFolderLock lock(data.path());
        QCOMPARE(lock.acquire(), DataFolderLock::Result::Held);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardErrorFile(errPath, QIODevice::Append);
        p.start(logger(), {"--port", "1", "--address", "1"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(check(lines(), "<3>", "tr8420p: the data folder "), lines().constData());
    }
    // Information: the start, the link's state, the end.
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(errPath, QIODevice::Append);
    p.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QVERIFY2(waitFor([&] { return lines().contains("link answering"); }, 5000),
             lines().constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray said = lines();
    for (const char* text :
         {"tr8420p " TR8420P_VERSION " headless: port 1", "link answering", "stopped"})
        QVERIFY2(check(said, "<6>", text), said.constData());
    // Every line is written one way or the other, never both.
    for (const QByteArray& line : said.split('\n'))
        if (!line.isEmpty())
            QVERIFY2(line.startsWith('<') == journal &&
                         timed.match(QString::fromUtf8(line)).hasMatch() == !journal,
                     line.constData());
}

// Lets a logger run for a few seconds, stops it and checks in the file that the records are
// unbroken in slot and in time. Afterwards two more copies are started on the same folder to show
// that only one can have it.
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
    // At one record a second this leaves room for the three records asked for below, with half a
    // second to spare.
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
        // Two records a second apart differ by 1/86400 of a day, which gives 1 - 1 = 0 here; up to
        // 10 ms of deviation is accepted.
        QVERIFY(std::abs((rows[i].when - rows[i - 1].when) * 86400 - 1) < 0.01); // one a second
    }
    QVERIFY(rows.back().measured > 1000); // the meter's value, not a frozen zero
    // A second copy on the same data folder does not start.
    QProcess first;
    first.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(first.waitForStarted());
    // The second copy may start only after the first has reported itself, or the two would race
    // for the folder and either might lose.
    QVERIFY(waitFor([&] { return first.readAllStandardError().contains("headless"); }, 5000));
    QProcess second;
    second.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
}

// SIGTERM while the file is locked: the logger waits for the records that
// wait, ends cleanly once they are stored, or says how many it lost and
// ends with status 3.
void tst_headless::stopWaitsForRecordsThatWait_data()
{
    QTest::addColumn<bool>("freed"); // the lock ends while the logger stops
    QTest::newRow("freed while stopping") << true;
    QTest::newRow("locked to the end") << false;
}

// Locks the database from the test so that records pile up in the logger, sends SIGTERM with at
// least three waiting and then either frees the file or keeps it locked. The exit status, the last
// line and the number of rows must agree on what became of those records.
void tst_headless::stopWaitsForRecordsThatWait()
{
    QFETCH(bool, freed);
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    QProcess p;
    p.start(program(), {"--headless", "--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // Searches everything collected since the start, so messages that arrive together are not
    // lost. It also means that a text from an earlier step is found at once.
    const auto said = [&](const char* what) {
        return waitFor(
            [&] {
                err += p.readAllStandardError();
                return err.contains(what);
            },
            10000);
    };
    QVERIFY2(said("link answering"), err.constData());
    // Waits until the store works, so that the file and its table exist before the test locks and
    // counts them.
    QVERIFY2(said("store ok"), err.constData());
    size_t before = 0; // records in the file when the lock began
    {
        SqlFile locker(data.dbPath());
        QVERIFY(locker.isOpen());
        // SQLite takes an exclusive lock at once, not at the first write, so from this line on the
        // logger cannot commit anything.
        QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        // Asked through the locking connection, which can still read. As nobody else can write any
        // more, the number stays valid until the lock ends.
        before = size_t(locker.value(QStringLiteral("SELECT COUNT(*) FROM pv_data")).toInt());
        QVERIFY2(said("records waiting)"), err.constData());
        QVERIFY2(said("(3 records waiting)"), err.constData());
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY2(said("stopping: waiting up to 5 s for"), err.constData());
        // Ends the lock without changing the file, after the logger has announced its wait of at
        // most 5 s. In the other row the lock stays until the process is gone.
        if (freed)
            QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        QVERIFY(p.waitForFinished(20000));
        err += p.readAllStandardError();
    }
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    if (freed) {
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(err.endsWith(" stopped\n"), err.constData());
        QVERIFY(rows.size() >= before + 3);
        QVERIFY(!err.contains("could not be stored"));
    } else {
        QCOMPARE(p.exitCode(), 3);
        // Three records were waiting when the signal was sent, so a smaller number would mean some
        // were not accounted for. A last line ending in " stopped: 4 records could not be stored"
        // matches.
        QVERIFY2(QRegularExpression(QStringLiteral(" stopped: [3-9]\\d* records could not be "
                                                   "stored\n$"))
                     .match(QString::fromUtf8(err))
                     .hasMatch(),
                 err.constData());
        // The loss must be complete as reported: the file holds just the rows counted when the
        // lock began.
        QCOMPARE(rows.size(), before);
    }
}

// Runs a real broker, a subscriber and the logger side by side, then compares the messages
// received with the rows in the file. The subscriber has to be ready before the logger starts, or
// the first records could pass unseen.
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
    // The meter id is the middle part of the topic subscribed to above; with another one the
    // subscriber would receive nothing.
    p.start(program(), {"--headless", "--port", "1", "--address", "1", "--mqtt-host", "127.0.0.1",
                        "--mqtt-port", QString::number(broker.port()), "--mqtt-meter-id", "meter"});
    QVERIFY(p.waitForStarted());
    QVERIFY(waitFor([&] { return sub.recordCount() >= 4; }, 10000));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    // The logger has ended, so the number of rows is final, but messages may still be on their way
    // from the broker to the subscriber.
    QVERIFY(waitFor([&] { return sub.recordCount() >= int(storedRecords(data.dbPath()).size()); },
                    5000));
    // Every stored record arrived, in order, with the file's values.
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    const std::vector<QJsonObject> got = sub.records();
    // MQTT may deliver a message twice, so a slot that directly repeats the one before counts
    // once: 5, 6, 6, 7 becomes 5, 6, 7. A repeat further away stays in the list and fails the
    // comparison with the rows.
    std::vector<int> seenSlots;
    for (const QJsonObject& r : got)
        if (seenSlots.empty() || r.value(QStringLiteral("slot")).toInt() != seenSlots.back())
            seenSlots.push_back(r.value(QStringLiteral("slot")).toInt());
    QCOMPARE(seenSlots.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(seenSlots[i], rows[i].slot);
    // JSON numbers are doubles, so the value is narrowed to float before the exact comparison with
    // the float from the file.
    QCOMPARE(float(got.back().value(QStringLiteral("measured")).toDouble()), rows.back().measured);
    QCOMPARE(got.back().value(QStringLiteral("link")).toString(), QStringLiteral("ok"));
}

// A clean first start, publishing: the journal holds no error line, also
// while each publisher begins before its store has made the file.
void tst_headless::firstStartWritesNoError_data()
{
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<int>("meters");
    QTest::newRow("one meter") << QStringLiteral("1") << 1;
    QTest::newRow("two meters, each in its folder") << QStringLiteral("1,2") << 2;
}

void tst_headless::firstStartWritesNoError()
{
    QFETCH(QString, addresses);
    QFETCH(int, meters);
    DataDir data;
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/+/record", "first-start");
    QVERIFY(sub.waitSubscribed(5000));
    Simulator sim({"--address", addresses});
    QVERIFY(sim.isReady());
    // Standard error is the journal's stream, so each line carries its
    // priority.
    const QString errPath = dir.filePath(QStringLiteral("stderr"));
    writeFile(errPath, QByteArray());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOURNAL_STREAM"), journalStreamOf(errPath));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(errPath, QIODevice::Append);
    p.start(logger(), {"--port", "1", "--address", addresses, "--mqtt-host", "127.0.0.1",
                       "--mqtt-port", QString::number(broker.port())});
    QVERIFY(p.waitForStarted());
    const auto said = [&] {
        QFile f(errPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY2(waitFor([&] { return sub.recordCount() >= 3 * meters; }, 15000), said().constData());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray journal = said();
    // A meter alone connects for itself; several share one connection.
    QVERIFY2(journal.count("<6>mqtt: connected") + journal.count(": mqtt: connected") >= 1,
             journal.constData());
    for (const QByteArray& line : journal.split('\n'))
        QVERIFY2(!line.startsWith("<3>"), journal.constData());
    QVERIFY2(!journal.contains("no such file"), journal.constData());
}

// Starts a logger for the one meter behind the gateway on port, with data,
// config and state folders of its own in home, publishing to the broker on
// brokerPort; extra options after.
bool startAloneOnGateway(QProcess& p, const QTemporaryDir& home, int port, int brokerPort,
                         const QStringList& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        env.insert(QLatin1String(xdg), home.filePath(QLatin1String(xdg)));
    p.setProcessEnvironment(env);
    p.start(logger(),
            QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1",
                        "--mqtt-host", "127.0.0.1", "--mqtt-port", QString::number(brokerPort)} +
                extra);
    return p.waitForStarted();
}

// Two loggers on one host, each with one meter behind a gateway of its own:
// each is its own MQTT client under its own topics, named after its
// gateway, so that neither throws the other off the broker.
void tst_headless::loggersAloneOnGatewaysKeepApart()
{
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/+/record", "gateways");
    QVERIFY(sub.waitSubscribed(5000));
    const int ports[2] = {freeLoopbackPort(), freeLoopbackPort()};
    QVERIFY(ports[0] != ports[1]);
    Gateway first(ports[0], QStringLiteral("1")), second(ports[1], QStringLiteral("1"));
    QVERIFY(first.isReady() && second.isReady());
    QTemporaryDir homes[2];
    QProcess loggers[2];
    for (int i = 0; i < 2; ++i)
        QVERIFY(startAloneOnGateway(loggers[i], homes[i], ports[i], broker.port()));
    QString levels[2];
    for (int i = 0; i < 2; ++i)
        levels[i] = QStringLiteral("%1-127.0.0.1-%2-1")
                        .arg(MeterIdentity::cleaned(QSysInfo::machineHostName()))
                        .arg(ports[i]);
    const auto recordsOf = [&](const QString& level) {
        const QByteArray topic = "tr8420p/" + level.toUtf8() + "/record";
        int n = 0;
        for (const ReceivedMessage& m : sub.messages())
            n += m.topic == topic;
        return n;
    };
    const bool both =
        waitFor([&] { return recordsOf(levels[0]) >= 4 && recordsOf(levels[1]) >= 4; }, 15000);
    for (QProcess& p : loggers) {
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }
    broker.stop(); // its log is written out as it ends
    const QString log = broker.logText();
    QVERIFY2(both, qPrintable(log));
    for (const QString& level : levels)
        QVERIFY2(log.count(QStringLiteral(" as tr8420p-") + level + u' ') == 1, qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("already connected")), qPrintable(log));
}

// Two loggers given one client id throw each other off the broker in turn;
// each says that another client with its id is the likely cause.
void tst_headless::sharedClientIdIsNamed()
{
    QTemporaryDir dir;
    Broker broker(dir.path());
    QVERIFY(broker.start());
    const int ports[2] = {freeLoopbackPort(), freeLoopbackPort()};
    QVERIFY(ports[0] != ports[1]);
    Gateway first(ports[0], QStringLiteral("1")), second(ports[1], QStringLiteral("1"));
    QVERIFY(first.isReady() && second.isReady());
    QTemporaryDir homes[2];
    QProcess loggers[2];
    for (int i = 0; i < 2; ++i)
        QVERIFY(startAloneOnGateway(loggers[i], homes[i], ports[i], broker.port(),
                                    {"--mqtt-client-id", "shared"}));
    QByteArray err[2];
    const auto named = [&] {
        for (int i = 0; i < 2; ++i)
            err[i] += loggers[i].readAllStandardError();
        return err[0].contains("same client id \"shared\"") ||
               err[1].contains("same client id \"shared\"");
    };
    const bool said = waitFor(named, 30000);
    for (QProcess& p : loggers) {
        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
    }
    QVERIFY2(said, (err[0] + err[1]).constData());
}

// Killed with SIGKILL while it publishes and started again: every record of
// the file reaches the subscriber, some perhaps twice, none not at all.
void tst_headless::killedLoggerPublishesEveryRecordAtLeastOnce()
{
    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "tr8420p/meter/record", "killed-logger");
    QVERIFY(sub.waitSubscribed(5000));
    Simulator sim;
    QVERIFY(sim.isReady());
    // The whole ring from the first start on: with the default (the records
    // after the newest one when the publisher starts), a record this run
    // stored before that is not sent.
    const QStringList args{
        "--port",          "1",         "--address",      "1",
        "--mqtt-host",     "127.0.0.1", "--mqtt-port",    QString::number(broker.port()),
        "--mqtt-meter-id", "meter",     "--mqtt-backlog", "all"};
    for (int run = 0; run < 2; ++run) {
        QProcess p;
        p.start(logger(), args);
        QVERIFY(p.waitForStarted());
        // Killed a few records into the run, after the side file's write at
        // the start and before its next; the newest perhaps not yet sent.
        const size_t before =
            QFile::exists(data.dbPath()) ? storedRecords(data.dbPath()).size() : 0;
        QVERIFY(waitFor([&] { return storedRecords(data.dbPath()).size() >= before + 4; }, 15000));
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(10000));
    }
    QProcess last;
    last.start(logger(), args);
    QVERIFY(last.waitForStarted());
    const int before = sub.recordCount();
    QVERIFY(waitFor([&] { return sub.recordCount() >= before + 2; }, 15000));
    ::kill(pid_t(last.processId()), SIGTERM);
    QVERIFY(last.waitForFinished(10000));
    QCOMPARE(last.exitCode(), 0);
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    QVERIFY(rows.size() >= 8);
    std::set<int> seen;
    QVERIFY(waitFor(
        [&] {
            seen.clear();
            for (const QJsonObject& r : sub.records())
                seen.insert(r.value(QStringLiteral("slot")).toInt());
            return std::all_of(rows.begin(), rows.end(),
                               [&](const Stored& s) { return seen.count(s.slot) > 0; });
        },
        10000));
    for (const Stored& s : rows)
        QVERIFY2(seen.count(s.slot),
                 qPrintable(QStringLiteral("slot %1 never arrived").arg(s.slot)));
}

// Several meters over one connection: each meter's records and status on its
// own topics, the logger's status beside them, one client at the broker; the
// logger killed, its will marks the logger offline, which every meter's
// availability names.
void tst_headless::metersShareOneConnection()
{
    DataDir data;
    QTemporaryDir brokerDir;
    Broker broker(brokerDir.path());
    QVERIFY(broker.start());
    Subscriber sub(broker.port(), "#", "shared-connection");
    QVERIFY(sub.waitSubscribed(5000));
    Simulator sim({"--address", "1-3"});
    QVERIFY(sim.isReady());
    writeFile(data.settingsPath(), "[mqtt]\ndiscovery=homeassistant\n");
    QProcess p;
    p.start(logger(), {"--port", "1", "--address", "1-3", "--mqtt-host", "127.0.0.1", "--mqtt-port",
                       QString::number(broker.port()), "--mqtt-meter-id", "box"});
    QVERIFY(p.waitForStarted());
    auto records = [&](const QByteArray& meter) {
        int n = 0;
        for (const ReceivedMessage& m : sub.messages())
            n += m.topic == "tr8420p/box-" + meter + "/record";
        return n;
    };
    QVERIFY(waitFor(
        [&] { return records("com1-1") >= 3 && records("com1-2") >= 3 && records("com1-3") >= 3; },
        15000));
    // One connection to the broker for the three meters.
    QCOMPARE(connectionsTo(pid_t(p.processId()), broker.port()), 1);
    auto lastOn = [&](const QByteArray& topic) {
        QByteArray last;
        for (const ReceivedMessage& m : sub.messages())
            if (m.topic == topic)
                last = m.payload;
        return last;
    };
    QCOMPARE(lastOn("tr8420p/box/status"), QByteArray("online"));
    for (const char* m : {"com1-1", "com1-2", "com1-3"})
        QCOMPARE(lastOn(QByteArray("tr8420p/box-") + m + "/status"), QByteArray("online"));
    // Each meter's entities are available while its status and the logger's
    // both say online.
    const QJsonObject config =
        QJsonDocument::fromJson(lastOn("homeassistant/sensor/box-com1-2/measured_value/config"))
            .object();
    QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
    const QJsonArray availability = config.value("availability").toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0].toObject().value("topic").toString(),
             QStringLiteral("tr8420p/box-com1-2/status"));
    QCOMPARE(availability[1].toObject().value("topic").toString(),
             QStringLiteral("tr8420p/box/status"));
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(waitFor([&] { return lastOn("tr8420p/box/status") == "offline"; }, 10000));
}

// [store] commit_interval in the config file: the records go in by tens, the
// start says what a power failure costs, and a stop commits what is held.
void tst_headless::commitIntervalFromTheConfigFile()
{
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    writeFile(data.settingsPath(), "[store]\ncommit_interval=5\n");
    QProcess p;
    p.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(p.waitForStarted());
    // The file has its first records once five seconds are held.
    QVERIFY(waitFor([&] { return QFile::exists(data.dbPath()); }, 10000));
    std::set<size_t> counts;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 12000) {
        counts.insert(storedRecords(data.dbPath()).size());
        waitFor([] { return false; }, 200);
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("records committed together every 5 s; a power failure "
                                         "loses up to the last 5 s of records")),
             qPrintable(err));
    // Seen only in steps of five: 0, 5, 10 (the first store of a new file
    // may come a tick after its creation).
    for (const size_t c : counts)
        QVERIFY2(c % 5 == 0, qPrintable(QStringLiteral("%1 records seen").arg(c)));
    QVERIFY(counts.size() >= 2);
    // The stop committed the records held: every second of the run is there.
    const std::vector<Stored> rows = storedRecords(data.dbPath());
    QVERIFY(rows.size() > *counts.rbegin());
    for (size_t i = 1; i < rows.size(); ++i)
        QCOMPARE(qRound((rows[i].when - rows[i - 1].when) * 86400), 1);

    // A value that is no number of seconds is refused, as on the command line.
    writeFile(data.settingsPath(), "[store]\ncommit_interval=0\n");
    QProcess bad;
    bad.start(logger(), {"--port", "1", "--address", "1"});
    QVERIFY(bad.waitForFinished(10000));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("commit_interval"));
    QProcess option;
    option.start(logger(), {"--port", "1", "--address", "1", "--commit-interval", "x"});
    QVERIFY(option.waitForFinished(10000));
    QCOMPARE(option.exitCode(), 2);
}

void tst_headless::tracesTheFrames_data()
{
    // Two meters on the line, so that a late reply of one lands in the wait
    // of a request to the other; the line the trace must come to show.
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("toFile");
    // A pattern searched for in the whole trace, not line by line, so it can span several lines.
    QTest::addColumn<QString>("expected");
    // The request asks meter 1 by function 04 for 8 registers from 0 on. At two bytes each that
    // makes 16 bytes, the hexadecimal 10 in the reply. The reply has to stand on the line right
    // after the request, since a dot does not match a line end.
    QTest::newRow("a normal poll")
        << QStringList{} << true
        << " com1 out request address 1: 01 04 00 00 00 08 F1 CC\n.* com1 in reply address 1: "
           "01 04 10 ";
    QTest::newRow("a normal poll, on stderr")
        << QStringList{} << false << " com1 in reply address 2: 02 04 10 ";
    // A Modbus exception returns the function code with its top bit set, so 04 comes back as 84.
    QTest::newRow("an exception") << QStringList{"--fault", "exception", "--every", "3"} << true
                                  << " com1 in exception [1-9]\\d* address [12]: 0[12] 8[1-4] ";
    QTest::newRow("a CRC error") << QStringList{"--fault", "badcrc", "--every", "3"} << true
                                 << " com1 in crc_error address [12]: 0[12] 0[1-4] ";
    // The back-reference demands that the late reply is credited to the meter that failed to
    // answer, although a request to the other one may already be waiting. The lines in between may
    // be anything.
    QTest::newRow("a late reply") << QStringList{"--fault", "late", "--every", "4"} << true
                                  << " com1 in no_reply address ([12])\n(.*\n)*.* com1 in "
                                     "late_reply address \\1: ";
}

void tst_headless::tracesTheFrames()
{
    QFETCH(QStringList, simArgs);
    QFETCH(bool, toFile);
    QFETCH(QString, expected);
    DataDir data;
    Simulator sim(simArgs + QStringList{"--address", "1,2"});
    QVERIFY(sim.isReady());
    const QString traceFile = data.path() + QStringLiteral("/trace.txt");
    QProcess p;
    // The trace option stands last because its file name is optional: with one appended the frames
    // go to that file, without it to standard error.
    QStringList args{"--port", "1", "--address", "1,2", "--trace"};
    if (toFile)
        args << traceFile;
    p.start(logger(), args);
    QVERIFY(p.waitForStarted());
    const QRegularExpression want(expected);
    // Each line: the time to the millisecond, the line, the direction, what
    // the frame is, the meter and the bytes.
    const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} com1 (out request|in "
        "(reply|exception \\d+|crc_error|late_reply|unmatched|broken|no_reply)) address [12]"
        "(: [0-9A-F]{2}( [0-9A-F]{2})*)?$"));
    QByteArray err, trace;
    // The result is only kept here and checked after the process has ended, so that a missing line
    // does not leave the logger running while the test returns.
    const bool seen = waitFor(
        [&] {
            err += p.readAllStandardError();
            if (toFile) {
                QFile f(traceFile);
                trace = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            } else {
                trace = err;
            }
            return want.match(QString::fromUtf8(trace)).hasMatch();
        },
        10000);
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    QVERIFY2(seen, trace.constData());
    QCOMPARE(p.exitCode(), 0);
    if (toFile) {
        // Skips the empty piece after the last line end, which would not match the format of a
        // line.
        const QStringList lines = QString::fromUtf8(trace).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        for (const QString& l : lines)
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
        QVERIFY(!err.contains(" com1 out request")); // the frames go to the file only
    }
}

// Runs the tests on a QCoreApplication, so this program needs no display itself, not even for the
// test of the window without one.
QTEST_GUILESS_MAIN(tst_headless)
#include "tst_headless.moc"
