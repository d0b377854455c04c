// The logger offers its lines to the window of the same user: the real
// logger on simulated meters, its line socket read and written by a Python
// client of MBAP by hand (local_client.py), its offer file read as JSON, and
// another user kept out (runuser). A logger killed leaves its socket and its
// offer, which the next one replaces; a clean stop removes them. A logger
// whose data folder another program holds names that program.
#include <QtTest>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "support/TestSupport.h"

using namespace tr::test;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode;
}

QJsonObject jsonOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                       : QJsonObject();
}

// The registers of the last reply of function 3 to address in the trace:
// "... in reply address 2: 02 03 20 00 00 ...".
QMap<int, int> lastHoldingReply(const QString& traceFile, int address)
{
    QFile f(traceFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString head = QStringLiteral("in reply address %1: %2 03 20 ")
                             .arg(address)
                             .arg(address, 2, 16, QLatin1Char('0'));
    QString last;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (const qsizetype at = line.indexOf(head, 0, Qt::CaseInsensitive); at >= 0)
            last = line.mid(at + head.size());
    const QStringList bytes = last.split(u' ', Qt::SkipEmptyParts);
    QMap<int, int> regs;
    for (int i = 0; i + 1 < bytes.size() && i < 32; i += 2)
        regs[i / 2 + 1] =
            int16_t((bytes[i].toInt(nullptr, 16) << 8) | bytes[i + 1].toInt(nullptr, 16));
    return regs;
}

} // namespace

class tst_linesockets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void offerNamesLinesSocketsAndFiles();
    void readsEqualTheMeters();
    void writeReachesTheMeterAndReadsBack();
    void anotherUserIsKeptOut();
    void killedLoggersSocketIsReplaced();
    void longDataFolderOffersFromTheRuntimeFolder();
    void holderOfTheFolderIsNamed_data();
    void holderOfTheFolderIsNamed();

private:
    bool startLogger();
    ProgramRun client(const QStringList& args) const
    {
        return runProgram(QStringLiteral("python3"),
                          QStringList{QStringLiteral(TR8420P_LOCAL_CLIENT), m_socket} + args);
    }
    const QByteArray& loggerErr()
    {
        m_logger->waitForReadyRead(50);
        m_err += m_logger->readAllStandardError();
        return m_err;
    }

    std::unique_ptr<DataDir> m_data;
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<QProcess> m_logger;
    QByteArray m_err;
    QString m_trace;
    QString m_folder; // where the sockets and the offer live
    QString m_socket;
    QString m_offer;
};

bool tst_linesockets::startLogger()
{
    m_err.clear();
    m_logger = std::make_unique<QProcess>();
    m_logger->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_logger->start(binDir() + QStringLiteral("/tr8420p-logger"),
                    {"--port", "1", "--address", "1,2", "--trace", m_trace, "--language", "en"});
    if (!m_logger->waitForStarted(5000))
        return false;
    // Offered once its sockets listen; answered once it has read the meters.
    return waitFor(
        [&] {
            return jsonOf(m_offer).value(QStringLiteral("pid")).toInteger() ==
                       m_logger->processId() &&
                   printedValues(client({"read", "2", "4", "8", "1"}).out).value(8) == 2;
        },
        30000);
}

void tst_linesockets::initTestCase()
{
    m_data = std::make_unique<DataDir>();
    m_sim = std::make_unique<Simulator>(QStringList{"--address", "1,2"});
    QVERIFY(m_sim->isReady());
    m_trace = m_data->path() + QStringLiteral("/trace.txt");
    m_folder = m_data->path() + QStringLiteral("/logger");
    m_socket = m_folder + QStringLiteral("/line-0.sock");
    m_offer = m_folder + QStringLiteral("/lines.json");
    QVERIFY(startLogger());
}

void tst_linesockets::cleanupTestCase()
{
    if (!m_logger || m_logger->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_logger->processId()), SIGTERM);
    QVERIFY(m_logger->waitForFinished(15000));
    QCOMPARE(m_logger->exitCode(), 0);
    // A clean stop withdraws the offer and its sockets.
    QVERIFY(!QFile::exists(m_offer));
    QVERIFY(!QFileInfo::exists(m_socket));
}

