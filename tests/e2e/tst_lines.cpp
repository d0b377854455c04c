// The headless logger on lines of meters, as a plant runs it: several meters
// on one port, a silent one among them, a Modbus TCP gateway that goes away
// and comes back, gateways fast and slow and one that slows down, two lines
// from the config file, and the sections it refuses.
#include <QtTest>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include "support/TestSupport.h"

using namespace tr::test;

namespace {

// The defaults stand for a file that isn't there yet or can't be opened, so a test can poll with
// readMeter from the logger's start and see 0 records rather than an error.
struct MeterFile {
    int records = 0;
    int lastInput8 = -1; // input register 8 of the newest record: the simulator's address
    int timeouts = 0;    // link_log periods of kind timeout
    int outages = 0;     // link_log periods of any kind but closed
};

// Opens the database afresh on each call, so a poll sees what the logger has stored by then. The
// values come from separate queries: while the logger still writes, they may belong to different
// moments. Compare them with each other only after stop().
MeterFile readMeter(const QString& db)
{
    MeterFile out;
    if (!QFile::exists(db))
        return out;
    SqlFile c(db);
    if (!c.isOpen())
        return out;
    out.records = c.value(QStringLiteral("SELECT count(*) FROM pv_data")).toInt();
    // The moment of a record is split over two columns; their sum orders records across midnight
    // as well.
    const QVariant v7 =
        c.value(QStringLiteral("SELECT v7 FROM pv_data ORDER BY w_date + w_time DESC LIMIT 1"));
    // A null, from an empty table or a record without an answer, leaves -1. toInt() would make it
    // 0.
    if (!v7.isNull())
        out.lastInput8 = v7.toInt();
    for (const auto& row : c.rows(QStringLiteral("SELECT kind FROM link_log"))) {
        const QString kind = row[0].toString();
        // Each comparison adds 0 or 1. A timeout period counts in both sums and a closed one in
        // neither: the kinds timeout, closed, no_device give timeouts 1 and outages 2.
        out.timeouts += kind == QLatin1String("timeout");
        out.outages += kind != QLatin1String("closed");
    }
    return out;
}

// The lines of an export in CSV, without their CRLF.
QList<QByteArray> csvLines(const QByteArray& text)
{
    // Splitting "a\r\nb\r\n" gives "a\r", "b\r" and an empty piece after the last newline; the
    // steps below leave "a" and "b".
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& l : lines)
        l.chop(l.endsWith('\r') ? 1 : 0);
    // Only empty lines at the end go; one in the middle stays and would count as a record.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// One record of an export: its time, its measured value and its label.
struct Exported {
    QDateTime at;
    double measured = 0;
    QString label;
};

// The records of an export with args (--meter ID, or none for the one meter).
std::vector<Exported> exportRecords(const QStringList& args)
{
    QProcess exporter;
    exporter.start(binDir() + QStringLiteral("/tr8420p-export"),
                   args + QStringList{"--stored-values"});
    exporter.waitForFinished(10000);
    const QList<QByteArray> lines = csvLines(exporter.readAllStandardOutput());
    std::vector<Exported> out;
    if (lines.isEmpty())
        return out;
    const QList<QByteArray> head = lines.front().split(',');
    const qsizetype measured = head.indexOf("measured");
    const qsizetype link = head.indexOf("link");
    for (const QByteArray& line : lines.mid(1)) {
        const QList<QByteArray> f = line.split(',');
        Exported e;
        e.at = QDateTime::fromString(QString::fromLatin1(f.value(0)), Qt::ISODate);
        e.measured = f.value(measured).toDouble();
        e.label = QString::fromLatin1(f.value(link));
        out.push_back(e);
    }
    return out;
}

// Holds for a logger with several meters. With a single address from the command line the records
// go to data.dbPath() instead.
QString meterDb(const DataDir& data, const QString& id)
{
    return data.path() + QStringLiteral("/meters/") + id + QStringLiteral("/Rdatabj.db");
}

// A meter's records with a poll of their own, and all its records, from
// its skip-th record to the one before the last: the simulator
// (--count-requests) counts requests in the measured value, so a record
// whose value is the one before it holds no new poll.
struct Freshness {
    int records = 0;
    int fresh = 0;
};

Freshness freshness(const QString& db, int skip)
{
    Freshness out;
    SqlFile c(db);
    if (!c.isOpen())
        return out;
    const auto rows = c.rows(QStringLiteral("SELECT v0 FROM pv_data ORDER BY w_date + w_time"));
    for (size_t i = size_t(std::max(skip, 1)); i + 1 < rows.size(); ++i) {
        ++out.records;
        out.fresh += rows[i][0] != rows[i - 1][0];
    }
    return out;
}

// The lines of text that contain what.
int linesWith(const QString& text, const QString& what)
{
    int n = 0;
    for (const QString& line : text.split(u'\n'))
        n += line.contains(what);
    return n;
}

// The headless logger, ended by SIGTERM.
class Logger {
public:
    explicit Logger(const QStringList& args)
    {
        m_proc.start(binDir() + QStringLiteral("/tr8420p"), QStringList{"--headless"} + args);
        m_proc.waitForStarted(5000);
    }
    // Locals are destroyed in reverse order, so a Logger declared after its DataDir and simulator
    // has ended before either of them goes, also when a QVERIFY leaves the test early.
    ~Logger() { stop(); }
    // Returns all of stderr since the start. A second call, such as the destructor's after an
    // explicit stop, finds the process ended and sends no signal.
    QString stop()
    {
        // processId() is 0 once the process has ended, and kill(0, SIGTERM) would signal the
        // test's own process group.
        if (m_proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_proc.processId()), SIGTERM);
            m_proc.waitForFinished(10000);
        }
        // Reading empties QProcess's buffer, so the pieces are gathered in m_err. That is why
        // err() can be polled and its text still searched or counted from the beginning.
        m_err += QString::fromUtf8(m_proc.readAllStandardError());
        return m_err;
    }
    QString err()
    {
        m_err += QString::fromUtf8(m_proc.readAllStandardError());
        return m_err;
    }

