// What the link's state and last error say for each outcome the link library
// reports, and for a link library that cannot be loaded at all.
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QScopeGuard>
#include <QTcpServer>

#include "link/LinkLibrary.h"
#include "link/LinkMonitor.h"
#include "link/LinkWorker.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

// Follows link errors from the library's return code to the words a user reads, at two levels. The
// first two tests run a LinkWorker and a LinkMonitor in this process, joined by Line, over a
// RecordingLink told to fail or a LinkLibrary whose file does not exist, and read the monitor's
// state and counters. The last test starts the real program headless against a simulator, a
// pseudo-terminal, a device link or a closed TCP port, and searches its standard error for the
// expected sentence.
Q_DECLARE_METATYPE(tr::LinkState)

namespace {

// A worker and a monitor wired as the engine wires them, on this thread.
struct Line {
    explicit Line(LinkLibrary& link) : worker(link), monitor(clock)
    {
        // Single exchanges and the batches inside a poll report end in the same monitor call, so
        // the counters do not depend on which signal brought them. The monitor is the context
        // object, so its connections end with it.
        QObject::connect(
            &worker, &LinkWorker::exchanged, &monitor,
            [this](int32_t, LinkError e, bool measurement) { monitor.exchanged(e, measurement); });
        QObject::connect(&worker, &LinkWorker::polled, &monitor, [this](const PollReport& r) {
            // Only the first exchangeCount entries are handed over, in the order the report holds
            // them.
            for (int i = 0; i < r.exchangeCount; ++i)
                monitor.exchanged(r.exchanges[size_t(i)].error, r.exchanges[size_t(i)].measurement);
        });
        QObject::connect(&worker, &LinkWorker::opened, &monitor,
                         [this](CallResult, LinkError e, const QString& device) {
                             monitor.linkOpened(e, device);
                         });
    }
    // Opens once, then polls with the same settings. Worker and monitor share this thread, so the
    // signals are delivered as direct calls and the counters can be read as soon as this returns.
    void openAndPoll(int polls)
    {
        worker.open(settings);
        for (int i = 0; i < polls; ++i)
            worker.poll(settings);
    }

    // Members are built in the order they are declared, so the clock has to stand before the
    // monitor, whose constructor takes it.
    FixedClock clock;
    LinkWorker worker;
    LinkMonitor monitor;
    LinkSettings settings;
};

} // namespace

class tst_linkerrors : public QObject {
    Q_OBJECT
private slots:
    void libraryCodesAreNamed_data();
    void libraryCodesAreNamed();
    void missingLibrarySaysSoAndCountsNothing();
    void headlessLogSaysWhatTheLinkMet_data();
    void headlessLogSaysWhatTheLinkMet();
};

void tst_linkerrors::libraryCodesAreNamed_data()
{
    QTest::addColumn<int>("code"); // the library's MB485_ERR_*
    QTest::addColumn<LinkError>("error");
    QTest::addColumn<LinkState>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("badFrames");
    QTest::addColumn<int>("requests"); // one poll: nothing more after no answer or no device
    // A reply that never came is not a bad frame, so badFrames stays 0, and the poll gives up
    // after its first request.
    QTest::newRow("no answer") << 1 << LinkError::Timeout << LinkState::NotAnswering
                               << QStringLiteral("应答超时") << "timeout" << 0 << 1;
    // The meter did answer, so the poll goes through all four of its requests, and each one adds a
    // bad frame: 4 and 4.
    QTest::newRow("bad checksum") << 2 << LinkError::BadFrame << LinkState::BadAnswers
                                  << QStringLiteral("校验错误") << "bad_checksum" << 4 << 4;
    QTest::newRow("no device") << 4 << LinkError::NoDevice << LinkState::DeviceGone
                               << QStringLiteral("端口不存在或已拔出") << "no_device" << 0 << 1;
    // Counted as four requests like the bad answers, but with no bad frame, since no reply was
    // there to be judged.
    QTest::newRow("refused before sending: nothing reached the meter")
        << 6 << LinkError::Refused << LinkState::NotSent << QStringLiteral("参数无效，未发送")
        << "refused" << 0 << 4;
    // Shares its state with the missing device; only the text and the key tell the two apart.
    QTest::newRow("not a serial port") << 7 << LinkError::NotSerial << LinkState::DeviceGone
                                       << QStringLiteral("不是串口") << "not_serial" << 0 << 1;
    QTest::newRow("a reply to something else")
        << 8 << LinkError::WrongReply << LinkState::BadAnswers << QStringLiteral("应答不符")
        << "wrong_reply" << 4 << 4;
    QTest::newRow("a reply cut short")
        << 9 << LinkError::BrokenFrame << LinkState::BadAnswers << QStringLiteral("应答帧不完整")
        << "broken_frame" << 4 << 4;
}