void tst_linesockets::offerNamesLinesSocketsAndFiles()
{
    // Only the logger's user may enter the folder, read the offer or
    // connect to a socket.
    QCOMPARE(modeOf(m_folder) & 07777, mode_t(0700));
    QVERIFY(S_ISDIR(modeOf(m_folder)));
    QCOMPARE(modeOf(m_offer) & 07777, mode_t(0600));
    QVERIFY(S_ISSOCK(modeOf(m_socket)));
    QCOMPARE(modeOf(m_socket) & 07777, mode_t(0600));

    const QJsonObject offer = jsonOf(m_offer);
    QCOMPARE(offer.value("program").toString(), QStringLiteral("tr8420p-logger"));
    QCOMPARE(offer.value("pid").toInteger(), m_logger->processId());
    QCOMPARE(offer.value("dataFolder").toString(), m_data->path());
    const QJsonArray lines = offer.value("lines").toArray();
    QCOMPARE(lines.size(), 1);
    const QJsonObject line = lines[0].toObject();
    QCOMPARE(line.value("label").toString(), QStringLiteral("com1"));
    QCOMPARE(line.value("socket").toString(), m_socket);
    const QJsonObject spec = line.value("spec").toObject();
    QCOMPARE(spec.value("port").toInt(), 1);
    QCOMPARE(spec.value("baud").toInt(), 9600);
    QCOMPARE(spec.value("parity").toString(), QStringLiteral("none"));
    const QJsonArray meters = line.value("meters").toArray();
    QCOMPARE(meters.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject m = meters[i].toObject();
        QCOMPARE(m.value("address").toInt(), i + 1);
        QCOMPARE(m.value("id").toString(), QStringLiteral("com1-%1").arg(i + 1));
        const QString db = m_data->path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(i + 1);
        QCOMPARE(m.value("sampleDb").toString(), db);
        QVERIFY(QFile::exists(db)); // the file the logger keeps
    }
}

void tst_linesockets::readsEqualTheMeters()
{
    for (int a = 1; a <= 2; ++a) {
        const QMap<int, int> in =
            printedValues(client({"read", QString::number(a), "4", "1", "8"}).out);
        QCOMPARE(in.size(), 8);
        QVERIFY2(qAbs(in[3] - 5000) < 100, qPrintable(QString::number(in[3]))); // the frequency
        QCOMPARE(in[8], a); // the simulator's address
        // The parameters as the meter last gave them to the logger.
        const QMap<int, int> params =
            printedValues(client({"read", QString::number(a), "3", "1", "16"}).out);
        QCOMPARE(params.size(), 16);
        QCOMPARE(params, lastHoldingReply(m_trace, a));
        QCOMPARE(printedValues(client({"read", QString::number(a), "2", "1", "2"}).out).size(), 2);
    }
    // A unit on no line of this socket.
    const ProgramRun unknown = client({"read", "9", "4", "1", "8"});
    QCOMPARE(unknown.code, 2);
    QVERIFY2(unknown.out.contains("exception 10"), qPrintable(unknown.out));
}

void tst_linesockets::writeReachesTheMeterAndReadsBack()
{
    const int before = printedValues(client({"read", "2", "3", "15", "1"}).out).value(15);
    const int wanted = before == 2 ? 1 : 2;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::MergedChannels);
    writer.start(QStringLiteral("python3"), {QStringLiteral(TR8420P_LOCAL_CLIENT), m_socket,
                                             "write", "2", "15", QString::number(wanted)});
    QVERIFY(writer.waitForStarted(5000));
    const qint64 writerPid = writer.processId();
    QVERIFY(writer.waitForFinished(30000));
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(printedValues(client({"read", "2", "3", "15", "1"}).out).value(15), wanted);
    // On the wire to meter 2: function 6, register 15 (wire address 14).
    const QString frame = QStringLiteral("out request address 2: 02 06 00 0E 00 %1")
                              .arg(wanted, 2, 10, QLatin1Char('0'));
    QVERIFY(waitFor([&] { return fileContains(m_trace, frame); }, 10000));
    // Still what the meter holds once the logger read its parameters again.
    QVERIFY(waitFor([&] { return lastHoldingReply(m_trace, 2).value(15) == wanted; }, 15000));
    QCOMPARE(printedValues(client({"read", "2", "3", "15", "1"}).out).value(15), wanted);
    // The journal names the client by its program and process id.
    QVERIFY(waitFor(
        [&] {
            return loggerErr().contains(
                QStringLiteral("pid %1 to com1-2 (com1, unit 2) register 15 = %2: accepted")
                    .arg(writerPid)
                    .arg(wanted)
                    .toUtf8());
        },
        5000));
    // A value the meter refuses comes back as its exception.
    const ProgramRun refused = client({"write", "2", "14", "99"});
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.out.contains("exception 3"), qPrintable(refused.out));
}

