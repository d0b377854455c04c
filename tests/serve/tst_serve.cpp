// The logger's Modbus TCP server, run as a plant runs it: the real logger on
// simulated meters on a pseudo-terminal, read and written by mbpoll (a
// Modbus master nobody here wrote); the attacks on the framing and the
// writes from another address are raw sockets of the test's own.
#include <QtTest>

#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QProcess>
#include <QTcpSocket>

#include "support/TestSupport.h"

using namespace tr::test;

namespace {

// A request as a Modbus TCP client sends it.
QByteArray adu(quint16 transaction, quint8 unit, const QByteArray& pdu)
{
    QByteArray a;
    a.append(char(transaction >> 8)).append(char(transaction));
    a.append('\0').append('\0');
    const int length = int(pdu.size()) + 1;
    a.append(char(length >> 8)).append(char(length));
    a.append(char(unit));
    return a + pdu;
}

// The reply to request on socket, or empty when the connection ended first.
QByteArray ask(QTcpSocket& socket, const QByteArray& request)
{
    socket.write(request);
    QByteArray in;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(200);
        in += socket.readAll();
        if (in.size() >= 6 && in.size() >= 6 + ((uint8_t(in[4]) << 8) | uint8_t(in[5])))
            return in;
    }
    return QByteArray();
}

bool closedByPeer(QTcpSocket& socket)
{
    return waitFor(
        [&] {
            socket.waitForReadyRead(50);
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000);
}

int framesIn(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : -1;
}

} // namespace

class tst_serve : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void valuesOfEachMeter();
    void writeReachesTheMeterAndReadsBack();
    void silentMeterAndUnknownUnit();
    void burstOfReadsPutsNoFrameOnTheWire();
    void lyingLengthAndGarbageCloseOnlyTheirConnection();
    void connectionsAreBounded();
    void listensOnLoopbackByDefault();
    void writeFromAnotherAddressRefused();
    void writesAnyFromTheConfigFile();
    void twoLinesWithOneAddressRefused();
    void simulatedGatewayServesSeveralClients();
    void gatewaysSilentUnitIsNotAnswering();

private:
    QString mbpoll(const QStringList& args) const;
    // What the logger wrote to standard error so far.
    const QByteArray& loggerErr()
    {
        m_logger.waitForReadyRead(50);
        m_err += m_logger.readAllStandardError();
        return m_err;
    }
    QByteArray m_err;

    std::unique_ptr<DataDir> m_data;
    std::unique_ptr<Simulator> m_sim;
    QProcess m_logger;
    QString m_frames;
    QString m_trace;
    int m_port = 0;
    qint64 m_startedAt = 0;
};

QString tst_serve::mbpoll(const QStringList& args) const
{
    return runProgram(QStringLiteral("mbpoll"),
                      QStringList{"-m", "tcp", "-p", QString::number(m_port), "-1", "-o", "2"} +
                          args + QStringList{"127.0.0.1"})
        .out;
}

void tst_serve::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        QFAIL("mbpoll is not installed (scripts/install-deps --test)");
    m_data = std::make_unique<DataDir>();
    m_frames = m_data->path() + QStringLiteral("/frames");
    m_sim =
        std::make_unique<Simulator>(QStringList{"--address", "1,2,3", "--frames-file", m_frames});
    QVERIFY(m_sim->isReady());
    m_port = freeLoopbackPort();
    m_trace = m_data->path() + QStringLiteral("/trace.txt");
    m_logger.setProcessChannelMode(QProcess::SeparateChannels);
    m_logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Meter 4 is on the line's list but silent: nothing answers it.
    m_logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                   {"--port", "1", "--address", "1-4", "--serve", QString::number(m_port),
                    "--trace", m_trace, "--language", "en"});
    QVERIFY(m_logger.waitForStarted(5000));
    m_startedAt = QDateTime::currentSecsSinceEpoch();
    // Every answering meter read through the server.
    QVERIFY(waitFor(
        [&] {
            for (int a = 1; a <= 3; ++a)
                if (printedValues(
                        mbpoll({"-a", QString::number(a), "-t", "3", "-r", "8", "-c", "1"}))
                        .value(8) != a)
                    return false;
            return true;
        },
        60000));
}