void tst_linkerrors::libraryCodesAreNamed()
{
    QFETCH(int, code);
    QFETCH(LinkError, error);
    QFETCH(LinkState, state);
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(int, badFrames);
    QFETCH(int, requests);
    RecordingLink link;
    // Both fields are set before the line is opened and polled, so the first read already fails
    // with the row's code.
    link.readsFail = true;
    link.errorCode = code;
    Line line(link);
    line.openAndPoll(1);
    const LinkCounters& c = line.monitor.counters();
    QCOMPARE(line.monitor.state(), state);
    QCOMPARE(c.lastError, error);
    QCOMPARE(linkErrorText(c.lastError), text);
    // The wrapper makes this a comparison of characters; two plain pointers could differ for equal
    // text.
    QCOMPARE(QLatin1String(linkErrorKey(c.lastError)), key);
    QCOMPARE(c.requests, requests); // inputs, parameters, two relays when the meter answers
    // The window says the reason where the device cannot be had, as the
    // logger does, and the state otherwise.
    QCOMPARE(linkStatusText(line.monitor.state(), c),
             state == LinkState::DeviceGone ? text : linkStateText(state));
    QCOMPARE(c.badFrames, badFrames);
}

void tst_linkerrors::missingLibrarySaysSoAndCountsNothing()
{
    // Building the object with a path that cannot be loaded does not stop the test; the failure is
    // kept and asked for through isMissing() and loadError().
    LinkLibrary missing(QStringLiteral("/nonexistent/libmodbus485.so"));
    QVERIFY(missing.isMissing());
    QVERIFY(!missing.loadError().isEmpty());
    Line line(missing);
    // Until something tries to open the line the state is only Closed; NoLibrary appears after the
    // open and the polls.
    QCOMPARE(line.monitor.state(), LinkState::Closed);
    // Several polls, so that a count growing by one per poll would show up in the zeros below.
    line.openAndPoll(8);
    const LinkCounters& c = line.monitor.counters();
    QCOMPARE(line.monitor.state(), LinkState::NoLibrary);
    QCOMPARE(linkStateText(line.monitor.state()), QStringLiteral("找不到通讯库"));
    QCOMPARE(c.lastError, LinkError::NoLibrary);
    QCOMPARE(linkErrorText(c.lastError), QStringLiteral("找不到通讯库"));
    QCOMPARE(c.requests, 0); // nothing went on the wire
    QCOMPARE(c.timeouts, 0);

    // A library that loads is not missing, and a recording fake is neither.
    LinkLibrary present(binDir() + QStringLiteral("/libmodbus485.so"));
    QVERIFY(!present.isMissing());
    RecordingLink fake;
    QVERIFY(!fake.isMissing());
}