void tst_linesockets::anotherUserIsKeptOut()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a client as another user"); // the modes are tested above
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    // The system's own Python: the test's may live where nobody cannot go.
    const QStringList asNobody{"-u",    "nobody", "--", "/usr/bin/python3", TR8420P_LOCAL_CLIENT,
                               m_socket};
    ProgramRun r =
        runProgram(QStringLiteral("runuser"), asNobody + QStringList{"read", "1", "4", "1", "8"});
    QCOMPARE(r.code, 3);
    QVERIFY2(r.out.contains("Permission denied"), qPrintable(r.out));
    // With the folder and the socket opened to all, the logger still closes
    // a peer of another uid.
    const QStringList opened{QFileInfo(m_data->path()).path(), m_data->path(), m_folder};
    for (const QString& folder : opened)
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_socket).constData(), 0666), 0);
    r = runProgram(QStringLiteral("runuser"), asNobody + QStringList{"hold"});
    ::chmod(QFile::encodeName(m_socket).constData(), 0600);
    for (const QString& folder : opened)
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    QVERIFY2(r.out.contains("connected") && r.out.contains("closed"), qPrintable(r.out));
    QVERIFY(waitFor(
        [&] {
            return loggerErr().contains(
                QStringLiteral("closed a connection of uid %1").arg(nobody->pw_uid).toUtf8());
        },
        5000));
    // The logger's own user is served as before.
    QCOMPARE(printedValues(client({"read", "1", "4", "8", "1"}).out).value(8), 1);
}

void tst_linesockets::killedLoggersSocketIsReplaced()
{
    ::kill(pid_t(m_logger->processId()), SIGKILL);
    QVERIFY(m_logger->waitForFinished(10000));
    // Left behind: the socket, with nobody listening, and the offer.
    QVERIFY(S_ISSOCK(modeOf(m_socket)));
    QVERIFY(QFile::exists(m_offer));
    QCOMPARE(client({"read", "1", "4", "8", "1"}).code, 3);
    const qint64 oldPid = jsonOf(m_offer).value(QStringLiteral("pid")).toInteger();
    // And one of a line that the next logger does not have.
    const QString otherLine = m_folder + QStringLiteral("/line-5.sock");
    QVERIFY(QFile::copy(m_offer, otherLine));
    QVERIFY(startLogger()); // serves on the same path and offers itself
    QVERIFY(!QFileInfo::exists(otherLine));
    QVERIFY(m_logger->processId() != oldPid);
    QCOMPARE(modeOf(m_socket) & 07777, mode_t(0600));
    QCOMPARE(printedValues(client({"read", "1", "4", "8", "1"}).out).value(8), 1);
}