void tst_serve::cleanupTestCase()
{
    if (m_logger.state() == QProcess::NotRunning)
        return;
    const qint64 ranFor = QDateTime::currentSecsSinceEpoch() - m_startedAt;
    ::kill(pid_t(m_logger.processId()), SIGTERM);
    QVERIFY(m_logger.waitForFinished(15000));
    const QString err = QString::fromUtf8(loggerErr());
    // Every answering meter kept a record each second, all of them fresh:
    // no period of an outage in its link_log.
    for (int a = 1; a <= 3; ++a) {
        const QString db = m_data->path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(a);
        SqlFile c(db);
        QVERIFY(c.isOpen());
        const int records = c.value(QStringLiteral("SELECT count(*) FROM pv_data")).toInt();
        QVERIFY2(
            records >= ranFor - 3,
            qPrintable(
                QStringLiteral("meter %1: %2 records in %3 s").arg(a).arg(records).arg(ranFor)));
        // The first seconds, before the meter's first answer, may be one.
        const QString outages =
            c.value(QStringLiteral("SELECT group_concat(kind || ' ' || (start_date + start_time), "
                                   "', ') FROM link_log WHERE kind <> 'closed' AND "
                                   "start_date + start_time > (SELECT min(w_date + w_time) + "
                                   "5 / 86400.0 FROM pv_data)"))
                .toString();
        QVERIFY2(outages.isEmpty(), qPrintable(QStringLiteral("meter %1: %2").arg(a).arg(outages)));
    }
}

void tst_serve::valuesOfEachMeter()
{
    for (int a = 1; a <= 3; ++a) {
        // The measurements: frequency near 50 Hz, register 8 the simulator's address.
        const QMap<int, int> in =
            printedValues(mbpoll({"-a", QString::number(a), "-t", "3", "-r", "1", "-c", "8"}));
        QCOMPARE(in.size(), 8);
        QVERIFY2(qAbs(in[3] - 5000) < 100, qPrintable(QString::number(in[3])));
        QCOMPARE(in[8], a);
        // The parameters, the relays as discrete inputs.
        const QMap<int, int> params =
            printedValues(mbpoll({"-a", QString::number(a), "-t", "4", "-r", "1", "-c", "16"}));
        QCOMPARE(params.size(), 16);
        QCOMPARE(params[11], a); // the meter's own address register
        QCOMPARE(printedValues(mbpoll({"-a", QString::number(a), "-t", "1", "-r", "1", "-c", "2"}))
                     .size(),
                 2);
    }
    // The meter has no coils: libmodbus's answer for them.
    QVERIFY(mbpoll({"-a", "1", "-t", "0", "-r", "1"}).contains("Illegal data address"));
}

void tst_serve::writeReachesTheMeterAndReadsBack()
{
    const QStringList read{"-a", "2", "-t", "4", "-r", "15", "-c", "1"};
    const int before = printedValues(mbpoll(read)).value(15);
    const int wanted = before == 2 ? 1 : 2;
    const QString out = runProgram(QStringLiteral("mbpoll"),
                                   {"-m", "tcp", "-p", QString::number(m_port), "-a", "2", "-t",
                                    "4", "-r", "15", "127.0.0.1", QString::number(wanted)})
                            .out;
    QVERIFY2(out.contains("Written 1 references"), qPrintable(out));
    // Read back at once (what the meter took), and after the logger read the
    // meter's parameters again.
    QCOMPARE(printedValues(mbpoll(read)).value(15), wanted);
    QTest::qWait(2500);
    QCOMPARE(printedValues(mbpoll(read)).value(15), wanted);
    // The write went on the wire to meter 2: function 6, register 15
    // (wire address 14), the value.
    const QString frame = QStringLiteral("out request address 2: 02 06 00 0E 00 %1")
                              .arg(wanted, 2, 10, QLatin1Char('0'));
    QVERIFY(waitFor([&] { return fileContains(m_trace, frame); }, 10000));
    // A value the meter refuses comes back as its exception.
    const QString refused =
        runProgram(QStringLiteral("mbpoll"), {"-m", "tcp", "-p", QString::number(m_port), "-a", "2",
                                              "-t", "4", "-r", "14", "127.0.0.1", "99"})
            .out;
    QVERIFY2(refused.contains("Illegal data value"), qPrintable(refused));
}