private:
    QProcess m_proc;
    QString m_err;
};

// A loopback TCP port nobody listens on now.
void writeConfig(const DataDir& data, const QByteArray& text)
{
    // Opening a file for writing doesn't create its directory.
    QDir().mkpath(QFileInfo(data.settingsPath()).absolutePath());
    QFile f(data.settingsPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

class tst_lines : public QObject {
    Q_OBJECT
private slots:
    void threeMetersAndASilentFourth();
    void oneAddressKeepsTheOldFiles();
    void gatewayDroppedAndRestored();
    void twoLinesFromTheReadmeExample();
    void meterPolledLessOftenStaysFresh();
    void badSectionsAreRefused_data();
    void badSectionsAreRefused();
    void loneMeterIsReadAgainWithinTwoSeconds();
    void gatewayIsReadAgainWithinTwoSeconds();
    void parameterRoundsCostNoRecord();
    void rtuOverTcpLogsEveryMeter_data();
    void rtuOverTcpLogsEveryMeter();
    void gatewayIsPacedByItsExchanges_data();
    void gatewayIsPacedByItsExchanges();
    void gatewayThatSlowsDownIsSaidOnce();
};

void tst_lines::threeMetersAndASilentFourth()
{
    DataDir data;
    Simulator sim({"--address", "1,2,3"});
    QVERIFY(sim.isReady());
    Logger logger({"--port", "1", "--address", "1-4"});
    // Every answering meter stores its own values each second.
    QVERIFY(waitFor(
        [&] {
            // Only the answering meters are waited for; the silent one is judged after the stop,
            // when the files no longer change.
            for (int a = 1; a <= 3; ++a)
                if (readMeter(meterDb(data, QStringLiteral("com1-%1").arg(a))).records < 6)
                    return false;
            return true;
        },
        20000));
    const QString err = logger.stop();
    QVERIFY2(err.contains("the line carries"), qPrintable(err));
    // The silent meter counts towards the maximum too. With most at 7, an answering meter passes
    // with 6 records and fails with 5; the one allowed is for a stop that falls between two
    // meters' records.
    int most = 0;
    for (int a = 1; a <= 4; ++a)
        most = std::max(most, readMeter(meterDb(data, QStringLiteral("com1-%1").arg(a))).records);
    for (int a = 1; a <= 3; ++a) {
        const MeterFile m = readMeter(meterDb(data, QStringLiteral("com1-%1").arg(a)));
        QCOMPARE(m.lastInput8, a);      // its own registers, not its neighbour's
        QCOMPARE(m.timeouts, 0);        // the silent meter marks none of them
        QVERIFY(m.records >= most - 1); // and costs them no records
    }
    // The silent meter has its records, labelled by its outage.
    const MeterFile silent = readMeter(meterDb(data, QStringLiteral("com1-4")));
    QVERIFY(silent.records >= 6);
    QVERIFY(silent.timeouts >= 1);
    QVERIFY(err.contains("com1-4: link not_answering"));
    QVERIFY(!QFile::exists(data.dbPath()));

    // One meter's file exported by its id.
    QProcess exporter;
    exporter.start(binDir() + QStringLiteral("/tr8420p-export"), {"--meter", "com1-2"});
    QVERIFY(exporter.waitForFinished(10000));
    QCOMPARE(exporter.exitCode(), 0);
    QVERIFY(exporter.readAllStandardOutput().count('\n') >= 6);
    // An id is a name, not a path: one that would lead out of the meters directory is refused with
    // exit code 2.
    exporter.start(binDir() + QStringLiteral("/tr8420p-export"), {"--meter", "../com1-2"});
    QVERIFY(exporter.waitForFinished(10000));
    QCOMPARE(exporter.exitCode(), 2);
}

void tst_lines::oneAddressKeepsTheOldFiles()
{
    DataDir data;
    Simulator sim({"--address", "2"});
    QVERIFY(sim.isReady());
    Logger logger({"--port", "1", "--address", "2"});
    QVERIFY(waitFor([&] { return readMeter(data.dbPath()).records >= 2; }, 15000));
    logger.stop();
    QVERIFY(!QFileInfo::exists(data.path() + QStringLiteral("/meters")));
}

void tst_lines::gatewayDroppedAndRestored()
{
    DataDir data;
    const int port = freeLoopbackPort();
    auto gateway = std::make_unique<Gateway>(port, QStringLiteral("1,2"));
    QVERIFY(gateway->isReady());
    Logger logger({"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1,2"});
    const QString id1 = QStringLiteral("127.0.0.1-%1-1").arg(port);
    const QString id2 = QStringLiteral("127.0.0.1-%1-2").arg(port);
    QVERIFY(waitFor([&] { return readMeter(meterDb(data, id2)).lastInput8 == 2; }, 15000));
    QCOMPARE(readMeter(meterDb(data, id1)).lastInput8, 1);
    gateway->kill();
    QVERIFY(waitFor([&] { return logger.err().contains(id1 + ": link device_gone"); }, 15000));
    gateway = std::make_unique<Gateway>(port, QStringLiteral("1,2"));
    QVERIFY(gateway->isReady());
    // Answering again, the outage kept in its link_log.
    QVERIFY(waitFor(
        [&] { return logger.err().count(id1 + QStringLiteral(": link answering")) >= 2; }, 30000));
    logger.stop();
    QVERIFY(readMeter(meterDb(data, id1)).outages >= 1);
}

// The example of the README, read from it, against two simulated lines.
void tst_lines::twoLinesFromTheReadmeExample()
{
    QFile readme(QStringLiteral(TR8420P_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    const qsizetype marker = text.indexOf("<!-- lines example -->");
    QVERIFY(marker >= 0);
    // The 4 skips the three backticks and the newline. The opening fence must carry no language
    // name, or the search would run on to the closing one.
    const qsizetype begin = text.indexOf("```\n", marker) + 4;
    const qsizetype end = text.indexOf("```", begin);
    const QByteArray example = text.mid(begin, end - begin);
    QVERIFY(example.contains("[line.a]"));

    DataDir data;
    writeConfig(data, example);
    Simulator a({"--address", "1,2"}, 1);
    Simulator b({"--address", "3,4"}, 2);
    QVERIFY(a.isReady() && b.isReady());
    Logger logger({});
    // An id is the section's name and the address, so the README's example must keep lines a and b
    // with addresses 1,2 and 3,4.
    const QStringList ids = {"a-1", "a-2", "b-3", "b-4"};
    QVERIFY(waitFor(
        [&] {
            for (const QString& id : ids)
                if (readMeter(meterDb(data, id)).records < 3)
                    return false;
            return true;
        },
        20000));
    const QString err = logger.stop();
    QVERIFY2(err.contains("line a:") && err.contains("line b:"), qPrintable(err));
    // Taking the last character as the address works for single digits only.
    for (const QString& id : ids)
        QCOMPARE(readMeter(meterDb(data, id)).lastInput8, id.right(1).toInt());
}

// A line over its budget polls each meter less often than every second: the
// records between two answers are still fresh, not an outage every few
// seconds, for every meter of the line, also in the rounds that read the
// parameters. (Right after the start, while the first round reads every
// meter's parameters, the first meters' second answers come late.)
void tst_lines::meterPolledLessOftenStaysFresh()
{
    DataDir data;
    Simulator sim({"--address", "1-12", "--pace", "--baud", "4800"});
    QVERIFY(sim.isReady());
    Logger logger({"--port", "1", "--baud", "4800", "--address", "1-12"});
    QVERIFY(waitFor(
        [&] { return readMeter(meterDb(data, QStringLiteral("com1-12"))).records >= 24; }, 60000));
    const QString err = logger.stop();
    QVERIFY2(err.contains("do not fit one second of wire"), qPrintable(err));
    for (int a = 1; a <= 12; ++a) {
        QProcess exporter;
        exporter.start(binDir() + QStringLiteral("/tr8420p-export"),
                       {"--meter", QStringLiteral("com1-%1").arg(a)});
        QVERIFY(exporter.waitForFinished(10000));
        QCOMPARE(exporter.exitCode(), 0);
        QStringList labels;
        const QList<QByteArray> rows = csvLines(exporter.readAllStandardOutput());
        QVERIFY(!rows.isEmpty());
        const qsizetype link = rows.first().split(',').indexOf("link");
        QVERIFY(link > 0);
        for (const QByteArray& line : rows.mid(1))
            labels << QString::fromLatin1(line.split(',').value(link));
        const qsizetype first = labels.indexOf(QStringLiteral("ok"));
        QVERIFY2(first >= 0, qPrintable(labels.join(' ')));
        // From the fourth record after the first answer to the one before
        // the stop.
        const QStringList steady = labels.mid(first + 4, labels.size() - first - 5);
        QVERIFY2(steady.size() >= 10, qPrintable(labels.join(' ')));
        QVERIFY2(steady.count(QStringLiteral("ok")) == steady.size(),
                 qPrintable(QStringLiteral("com1-%1: ").arg(a) + labels.join(' ')));
    }
}

void tst_lines::badSectionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("no port") << QByteArray("[line.a]\naddresses=1\n")
                             << QByteArray(
                                    "[line.a]: port, device, tcp or rtu_over_tcp must be given");
    QTest::newRow("port and tcp") << QByteArray("[line.a]\nport=1\ntcp=h\naddresses=1\n")
                                  << QByteArray("port, device, tcp or rtu_over_tcp");
    QTest::newRow("tcp and rtu over tcp")
        << QByteArray("[line.a]\ntcp=h\nrtu_over_tcp=h:4001\naddresses=1\n")
        << QByteArray("port, device, tcp or rtu_over_tcp");
    QTest::newRow("rtu over tcp without its port")
        << QByteArray("[line.a]\nrtu_over_tcp=h\naddresses=1\n")
        << QByteArray("[line.a] rtu_over_tcp=h: must be HOST:PORT");
    QTest::newRow("port 256") << QByteArray("[line.a]\nport=256\naddresses=1\n")
                              << QByteArray("[line.a] port=256: must be 1..255");
    QTest::newRow("no addresses") << QByteArray("[line.a]\nport=1\n") << QByteArray("addresses");
    QTest::newRow("backward range")
        << QByteArray("[line.a]\nport=1\naddresses=5-2\n") << QByteArray("addresses");
    QTest::newRow("address 248") << QByteArray("[line.a]\nport=1\naddresses=1,248\n")
                                 << QByteArray("addresses");
    QTest::newRow("baud") << QByteArray("[line.a]\nport=1\naddresses=1\nbaud=1200\n")
                          << QByteArray("baud");
    QTest::newRow("parity") << QByteArray("[line.a]\nport=1\naddresses=1\nparity=mark\n")
                            << QByteArray("parity");
    QTest::newRow("tcp port") << QByteArray("[line.a]\ntcp=gw:70000\naddresses=1\n")
                              << QByteArray("[line.a] tcp=gw:70000: must be HOST");
    QTest::newRow("relative device")
        << QByteArray("[line.a]\ndevice=tty0\naddresses=1\n")
        << QByteArray("[line.a] device=tty0: must be an absolute path");
    QTest::newRow("timeout") << QByteArray("[line.a]\nport=1\naddresses=1\nresponse_timeout_ms=0\n")
                             << QByteArray("response_timeout_ms");
    QTest::newRow("unknown key") << QByteArray("[line.a]\nport=1\naddresses=1\nspeed=9600\n")
                                 << QByteArray("[line.a] speed: not a key of [line.NAME]");
    QTest::newRow("name with a dot")
        << QByteArray("[line.a.b]\nport=1\naddresses=1\n") << QByteArray("[line.a.b]");
    QTest::newRow("one port, two lines")
        << QByteArray("[line.a]\nport=1\naddresses=1\n[line.b]\nport=1\naddresses=2\n")
        << QByteArray("lines a and b reach one adapter, port 1");
}

void tst_lines::badSectionsAreRefused()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, said);
    DataDir data;
    writeConfig(data, config);
    QProcess p;
    p.start(binDir() + QStringLiteral("/tr8420p"), {"--headless"});
    // A logger that accepted the config would keep running, so the refusal shows first in the
    // process ending by itself.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains(said), err.constData());
    // The refusal must come before any storage is created, in the single file's place or in the
    // meters directory.
    QVERIFY(!QFileInfo::exists(data.dbPath()));
    QVERIFY(!QFileInfo::exists(data.path() + QStringLiteral("/meters")));
}

// A lone meter silent for 5 s (its simulator stopped) is asked again every
// second, so its records are fresh again within 2 s of its return, and at
// most 7 records of the outage are not fresh.
void tst_lines::loneMeterIsReadAgainWithinTwoSeconds()
{
    DataDir data;
    Simulator sim;
    QVERIFY(sim.isReady());
    Logger logger({"--port", "1", "--address", "1"});
    QVERIFY(waitFor([&] { return readMeter(data.dbPath()).records >= 4; }, 15000));
    ::kill(pid_t(sim.pid()), SIGSTOP);
    QTest::qWait(5000);
    ::kill(pid_t(sim.pid()), SIGCONT);
    const QDateTime back = QDateTime::currentDateTimeUtc();
    QTest::qWait(6000);
    logger.stop();
    const std::vector<Exported> records = exportRecords({});
    QVERIFY(records.size() >= 12);
    int notFresh = 0;
    QDateTime freshAgain;
    for (const Exported& r : records) {
        notFresh += r.label != QLatin1String("ok");
        if (!freshAgain.isValid() && r.label == QLatin1String("ok") && r.at > back)
            freshAgain = r.at;
    }
    // The last record may be the one taken at the stop; the first ones wait
    // for the first answer.
    QVERIFY2(freshAgain.isValid(), "never fresh again");
    const qint64 after = back.msecsTo(freshAgain);
    QVERIFY2(after <= 2000, qPrintable(QStringLiteral("fresh %1 ms after its return").arg(after)));
    int outage = 0;
    for (size_t i = 2; i < records.size(); ++i)
        outage += records[i].label != QLatin1String("ok");
    QVERIFY2(outage <= 7, qPrintable(QStringLiteral("%1 records not fresh").arg(outage)));
}

// A gateway back after 5 s is read again within 2 s, and the exchanges that
// could not go out meanwhile are in the trace.
void tst_lines::gatewayIsReadAgainWithinTwoSeconds()
{
    DataDir data;
    const int port = freeLoopbackPort();
    auto gateway = std::make_unique<Gateway>(port, QStringLiteral("1,2"));
    QVERIFY(gateway->isReady());
    const QString trace = data.path() + QStringLiteral("/trace.txt");
    QDir().mkpath(data.path());
    Logger logger({"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1,2",
                   "--trace-file", trace});
    const QString id1 = QStringLiteral("127.0.0.1-%1-1").arg(port);
    QVERIFY(waitFor([&] { return readMeter(meterDb(data, id1)).records >= 3; }, 15000));
    gateway->kill();
    QTest::qWait(5000);
    gateway = std::make_unique<Gateway>(port, QStringLiteral("1,2"));
    QVERIFY(gateway->isReady());
    const QDateTime back = QDateTime::currentDateTimeUtc();
    QTest::qWait(4000);
    const QString err = logger.stop();
    for (const QString& id : {id1, QStringLiteral("127.0.0.1-%1-2").arg(port)}) {
        QDateTime freshAgain;
        for (const Exported& r : exportRecords({"--meter", id}))
            if (!freshAgain.isValid() && r.label == QLatin1String("ok") && r.at > back)
                freshAgain = r.at;
        QVERIFY2(freshAgain.isValid(), qPrintable(id + QStringLiteral(" never fresh again")));
        const qint64 after = back.msecsTo(freshAgain);
        QVERIFY2(after <= 2000,
                 qPrintable(id + QStringLiteral(": fresh %1 ms after its return").arg(after)));
    }
    // The refused connection said as such, and the requests it kept from
    // going out in the trace.
    QVERIFY2(err.contains(QStringLiteral("connection_refused")), qPrintable(err));
    QFile t(trace);
    QVERIFY(t.open(QIODevice::ReadOnly));
    QVERIFY(t.readAll().contains(" out not_sent address 1: 01 04"));
}

// On a line of 10 meters at 9600 baud, where a round takes more than half a
// second and every round also reads one meter's parameters, every record
// holds a poll of its own second: the simulator counts each meter's
// requests in its measured value, and no record repeats the one before.
void tst_lines::parameterRoundsCostNoRecord()
{
    DataDir data;
    Simulator sim({"--address", "1-10", "--pace", "--turnaround", "5", "--count-requests"});
    QVERIFY(sim.isReady());
    Logger logger({"--port", "1", "--address", "1-10"});
    QVERIFY(waitFor(
        [&] { return readMeter(meterDb(data, QStringLiteral("com1-10"))).records >= 26; }, 60000));
    logger.stop();
    QStringList repeats;
    for (int a = 1; a <= 10; ++a) {
        const std::vector<Exported> records =
            exportRecords({"--meter", QStringLiteral("com1-%1").arg(a)});
        QVERIFY(records.size() >= 24);
        // From the third record on (the first round reads every meter's
        // parameters) to the one before the stop.
        for (size_t i = 3; i + 1 < records.size(); ++i)
            if (records[i].measured == records[i - 1].measured)
                repeats << QStringLiteral("com1-%1 at %2")
                               .arg(a)
                               .arg(records[i].at.toString(Qt::ISODate));
    }
    QVERIFY2(repeats.isEmpty(), qPrintable(repeats.join(QStringLiteral(", "))));
}

void tst_lines::rtuOverTcpLogsEveryMeter_data()
{
    QTest::addColumn<bool>("fromConfig");
    QTest::newRow("--rtu-over-tcp") << false;
    QTest::newRow("rtu_over_tcp= in [line.NAME]") << true;
}

// Three meters behind a transparent serial server (the simulator serving RTU
// over TCP), each logged every second with its own registers, and read
// again once the server is back after it went away.
void tst_lines::rtuOverTcpLogsEveryMeter()
{
    QFETCH(bool, fromConfig);
    DataDir data;
    const int port = freeLoopbackPort();
    const auto startServer = [&](QProcess& p) {
        p.start(binDir() + QStringLiteral("/tr8420p-sim"),
                {"--rtu-over-tcp", QString::number(port), "--address", "1-3"});
        return p.waitForStarted(5000) && p.waitForReadyRead(5000) &&
               p.readAllStandardOutput().contains("RTU over TCP");
    };
    auto server = std::make_unique<QProcess>();
    QVERIFY(startServer(*server));
    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    QStringList ids;
    std::unique_ptr<Logger> logger;
    if (fromConfig) {
        writeConfig(data, "[line.plant]\nrtu_over_tcp=" + target.toLatin1() + "\naddresses=1-3\n");
        ids = QStringList{"plant-1", "plant-2", "plant-3"};
        logger = std::make_unique<Logger>(QStringList{});
    } else {
        for (int a = 1; a <= 3; ++a)
            ids << QStringLiteral("127.0.0.1-%1-%2").arg(port).arg(a);
        logger =
            std::make_unique<Logger>(QStringList{"--rtu-over-tcp", target, "--address", "1-3"});
    }
    const auto allLogged = [&](int records) {
        for (int a = 1; a <= 3; ++a) {
            const MeterFile m = readMeter(meterDb(data, ids[a - 1]));
            if (m.records < records || m.lastInput8 != a)
                return false;
        }
        return true;
    };
    QVERIFY2(waitFor([&] { return allLogged(4); }, 20000), qPrintable(logger->err()));
    server->kill();
    server->waitForFinished(5000);
    QVERIFY(waitFor([&] { return logger->err().contains(ids[0] + ": link device_gone"); }, 10000));
    server = std::make_unique<QProcess>();
    QVERIFY(startServer(*server));
    QVERIFY(waitFor(
        [&] { return logger->err().count(ids[0] + QStringLiteral(": link answering")) >= 2; },
        10000));
    const QString err = logger->stop();
    server->terminate();
    server->waitForFinished(5000);
    for (int a = 1; a <= 3; ++a) {
        const std::vector<Exported> records = exportRecords({"--meter", ids[a - 1]});
        const auto ok = std::count_if(records.begin(), records.end(),
                                      [](const Exported& r) { return r.label == "ok"; });
        QVERIFY2(ok >= 4, qPrintable(ids[a - 1] + QStringLiteral(": %1 fresh").arg(ok)));
    }
    QVERIFY2(
        err.contains(QStringLiteral("line %1").arg(fromConfig ? QStringLiteral("plant") : target)),
        qPrintable(err));
}

void tst_lines::gatewayIsPacedByItsExchanges_data()
{
    QTest::addColumn<QStringList>("gatewayOptions");
    QTest::addColumn<int>("minPeriodMs");
    QTest::addColumn<int>("maxPeriodMs");
    // 32 x 2 exchanges of 2 ms take a tenth of a second: every meter every
    // second, however many meters there are.
    QTest::newRow("a gateway whose exchanges take 2 ms")
        << QStringList{"--turnaround", "2"} << 1000 << 1000;
    // 32 x (2 x 20 ms + a share of the parameters) take 1.4 s: each meter
    // every 1.6 s or so (see ScheduleFit).
    QTest::newRow("a gateway whose exchanges take 20 ms")
        << QStringList{"--turnaround", "20"} << 1400 << 2500;
    // Each exchange the wire time of its RTU frames at 9600 8N1: 32 x
    // (63.4 + 56.2 / 3) ms with 10 % to spare, 3 s.
    QTest::newRow("a gateway in front of a 9600 8N1 line")
        << QStringList{"--pace", "--turnaround", "2"} << 2600 << 3500;
}

// 32 meters behind a gateway, its exchanges measured: the period the logger
// says, once; records with a poll of their own one second in each period
// for every meter past the first seconds; every record between two polls
// still fresh.
void tst_lines::gatewayIsPacedByItsExchanges()
{
    QFETCH(QStringList, gatewayOptions);
    QFETCH(int, minPeriodMs);
    QFETCH(int, maxPeriodMs);
    DataDir data;
    const int port = freeLoopbackPort();
    Gateway gateway(port, QStringLiteral("1-32"), gatewayOptions << "--count-requests");
    QVERIFY(gateway.isReady());
    Logger logger({"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1-32"});
    const auto idOf = [&](int a) { return QStringLiteral("127.0.0.1-%1-%2").arg(port).arg(a); };
    QVERIFY(waitFor([&] { return readMeter(meterDb(data, idOf(32))).records >= 16; }, 30000));
    const QString err = logger.stop();
    const QRegularExpressionMatch said =
        QRegularExpression(QStringLiteral("exchanges take [0-9.]+ ms per meter; (the line carries "
                                          "its 32 meter\\(s\\) every second|32 meters do not "
                                          "fit one second; each is polled every (\\d+) ms)"))
            .match(err);
    QVERIFY2(said.hasMatch(), qPrintable(err));
    QCOMPARE(linesWith(err, QStringLiteral("line 127.0.0.1:%1: exchanges").arg(port)), 1);
    const int periodMs = said.captured(2).isEmpty() ? 1000 : said.captured(2).toInt();
    QVERIFY2(periodMs >= minPeriodMs && periodMs <= maxPeriodMs, qPrintable(err));

    // One record in periodMs / 1000 holds a new poll.
    const double expected = 1000.0 / periodMs;
    Freshness all;
    QStringList off;
    for (int a = 1; a <= 32; ++a) {
        const Freshness f = freshness(meterDb(data, idOf(a)), 5);
        all.records += f.records;
        all.fresh += f.fresh;
        if (f.records < 9 || std::abs(double(f.fresh) / f.records - expected) > 0.15)
            off << QStringLiteral("%1: %2 of %3").arg(a).arg(f.fresh).arg(f.records);
    }
    QVERIFY2(off.isEmpty(), qPrintable(off.join(QStringLiteral(", "))));
    QVERIFY2(std::abs(double(all.fresh) / all.records - expected) <= 0.05,
             qPrintable(QStringLiteral("%1 of %2 fresh").arg(all.fresh).arg(all.records)));
    // Between two polls the records are still fresh: no outage once the
    // period fits.
    for (const int a : {1, 16, 32}) {
        const std::vector<Exported> records = exportRecords({"--meter", idOf(a)});
        QVERIFY(records.size() >= 12);
        QStringList labels;
        for (size_t i = 6; i + 1 < records.size(); ++i)
            labels << records[i].label;
        QVERIFY2(labels.count(QStringLiteral("ok")) == labels.size(),
                 qPrintable(idOf(a) + u' ' + labels.join(u' ')));
    }
}

// A fast gateway whose exchanges become slow while the logger runs (its
// turnaround file rewritten): the longer period is said once, not again
// with every round that follows.
void tst_lines::gatewayThatSlowsDownIsSaidOnce()
{
    DataDir data;
    QDir().mkpath(data.path());
    const QString turnaround = data.path() + QStringLiteral("/turnaround");
    const auto setTurnaround = [&](const QByteArray& ms) {
        QSaveFile f(turnaround);
        return f.open(QIODevice::WriteOnly) && f.write(ms + '\n') > 0 && f.commit();
    };
    QVERIFY(setTurnaround("2"));
    const int port = freeLoopbackPort();
    Gateway gateway(port, QStringLiteral("1-16"),
                    {"--turnaround-file", turnaround, "--count-requests"});
    QVERIFY(gateway.isReady());
    Logger logger({"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1-16"});
    QVERIFY(waitFor([&] { return logger.err().contains("every second (room for"); }, 20000));
    // 16 meters x (2 x 40 ms + a share of the parameters) no longer fit a
    // second.
    QVERIFY(setTurnaround("40"));
    QVERIFY(waitFor([&] { return logger.err().contains("exchanges now take"); }, 10000));
    QTest::qWait(10000);
    const QString err = logger.stop();
    QCOMPARE(linesWith(err, QStringLiteral("line 127.0.0.1:%1: exchanges").arg(port)), 2);
    QCOMPARE(linesWith(err, QStringLiteral("exchanges now take")), 1);
    QVERIFY2(err.contains(QRegularExpression(
                 QStringLiteral("exchanges now take [0-9.]+ ms per meter; 16 meters do not fit "
                                "one second; each is polled every \\d+ ms"))),
             qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_lines)
#include "tst_lines.moc"