// The meter column picks the set-up in the test body: the words denied, busy, refused (with or
// without " en") and no library, or a path that begins with a slash. Anything else goes to the
// simulator as the name of its fault, so a new fault needs just a row here, provided its name
// matches none of those.
void tst_linkerrors::headlessLogSaysWhatTheLinkMet_data()
{
    QTest::addColumn<QString>("meter"); // the simulator's fault, or what port 1 is
    QTest::addColumn<QString>("expected");
    QTest::newRow("a link to /dev/null")
        << "/dev/null"
        << QStringLiteral("link device_gone (通讯端口不可用): not_serial (不是串口)");
    QTest::newRow("replies from another address")
        << "wrong-address" << QStringLiteral("link bad_answers (应答错误): wrong_reply (应答不符)");
    QTest::newRow("replies under another function code")
        << "wrong-function"
        << QStringLiteral("link bad_answers (应答错误): wrong_reply (应答不符)");
    QTest::newRow("replies cut short")
        << "short" << QStringLiteral("link bad_answers (应答错误): broken_frame (应答帧不完整)");
    QTest::newRow("byte counts that lie")
        << "bad-count"
        << QStringLiteral("link bad_answers (应答错误): broken_frame (应答帧不完整)");
    QTest::newRow("no link library")
        << "no library"
        << QStringLiteral("link no_library (找不到通讯库): no_library (找不到通讯库)");
    // A pseudo-terminal at mode 600 that the logger may not open: run as
    // nobody when the tests run as root, else made unreadable to its owner.
    QTest::newRow("a device it may not open")
        << "denied"
        << QStringLiteral("link device_gone (通讯端口不可用): permission_denied (无权打开 %1（%2 "
                          "组的成员可以打开）)");
    QTest::newRow("a device another program holds")
        << "busy" << QStringLiteral("link device_gone (通讯端口不可用): busy (端口被其他程序占用)");
    QTest::newRow("a gateway's port nobody listens on")
        << "refused"
        << QStringLiteral("link device_gone (通讯端口不可用): connection_refused "
                          "(网关拒绝连接（端口上没有服务）)");
    QTest::newRow("the same in English")
        << "refused en"
        << QStringLiteral("link device_gone (Port unavailable): connection_refused (the gateway "
                          "refused the connection (nothing listens on the port))");
}