// A data folder so deep that a socket's path in it would not fit a local
// socket's address: the sockets and the offer go to the user's runtime
// folder, and go at the stop.
void tst_linesockets::longDataFolderOffersFromTheRuntimeFolder()
{
    QTemporaryDir home, runtime;
    const QString dataHome = home.path() + u'/' + QString(100, u'd');
    QVERIFY(QDir().mkpath(dataHome));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess logger;
    logger.setProcessEnvironment(env);
    logger.setProcessChannelMode(QProcess::MergedChannels);
    logger.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // A port with nothing on it: the offer does not wait for the meters.
    logger.start(binDir() + QStringLiteral("/tr8420p-logger"), {"--port", "4", "--address", "1"});
    QVERIFY(logger.waitForStarted(5000));
    QString offer;
    QVERIFY(waitFor(
        [&] {
            const QStringList found = QDir(runtime.path())
                                          .entryList({QStringLiteral("tr8420p-logger-*")},
                                                     QDir::Dirs | QDir::NoDotAndDotDot);
            offer =
                found.size() == 1 ? runtime.path() + u'/' + found[0] + "/lines.json" : QString();
            return !offer.isEmpty() && QFile::exists(offer);
        },
        15000));
    const QString folder = QFileInfo(offer).path();
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    const QJsonObject o = jsonOf(offer);
    QCOMPARE(o.value("dataFolder").toString(), dataHome + QStringLiteral("/tr8420p"));
    const QString socket = o.value("lines").toArray()[0].toObject().value("socket").toString();
    QCOMPARE(socket, folder + QStringLiteral("/line-0.sock"));
    QVERIFY(S_ISSOCK(modeOf(socket)));
    QVERIFY(!QFileInfo::exists(dataHome + QStringLiteral("/tr8420p/logger")));
    // The meter does not answer, but the socket does: 0x0B for it.
    const ProgramRun silent =
        runProgram(QStringLiteral("python3"),
                   {QStringLiteral(TR8420P_LOCAL_CLIENT), socket, "read", "1", "4", "1", "8"});
    QVERIFY2(silent.out.contains("exception 11"), qPrintable(silent.out));
    ::kill(pid_t(logger.processId()), SIGTERM);
    QVERIFY(logger.waitForFinished(15000));
    QVERIFY(!QFile::exists(offer));
    QVERIFY(!QFileInfo::exists(socket));
}

void tst_linesockets::holderOfTheFolderIsNamed_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("holderName"); // as the lock file names it
    QTest::addColumn<QString>("named");
    // The window, offscreen, on a port that answers nothing; the window's
    // program running the logger; a program that only takes the lock.
    QTest::newRow("window") << QStringLiteral("tr8420p") << QStringList{}
                            << QStringLiteral("tr8420p")
                            << QStringLiteral("held by the window tr8420p (pid %1)");
    QTest::newRow("tr8420p --headless")
        << QStringLiteral("tr8420p") << QStringList{"--headless", "--port", "3", "--address", "1"}
        << QStringLiteral("tr8420p-logger") << QStringLiteral("held by tr8420p-logger (pid %1)");
    QTest::newRow("another program")
        << QStringLiteral("logchild") << QStringList{"holdlock", "DATA", "60000"}
        << QStringLiteral("logchild") << QStringLiteral("held by logchild (pid %1)");
}

void tst_linesockets::holderOfTheFolderIsNamed()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, holderName);
    QFETCH(QString, named);
    DataDir data; // a folder of its own, beside the running logger's
    args.replaceInStrings(QStringLiteral("DATA"), data.path());
    QProcess holder;
    holder.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    holder.start(binDir() + u'/' + program, args);
    QVERIFY(holder.waitForStarted(5000));
    const QString lockFile = data.path() + QStringLiteral("/tr8420p.lock");
    const qint64 holderPid = holder.processId();
    const QString holds = QStringLiteral("%1 %2").arg(holderName).arg(holderPid);
    QVERIFY(waitFor(
        [&] {
            QFile f(lockFile);
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == holds.toUtf8();
        },
        15000));
    const ProgramRun refused = runProgram(binDir() + QStringLiteral("/tr8420p-logger"),
                                          {"--port", "2", "--address", "1", "--language", "en"});
    holder.kill();
    holder.waitForFinished(5000);
    QCOMPARE(refused.code, 1);
    QVERIFY2(
        refused.out.contains(QStringLiteral("tr8420p: the data folder %1 is ").arg(data.path()) +
                             named.arg(holderPid) + QStringLiteral("; not starting")),
        qPrintable(refused.out));
    // Refused before it offers anything: what the folder holds is the
    // holder's (a logger's offer), or nothing.
    const QJsonObject offer = jsonOf(data.path() + QStringLiteral("/logger/lines.json"));
    QCOMPARE(offer.value(QStringLiteral("pid")).toInteger(),
             holderName == QLatin1String("tr8420p-logger") ? holderPid : 0);
}

QTEST_GUILESS_MAIN(tst_linesockets)
#include "tst_linesockets.moc"