void tst_serve::silentMeterAndUnknownUnit()
{
    QElapsedTimer t;
    t.start();
    QVERIFY(mbpoll({"-a", "4", "-t", "3", "-r", "1"}).contains("Target device failed to respond"));
    QVERIFY(mbpoll({"-a", "9", "-t", "3", "-r", "1"}).contains("Gateway path unavailable"));
    // At once, not after mbpoll's own timeout of 2 s each.
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
}

void tst_serve::burstOfReadsPutsNoFrameOnTheWire()
{
    // The line's own frames over a few seconds without clients...
    constexpr int WindowMs = 4000;
    int start = framesIn(m_frames);
    QTest::qWait(WindowMs);
    const int quiet = framesIn(m_frames) - start;
    // ...and with mbpoll reading meter 2 every 10 ms.
    QProcess burst;
    burst.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    burst.start(QStringLiteral("mbpoll"),
                {"-m", "tcp", "-p", QString::number(m_port), "-a", "2", "-t", "3", "-r", "1", "-c",
                 "8", "-l", "10", "127.0.0.1"});
    QVERIFY(burst.waitForStarted(5000));
    start = framesIn(m_frames);
    QTest::qWait(WindowMs);
    const int busy = framesIn(m_frames) - start;
    ::kill(pid_t(burst.processId()), SIGTERM);
    burst.waitForFinished(5000);
    const int reads = int(QString::fromUtf8(burst.readAllStandardOutput()).count("[8]:"));
    QVERIFY2(reads >= 100, qPrintable(QString::number(reads)));
    // The parameters come every ten rounds: a window may hold a few more.
    QVERIFY2(
        busy <= quiet + 8,
        qPrintable(
            QStringLiteral("%1 frames quiet, %2 with %3 reads").arg(quiet).arg(busy).arg(reads)));
}

void tst_serve::lyingLengthAndGarbageCloseOnlyTheirConnection()
{
    QTcpSocket reader, liar, shortLiar, garbage, stalled;
    for (QTcpSocket* s : {&reader, &liar, &shortLiar, &garbage, &stalled}) {
        s->connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(s->waitForConnected(5000));
    }
    const QByteArray readInputs = adu(1, 2, QByteArray::fromHex("0400000008"));
    QCOMPARE(ask(reader, readInputs).size(), 9 + 16);
    // A read of input registers whose MBAP length claims 200 bytes.
    QByteArray lying = readInputs;
    lying[5] = char(200);
    liar.write(lying);
    // A write of registers whose length leaves no room for its values.
    shortLiar.write(adu(2, 2, QByteArray::fromHex("10000e0001")));
    garbage.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Half a header, then nothing.
    stalled.write(QByteArray::fromHex("000100"));
    QVERIFY(closedByPeer(liar));
    QVERIFY(closedByPeer(shortLiar));
    QVERIFY(closedByPeer(garbage));
    // The others read on, on their connections.
    QCOMPARE(ask(reader, readInputs).size(), 9 + 16);
    QVERIFY(printedValues(mbpoll({"-a", "1", "-t", "3", "-r", "1", "-c", "8"})).size() == 8);
    // A request cut short waits for its end (or the idle timeout) alone.
    QCOMPARE(stalled.state(), QAbstractSocket::ConnectedState);
}