// Prepares what port 1 or the gateway is, starts the program, gathers its standard error until the
// expected sentence appears or 8 seconds pass, and then ends it before judging the text.
void tst_linkerrors::headlessLogSaysWhatTheLinkMet()
{
    QFETCH(QString, meter);
    QFETCH(QString, expected);
    DataDir data;
    QTemporaryDir devices, lonely; // no fallback device; a program without its library
    std::unique_ptr<Simulator> sim;
    QString program = binDir() + QStringLiteral("/tr8420p");
    QStringList args = {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("1"),
                        QStringLiteral("--address"), QStringLiteral("1")};
    QStringList runAs; // setpriv and its arguments, to run as nobody
    int pty = -1;
    std::unique_ptr<QProcess> holder;
    // Runs on every way out, including the early return of a failed QVERIFY. It is declared after
    // pty and holder and so is destroyed before them, while both are still valid.
    const auto closePty = qScopeGuard([&] {
        if (pty != -1)
            ::close(pty);
        if (holder) {
            holder->closeWriteChannel();
            holder->waitForFinished(5000);
        }
    });
    if (meter == QLatin1String("denied")) {
        // The master side stays open for the whole test, because the terminal's device disappears
        // when it is closed and the program would then meet a missing device, not a forbidden one.
        // O_NOCTTY keeps it from becoming the test's controlling terminal.
        pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(pty != -1 && ::grantpt(pty) == 0 && ::unlockpt(pty) == 0);
        const QString name = QString::fromLocal8Bit(::ptsname(pty));
        // Root is not held back by mode bits, so as root the file is left to its owner and the
        // program runs as another user. Otherwise the test owns the terminal itself and has to
        // take away its own access with 0000.
        QVERIFY(::chmod(::ptsname(pty), ::geteuid() == 0 ? 0600 : 0000) == 0);
        QVERIFY(QDir().mkpath(data.path() + QStringLiteral("/ports")));
        QVERIFY(QFile::link(name, data.portLink(1)));
        struct stat st {};
        QVERIFY(::stat(::ptsname(pty), &st) == 0);
        // Null when the group number has no entry in the group database; the message is then
        // expected to show the number.
        const group* g = ::getgrgid(st.st_gid);
        expected =
            expected.arg(name, g ? QString::fromLocal8Bit(g->gr_name) : QString::number(st.st_gid));
        // Reaching the data folder takes access to each folder above it, so the loop climbs from
        // there and stops at the temporary folder itself: for /tmp/x it opens /tmp/x, and /tmp no
        // longer matches the prefix.
        if (::geteuid() == 0) {
            // Nobody may use the data folder, and not the device.
            for (QString dir = data.path(); dir.startsWith(QDir::tempPath() + u'/');
                 dir = QFileInfo(dir).absolutePath())
                QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
            // The loop climbs upwards and does not touch this subfolder, which was made under
            // root's umask.
            QVERIFY(::chmod(QFile::encodeName(data.path() + QStringLiteral("/ports")).constData(),
                            0777) == 0);
            // Clearing the groups drops those inherited from root. The final -- ends setpriv's own
            // options, so the flags after the program's name are left for the program.
            runAs = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                     QStringLiteral("--clear-groups"), QStringLiteral("--")};
        }
    } else if (meter == QLatin1String("busy")) {
        sim = std::make_unique<Simulator>();
        QVERIFY(sim->isReady());
        holder = std::make_unique<QProcess>();
        holder->start(binDir() + QStringLiteral("/portholder"), {QStringLiteral("1")});
        // Waits for the holder's first line, not just for its start; otherwise the program could
        // reach the port before it.
        QVERIFY(holder->waitForStarted(5000) && holder->waitForReadyRead(5000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("0"));
    } else if (meter.startsWith(QLatin1String("refused"))) {
        QTcpServer nobody; // a free port, closed again: nothing listens there
        QVERIFY(nobody.listen(QHostAddress::LocalHost));
        // Listening without a port number lets the system choose one. It has to be read before
        // close(), after which serverPort() gives 0.
        const quint16 port = nobody.serverPort();
        nobody.close();
        // Replaces the whole list, so that --port does not stand beside --tcp.
        args = QStringList{QStringLiteral("--headless"), QStringLiteral("--tcp"),
                           QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--address"),
                           QStringLiteral("1")};
        if (meter.endsWith(QLatin1String(" en")))
            args << QStringLiteral("--language") << QStringLiteral("en");
    } else if (meter.startsWith(QLatin1Char('/'))) {
        // QFile::link() does not create parent folders, so the ports folder comes first.
        QVERIFY(QDir().mkpath(data.path() + QStringLiteral("/ports")));
        QVERIFY(QFile::link(meter, data.portLink(1)));
    } else if (meter == QLatin1String("no library")) {
        // A working meter is there all the same, so the library is the one thing this row lacks.
        sim = std::make_unique<Simulator>();
        QVERIFY(sim->isReady());
        const QString copy = lonely.path() + QStringLiteral("/tr8420p");
        QVERIFY(QFile::copy(program, copy));
        program = copy;
    } else {
        sim = std::make_unique<Simulator>(QStringList{QStringLiteral("--fault"), meter});
        QVERIFY(sim->isReady());
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points at an empty folder, so the program cannot pick up a real serial device of the machine
    // the test runs on.
    env.insert(QStringLiteral("TR8420P_DEVICE_DIR"), devices.path());
    p.setProcessEnvironment(env);
    // The texts expected are the Chinese ones, whatever the locale of the
    // test's own environment, unless the row asks for English.
    if (!args.contains(QStringLiteral("--language")))
        args << QStringLiteral("--language") << QStringLiteral("zh");
    // setpriv replaces itself with the program and keeps its process id, so the SIGTERM below
    // reaches the program in both cases.
    if (runAs.isEmpty())
        p.start(program, args);
    else
        p.start(QStringLiteral("setpriv"), runAs + QStringList{program} + args);
    QVERIFY(p.waitForStarted());
    QString err;
    // The result is kept and checked only after the process has ended; a failed check here would
    // return while it was still running.
    const bool said = waitFor(
        [&] {
            // Each read takes only what has arrived since the last one, so the pieces are joined
            // before the search.
            err += QString::fromUtf8(p.readAllStandardError());
            return err.contains(expected);
        },
        8000);
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000))
        p.kill();
    // Collects what was written during shutdown as well, so the check for not_answering covers the
    // whole run.
    err += QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(said, qPrintable(err));
    // Never called a silent meter, and with no library, said why on its own.
    QVERIFY2(!err.contains(QStringLiteral("not_answering")), qPrintable(err));
    if (meter == QLatin1String("no library"))
        QVERIFY2(err.contains(QStringLiteral("cannot load the link library")), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_linkerrors)
#include "tst_linkerrors.moc"