void tst_serve::connectionsAreBounded()
{
    // 16 connections at once, each served...
    constexpr int Bound = 16;
    std::vector<std::unique_ptr<QTcpSocket>> open;
    const QByteArray readInputs = adu(3, 1, QByteArray::fromHex("0400000008"));
    for (int i = 0; i < Bound; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, quint16(m_port));
        QVERIFY(open.back()->waitForConnected(5000));
        QCOMPARE(ask(*open.back(), readInputs).size(), 9 + 16);
    }
    // ...and the next one closed as it comes.
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    QVERIFY(closedByPeer(extra));
    // Once one goes, another may come.
    open.front()->disconnectFromHost();
    open.erase(open.begin());
    QVERIFY(waitFor(
        [&] {
            QTcpSocket next;
            next.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            return next.waitForConnected(1000) && ask(next, readInputs).size() == 9 + 16;
        },
        10000));
    for (const auto& s : open)
        QCOMPARE(ask(*s, readInputs).size(), 9 + 16);
}

void tst_serve::listensOnLoopbackByDefault()
{
    QVERIFY(QFile::exists(m_trace));
    // 127.0.0.2 is on the loopback interface too, but the server is bound
    // to 127.0.0.1 alone.
    QTcpSocket other;
    other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), quint16(m_port));
    QVERIFY(!other.waitForConnected(3000));
    // The kernel's table of listening sockets.
    QFile tcp(QStringLiteral("/proc/net/tcp"));
    QVERIFY(tcp.open(QIODevice::ReadOnly));
    const QString local =
        QStringLiteral("0100007F:%1").arg(m_port, 4, 16, QLatin1Char('0')).toUpper();
    const QString table = QString::fromLatin1(tcp.readAll());
    QVERIFY2(table.contains(local + QStringLiteral(" 00000000:0000 0A")), qPrintable(local));
    QVERIFY(!table.contains(QStringLiteral("00000000:%1 00000000:0000 0A")
                                .arg(m_port, 4, 16, QLatin1Char('0'))
                                .toUpper()));
}

void tst_serve::writeFromAnotherAddressRefused()
{
    // The rule: only 127.0.0.1 and ::1 are local clients; a client from
    // 127.0.0.2 stands for one from the network.
    QTcpSocket remote;
    QVERIFY(remote.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    remote.connectToHost(QHostAddress::LocalHost, quint16(m_port));
    QVERIFY(remote.waitForConnected(5000));
    const QByteArray reply = ask(remote, adu(7, 2, QByteArray::fromHex("06000e0001")));
    QCOMPARE(reply.toHex(), QByteArray("000700000003028601"));
    // It may read.
    QCOMPARE(ask(remote, adu(8, 2, QByteArray::fromHex("0400000008"))).size(), 9 + 16);
    // The refusal is a line on standard error with the client's address.
    QVERIFY2(waitFor(
                 [&] {
                     const QByteArray& err = loggerErr();
                     return err.contains("serve: write from 127.0.0.2:") &&
                            err.contains("refused: writes only from 127.0.0.1");
                 },
                 10000),
             loggerErr().constData());
}

void tst_serve::writesAnyFromTheConfigFile()
{
    // A logger of its own: its data folder, its simulator, its config file.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    {
        DataDir data;
        // A meter that answers every write with exception 4, its own.
        Simulator sim({"--address", "5", "--exception-write", "4"}, 2);
        QVERIFY(sim.isReady());
        const int port = freeLoopbackPort();
        const QString config = data.path() + QStringLiteral("/plant.conf");
        QDir().mkpath(data.path());
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[line.plant]\nport=2\naddresses=5\n"
                               "[serve]\nlisten=127.0.0.1:%1\nwrites=any\n")
                    .arg(port)
                    .toUtf8());
        f.close();
        QProcess logger;
        logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                     {"--config", config, "--language", "en"});
        QVERIFY(logger.waitForStarted(5000));
        QTcpSocket remote;
        QVERIFY(remote.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        QVERIFY(waitFor(
            [&] {
                if (remote.state() != QAbstractSocket::ConnectedState) {
                    remote.abort();
                    remote.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
                    remote.connectToHost(QHostAddress::LocalHost, quint16(port));
                    remote.waitForConnected(1000);
                }
                // Once the meter answers, the write goes to it (no 0x01 for
                // the address), and the meter's own exception comes back.
                return ask(remote, adu(9, 5, QByteArray::fromHex("06000f0001"))).toHex() ==
                       QByteArray("000900000003058604");
            },
            30000));
        ::kill(pid_t(logger.processId()), SIGTERM);
        QVERIFY(logger.waitForFinished(15000));
        const QByteArray err = logger.readAllStandardError();
        QVERIFY2(err.contains("serve: write from 127.0.0.2:") &&
                     err.contains("refused by the meter (exception 4)"),
                 err.constData());
    }
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_STATE_HOME", savedState);
}

void tst_serve::twoLinesWithOneAddressRefused()
{
    DataDir data;
    const QString config = data.path() + QStringLiteral("/two.conf");
    QDir().mkpath(data.path());
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[line.north]\nport=3\naddresses=1-2\n[line.south]\nport=4\naddresses=2\n");
    f.close();
    const QString logger = binDir() + QStringLiteral("/tr8420p-logger");
    const ProgramRun r =
        runProgram(logger, {"--config", config, "--serve", QString::number(freeLoopbackPort()),
                            "--language", "en"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.out.contains("lines north and south both have a meter at address 2"),
             qPrintable(r.out));
    // Each behind a port of its own, they may.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("[line.north]\nport=3\naddresses=1-2\n[line.south]\nport=4\n"
                           "addresses=2\nserve=%1\n")
                .arg(freeLoopbackPort())
                .toUtf8());
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(logger, {"--config", config, "--serve", QString::number(freeLoopbackPort()),
                     "--language", "en"});
    QVERIFY(p.waitForStarted(5000));
    QVERIFY(waitFor(
        [&] {
            p.waitForReadyRead(100);
            return p.peek(1 << 20).count("serve: Modbus TCP on 127.0.0.1") == 2;
        },
        20000));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(15000));
}

void tst_serve::simulatedGatewayServesSeveralClients()
{
    const int port = freeLoopbackPort();
    Gateway gateway(port, QStringLiteral("1,2"));
    QVERIFY(gateway.isReady());
    // Three clients connected at once, each answered in turn.
    QTcpSocket clients[3];
    for (QTcpSocket& c : clients) {
        c.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(c.waitForConnected(5000));
    }
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) {
            const quint8 unit = quint8(1 + i % 2);
            const QByteArray r =
                ask(clients[i], adu(quint16(i), unit, QByteArray::fromHex("0400070001")));
            QCOMPARE(r.size(), 11);
            QCOMPARE(int(uint8_t(r[10])), int(unit)); // register 8: the unit's address
        }
    // A unit that is not behind it: "gateway target device failed to respond".
    QCOMPARE(ask(clients[0], adu(5, 9, QByteArray::fromHex("0400000008"))).toHex(),
             QByteArray("00050000000309840b"));
}

void tst_serve::gatewaysSilentUnitIsNotAnswering()
{
    // The logger behind a gateway that answers 0x0B for its unit 3: the
    // meter is silent, as on a serial line, not a meter that answers.
    const int port = freeLoopbackPort();
    Gateway gateway(port, QStringLiteral("1,2"));
    QVERIFY(gateway.isReady());
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    {
        DataDir data;
        QProcess logger;
        logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                     {"--tcp", QStringLiteral("127.0.0.1:%1").arg(port), "--address", "1,3",
                      "--language", "en"});
        QVERIFY(logger.waitForStarted(5000));
        QByteArray err;
        const bool silent = waitFor(
            [&] {
                logger.waitForReadyRead(100);
                err += logger.readAllStandardError();
                return err.contains("-3: link not_answering");
            },
            20000);
        ::kill(pid_t(logger.processId()), SIGTERM);
        logger.waitForFinished(15000);
        QVERIFY2(silent, err.constData());
    }
    qputenv("XDG_DATA_HOME", savedData);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_STATE_HOME", savedState);
}

QTEST_GUILESS_MAIN(tst_serve)
#include "tst_serve.moc"
