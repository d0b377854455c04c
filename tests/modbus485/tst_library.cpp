// The link library against the simulated meter on a real pseudo-terminal.
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <QTcpServer>

#include "modbus485.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// How long a request waits for its reply at 9600 baud, 8N1: the wire time of
// the request, the silence after it and the longest reply (48.5 characters of
// 10 bits, 51 ms), 800 ms of turnaround and 32 ms of adapter latency.
constexpr int ResponseMs = 883;

// The number the simulator keeps in its --frames-file.
long framesIn(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().trimmed().toLong();
}

// Where this process's open descriptors lead.
QStringList openFiles()
{
    QStringList out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files))
        out << QFileInfo(fds.filePath(fd)).symLinkTarget();
    return out;
}

// Whether this process has a serial device open: nothing here may.
bool holdsSerialDevice()
{
    for (const QString& f : openFiles())
        if (f.startsWith(QLatin1String("/dev/ttyS")) || f.startsWith(QLatin1String("/dev/ttyUSB")))
            return true;
    return false;
}

// A pseudo-terminal with nobody on the far side: whatever is sent to it stays
// unanswered. Its far side counts what arrived.
class SilentLine {
public:
    SilentLine()
    {
        m_far = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_far != -1 && ::grantpt(m_far) == 0 && ::unlockpt(m_far) == 0)
            m_name = QString::fromLocal8Bit(::ptsname(m_far));
    }
    ~SilentLine()
    {
        if (m_far != -1)
            ::close(m_far);
    }
    QString name() const { return m_name; }
    // Bytes that arrived since the last call.
    long received()
    {
        long n = 0;
        char buf[256];
        for (ssize_t r; (r = ::read(m_far, buf, sizeof buf)) > 0;)
            n += r;
        return n;
    }

private:
    int m_far = -1;
    QString m_name;
};

// The portholder program: another process that opens port 1 of the library.
class PortHolder {
public:
    PortHolder()
    {
        m_proc.start(binDir() + QStringLiteral("/portholder"), {QStringLiteral("1")});
        if (m_proc.waitForStarted(5000) && m_proc.waitForReadyRead(5000))
            m_result = m_proc.readLine().trimmed().toInt();
    }
    ~PortHolder() { release(); }
    // OpenPort_Modbus's result in the other program.
    int result() const { return m_result; }
    // Lets the other program close the port and end.
    void release()
    {
        if (m_proc.state() == QProcess::NotRunning)
            return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }

private:
    QProcess m_proc;
    int m_result = 1; // neither 0 nor MB485_FAILED: the program gave no answer
};

// The Python peer of mbap_peer.py, a gateway whose headers are wrong as its
// mode says, on loopback TCP or, given a path, on a local socket there;
// ended by PID.
class MbapPeer {
public:
    explicit MbapPeer(const QString& mode, const QString& socketPath = {})
    {
        QStringList args{QStringLiteral(TR8420P_MBAP_PEER), mode};
        if (!socketPath.isEmpty())
            args << socketPath;
        m_proc.start(QStringLiteral("python3"), args);
        if (m_proc.waitForStarted(5000) && m_proc.waitForReadyRead(5000)) {
            const QByteArray said = m_proc.readLine().trimmed();
            m_port = socketPath.isEmpty() ? said.toInt() : 0;
            m_ready = socketPath.isEmpty() ? m_port > 0 : said == QFile::encodeName(socketPath);
        }
    }
    ~MbapPeer() { kill(); }
    void kill()
    {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    bool isReady() const { return m_ready; }
    int port() const { return m_port; }

private:
    QProcess m_proc;
    int m_port = 0;
    bool m_ready = false;
};

} // namespace

class tst_library : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readsEveryTable();
    void registerNumbering();
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void failedCallsLeaveSlotsAlone();
    void addressesOutOfRangeSendNothing_data();
    void addressesOutOfRangeSendNothing();
    void slowMeterIsRead_data();
    void slowMeterIsRead();
    void pacedTickTakesItsWireTime_data();
    void pacedTickTakesItsWireTime();
    void silentMeterFailsFast();
    void writeAfterOneLostAnswer();
    void answerWaitingInTheInputIsNotTaken();
    void lateReplyIsNotTakenForTheNext();
    void lateRepliesNeverShiftLaterAnswers_data();
    void lateRepliesNeverShiftLaterAnswers();
    void badAnswersFail_data();
    void badAnswersFail();
    void vanishedMeterFailsFastAndComesBack();
    void danglingLinkFailsUntilItNamesADevice();
    void goneLinkNeverFallsBack_data();
    void goneLinkNeverFallsBack();
    void portWithoutLinkStaysOnItsFallback_data();
    void portWithoutLinkStaysOnItsFallback();
    void linkToWhatIsNoSerialPort_data();
    void linkToWhatIsNoSerialPort();
    void portIsOpenedExclusively();
    void loadsAtRunTime();
    void tracesEachFrame_data();
    void tracesEachFrame();
    void gatewayRepliesAreMatchedByTheirHeader_data();
    void gatewayRepliesAreMatchedByTheirHeader();
    void wrongAnswerBesideASilentMeterFailsAtOnce();
    void gatewayAnswerAfterATimeoutIsTakenAtOnce();
    void rtuOverTcpReadsAndReconnects();
    void localSocketSpeaksModbusTcp();

private:
    // Whether every call on port 1 fails with error.
    static bool everyCallFails(int32_t error);

    std::unique_ptr<DataDir> m_data;
    // Stands in for /dev as the library's folder of fallback device names:
    // empty unless a test puts a harmless line there.
    std::unique_ptr<QTemporaryDir> m_devices;
};

void tst_library::init()
{
    m_data = std::make_unique<DataDir>();
    m_devices = std::make_unique<QTemporaryDir>();
    qputenv("TR8420P_DEVICE_DIR", QFile::encodeName(m_devices->path()));
}

void tst_library::cleanup()
{
    SetTrace_Modbus(nullptr, nullptr);
    ClosePort_Modbus(1);
    m_data.reset();
    m_devices.reset();
}

bool tst_library::everyCallFails(int32_t error)
{
    int32_t in[8] = {}, hold[16] = {};
    const bool failed[] = {
        Get_3X_D8(1, 1, 1, in) == MB485_FAILED,    GetLastError_Modbus(1) == error,
        Get_4X_D16(1, 1, 1, hold) == MB485_FAILED, GetLastError_Modbus(1) == error,
        Get_1X_Bit1(1, 1, 1) == MB485_FAILED,      GetLastError_Modbus(1) == error,
        Set_4X_D1(1, 1, 5, 2500) == MB485_FAILED,  GetLastError_Modbus(1) == error};
    return std::all_of(std::begin(failed), std::end(failed), [](bool b) { return b; });
}

void tst_library::readsEveryTable()
{
    Simulator sim({QStringLiteral("--value"), QStringLiteral("2205")});
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);

    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    QVERIFY2(in[0] > 1800 && in[0] < 2600, qPrintable(QString::number(in[0])));
    QVERIFY(in[2] > 4990 && in[2] < 5010); // 50.00 Hz

    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(hold[2], 5000); // input upper limit
    QCOMPARE(hold[10], 1);   // the meter's own address

    const int32_t bit = Get_1X_Bit1(1, 1, 1);
    QVERIFY(bit == 0 || bit == 1);
    // Another address gets no answer, and the meter answers what comes next.
    QCOMPARE(Get_1X_Bit1(1, 2, 1), MB485_FAILED);
    QCOMPARE(Set_4X_D1(1, 1, 5, 2400), 0);
}

void tst_library::registerNumbering()
{
    Simulator sim;
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    // Register 1 is wire address 0: starting at 3 gives registers 3..18,
    // which the meter does not have.
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 3, hold), MB485_FAILED);
    QCOMPARE(Set_4X_D1(1, 1, 3, 4321), 0);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(hold[2], 4321);
    QCOMPARE(Set_4X_D1(1, 1, 17, 1), MB485_FAILED); // no register 17
    QCOMPARE(Set_4X_D1(1, 1, 0, 1), MB485_FAILED);  // no register 0
}

void tst_library::writesAndReadsBack_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("readBack"); // -1: not checked
    QTest::newRow("alarm 1 pull-in") << 5 << 2500 << 0 << 2500;
    QTest::newRow("negative goes out as 0xFFFD") << 4 << -3 << 0 << -3;
    QTest::newRow("0xFFFD as unsigned") << 4 << 0xFFFD << 0 << -3;
    QTest::newRow("illegal code") << 1 << 7 << MB485_FAILED << 0;
    QTest::newRow("illegal address") << 11 << 248 << MB485_FAILED << 1;
    QTest::newRow("fits no 16 bits") << 5 << 70000 << MB485_FAILED << 2400;
    QTest::newRow("below -32768") << 5 << -32769 << MB485_FAILED << 2400;
}

void tst_library::writesAndReadsBack()
{
    QFETCH(int, reg);
    QFETCH(int, value);
    QFETCH(int, result);
    QFETCH(int, readBack);
    Simulator sim;
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    QCOMPARE(Set_4X_D1(1, 1, reg, value), result);
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(hold[reg - 1], readBack);
}

void tst_library::failedCallsLeaveSlotsAlone()
{
    // No port open, a port out of range, no destination: nothing is touched.
    int32_t in[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    QCOMPARE(Get_3X_D8(21, 1, 1, in), MB485_FAILED);
    QCOMPARE(Get_3X_D8(0, 1, 1, in), MB485_FAILED);
    QCOMPARE(Get_4X_D16(1, 1, 1, nullptr), MB485_FAILED);
    for (int v : in)
        QCOMPARE(v, 7);
    QCOMPARE(OpenPort_Modbus(1, 3, 0), MB485_FAILED);
    QCOMPARE(OpenPort_Modbus(1, 1, -1), MB485_FAILED);
}

void tst_library::addressesOutOfRangeSendNothing_data()
{
    QTest::addColumn<int>("address");
    QTest::newRow("0, a broadcast") << 0;
    QTest::newRow("248") << 248;
    QTest::newRow("-1") << -1;
    QTest::newRow("257, meter 1 in a byte") << 257;
}

void tst_library::addressesOutOfRangeSendNothing()
{
    QFETCH(int, address);
    const QString frames = m_data->path() + QStringLiteral("/frames");
    Simulator sim({QStringLiteral("--frames-file"), frames});
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    int32_t in[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    int32_t hold[16] = {};
    QCOMPARE(Get_3X_D8(1, address, 1, in), MB485_FAILED);
    QCOMPARE(Get_4X_D16(1, address, 1, hold), MB485_FAILED);
    QCOMPARE(Get_1X_Bit1(1, address, 1), MB485_FAILED);
    QCOMPARE(Set_4X_D1(1, address, 5, 2500), MB485_FAILED);
    QCOMPARE(in[0], 7);
    // The meter answers a read at its own address next, so anything sent
    // before has arrived by then: exactly that one frame did.
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(framesIn(frames), 1L);
    QCOMPARE(hold[4], 2400); // alarm 1 pull-in as it was: no write reached the meter
}

void tst_library::slowMeterIsRead_data()
{
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<QStringList>("simArgs");
    const QStringList turnaround{QStringLiteral("--turnaround"), QStringLiteral("500")};
    QTest::newRow("4800 8E1, 500 ms turnaround")
        << 0 << 2 << QStringList{"--baud", "4800", "--parity", "even"} + turnaround;
    QTest::newRow("9600 8N1, 500 ms turnaround")
        << 1 << 0 << QStringList{"--baud", "9600"} + turnaround;
    QTest::newRow("19200 8O1, 500 ms turnaround")
        << 2 << 1 << QStringList{"--baud", "19200", "--parity", "odd"} + turnaround;
    QTest::newRow("4800 8N1, every answer 500 ms late")
        << 0 << 0 << QStringList{"--baud", "4800", "--fault", "late", "--late-ms", "500"};
}

void tst_library::slowMeterIsRead()
{
    QFETCH(int, baudCode);
    QFETCH(int, parityCode);
    QFETCH(QStringList, simArgs);
    Simulator sim(QStringList{QStringLiteral("--pace")} + simArgs);
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, baudCode, parityCode), 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    QVERIFY(in[2] > 4990 && in[2] < 5010);
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0); // the longest reply
    QCOMPARE(hold[2], 5000);
    QCOMPARE(hold[11], baudCode); // the simulator runs at the baud rate and parity asked for
    QCOMPARE(hold[12], parityCode);
    const int32_t bit = Get_1X_Bit1(1, 1, 2);
    QVERIFY(bit == 0 || bit == 1);
    QCOMPARE(Set_4X_D1(1, 1, 5, 2500), 0);
}

void tst_library::pacedTickTakesItsWireTime_data()
{
    // One poll tick is four requests of 8 characters answered by 21, 37, 6
    // and 6, and 3.5 characters of silence after each frame but the last:
    // 126.5 characters (with the last silence, 130: 135.4 ms at 9600 8N1).
    QTest::addColumn<int>("baudCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<double>("wireMs");
    QTest::newRow("9600 8N1") << 1 << 0 << QStringList{"--baud", "9600"} << 126.5 * 10 / 9.6;
    QTest::newRow("4800 8E1") << 0 << 2 << QStringList{"--baud", "4800", "--parity", "even"}
                              << 126.5 * 11 / 4.8;
    QTest::newRow("9600 8N1, 20 ms turnaround")
        << 1 << 0 << QStringList{"--baud", "9600", "--turnaround", "20"}
        << 126.5 * 10 / 9.6 + 4 * 20;
}

void tst_library::pacedTickTakesItsWireTime()
{
    QFETCH(int, baudCode);
    QFETCH(int, parityCode);
    QFETCH(QStringList, simArgs);
    QFETCH(double, wireMs);
    Simulator sim(QStringList{QStringLiteral("--pace")} + simArgs);
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, baudCode, parityCode), 0);
    int32_t in[8] = {}, hold[16] = {};
    QElapsedTimer t;
    t.start();
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QVERIFY(Get_1X_Bit1(1, 1, 1) >= 0);
    QVERIFY(Get_1X_Bit1(1, 1, 2) >= 0);
    // Never faster than the wire would carry it.
    const double ms = t.nsecsElapsed() / 1e6;
    QVERIFY2(ms >= wireMs, qPrintable(QStringLiteral("%1 < %2").arg(ms).arg(wireMs)));
}

void tst_library::silentMeterFailsFast()
{
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("silent")});
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    int32_t in[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    QElapsedTimer t;
    t.start();
    QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    const qint64 first = t.elapsed();
    // One response timeout at 9600 baud.
    QVERIFY2(first >= ResponseMs - 1 && first < ResponseMs + 400,
             qPrintable(QString::number(first)));
    QCOMPARE(in[0], 5);
    // The rest of the tick does not wait again for a meter that is not there.
    t.restart();
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), MB485_FAILED);
    QCOMPARE(Get_1X_Bit1(1, 1, 1), MB485_FAILED);
    QCOMPARE(Get_1X_Bit1(1, 1, 2), MB485_FAILED);
    QVERIFY2(t.elapsed() < 50, qPrintable(QString::number(t.elapsed())));
    // A write the operator asked for is still tried on the wire.
    t.restart();
    QCOMPARE(Set_4X_D1(1, 1, 5, 1), MB485_FAILED);
    QVERIFY2(t.elapsed() >= ResponseMs - 1, qPrintable(QString::number(t.elapsed())));
}

void tst_library::writeAfterOneLostAnswer()
{
    // Every third request goes unanswered, as on a noisy line.
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("silent"), QStringLiteral("--every"),
                   QStringLiteral("3")});
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), MB485_FAILED);
    QCOMPARE(Set_4X_D1(1, 1, 5, 2222), 0); // right after the lost answer
    QTest::qWait(1100);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), 0);
    QCOMPARE(hold[4], 2222);
}

void tst_library::answerWaitingInTheInputIsNotTaken()
{
    // Every second answer comes twice, the copy right behind it: it waits in
    // the input when the next request goes out, after an exchange that went
    // well. Input register 1 holds the number of the request answered.
    const QString frames = m_data->path() + QStringLiteral("/frames");
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("duplicate"),
                   QStringLiteral("--every"), QStringLiteral("2"),
                   QStringLiteral("--count-requests"), QStringLiteral("--frames-file"), frames});
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    for (long n = 1; n <= 6; ++n) {
        int32_t in[8] = {};
        QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
        QCOMPARE(framesIn(frames), n);
        QCOMPARE(long(in[0]), n);
    }
}

void tst_library::lateReplyIsNotTakenForTheNext()
{
    // Every second request is answered 1200 ms late, past the timeout.
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("late"), QStringLiteral("--every"),
                   QStringLiteral("2"), QStringLiteral("--late-ms"), QStringLiteral("1200")});
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    QCOMPARE(Set_4X_D1(1, 1, 1, 1), 0); // request 1: register 1 becomes 1
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), MB485_FAILED); // request 2, late
    QTest::qWait(1200); // the late answer arrives and the hold-off ends
    // Request 3 has the same shape; the late answer (register 1 = 1 first)
    // must not pass for it.
    QCOMPARE(Set_4X_D1(1, 1, 1, 0), 0);
    QCOMPARE(Get_4X_D16(1, 1, 1, hold), MB485_FAILED); // request 4, late again
    QTest::qWait(1200);
    int32_t again[16] = {};
    std::fill(std::begin(again), std::end(again), -77);
    QCOMPARE(Get_3X_D8(1, 1, 1, again), 0);      // request 5
    QVERIFY(again[2] > 4990 && again[2] < 5010); // input registers, not the late holding block
}

void tst_library::lateRepliesNeverShiftLaterAnswers_data()
{
    // The late reply comes 1200 ms after its request, inside the wait of the
    // next request, which goes out once the hold-off ends 900 ms after the
    // late one went out; that next request reads the same input registers,
    // writes a register, or reads the holding registers.
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<QString>("next");
    QTest::newRow("lands in the next read's wait") << 1200 << "input";
    QTest::newRow("lands in a write's wait") << 1200 << "write";
    QTest::newRow("lands in a read of other registers") << 1200 << "holding";
}

void tst_library::lateRepliesNeverShiftLaterAnswers()
{
    QFETCH(int, lateMs);
    QFETCH(QString, next);
    // Every third request is answered past the timeout; input register 1
    // holds the number of the request that the meter answers.
    const QString frames = m_data->path() + QStringLiteral("/frames");
    Simulator sim({QStringLiteral("--fault"), QStringLiteral("late"), QStringLiteral("--every"),
                   QStringLiteral("3"), QStringLiteral("--late-ms"), QString::number(lateMs),
                   QStringLiteral("--count-requests"), QStringLiteral("--frames-file"), frames});
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    // Polls as the program does; a read refused during the hold-off sends
    // nothing, so the frame count tells which request each call made.
    int lateOnes = 0;
    bool afterLate = false;
    QElapsedTimer guard;
    guard.start();
    while (lateOnes < 3 && guard.elapsed() < 40000) {
        const long before = framesIn(frames);
        int32_t in[8] = {}, hold[16] = {};
        int32_t rc;
        const QString what = afterLate ? next : QStringLiteral("input");
        if (what == QLatin1String("write"))
            rc = Set_4X_D1(1, 1, 5, 2300 + int(before));
        else if (what == QLatin1String("holding"))
            rc = Get_4X_D16(1, 1, 1, hold);
        else
            rc = Get_3X_D8(1, 1, 1, in);
        const long n = framesIn(frames);
        if (n == before) {
            QCOMPARE(rc, MB485_FAILED);
            QTest::qWait(20);
            continue;
        }
        QCOMPARE(n, before + 1); // one request per call
        if (n % 3 == 0) {
            QCOMPARE(rc, MB485_FAILED); // answered past the timeout
            ++lateOnes;
            afterLate = true;
            continue;
        }
        // Every other request gets its own answer, the first one after a
        // late reply included.
        QVERIFY2(rc == 0, qPrintable(QStringLiteral("request %1 (%2) failed").arg(n).arg(what)));
        if (what == QLatin1String("holding")) {
            QCOMPARE(hold[2], 5000);
            QCOMPARE(hold[10], 1);
        } else if (what == QLatin1String("input")) {
            QCOMPARE(long(in[0]), n);
        }
        afterLate = false;
    }
    QCOMPARE(lateOnes, 3);
}

void tst_library::badAnswersFail_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error"); // what GetLastError_Modbus says of the bad answer
    QTest::newRow("bad CRC") << "badcrc" << MB485_ERR_BADFRAME;
    QTest::newRow("exception") << "exception" << MB485_ERR_EXCEPTION;
    QTest::newRow("noise") << "noise" << MB485_ERR_BADFRAME;
    QTest::newRow("from another address") << "wrong-address" << MB485_ERR_WRONGREPLY;
    QTest::newRow("another function code") << "wrong-function" << MB485_ERR_WRONGREPLY;
    QTest::newRow("cut short") << "short" << MB485_ERR_BROKENFRAME;
    QTest::newRow("a byte count that lies") << "bad-count" << MB485_ERR_BROKENFRAME;
}

void tst_library::badAnswersFail()
{
    QFETCH(QString, fault);
    QFETCH(int, error);
    Simulator sim(
        {QStringLiteral("--fault"), fault, QStringLiteral("--every"), QStringLiteral("2")});
    QVERIFY(sim.isReady());
    OpenPort_Modbus(1, 1, 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    std::fill(std::begin(in), std::end(in), -5);
    QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(1), error);
    QCOMPARE(in[0], -5);
    QTest::qWait(1100);                  // any hold-off is over
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0); // the next good answer is taken
    QVERIFY(in[2] > 4990);
}

void tst_library::vanishedMeterFailsFastAndComesBack()
{
    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    OpenPort_Modbus(1, 1, 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    sim.reset(); // the far end goes away, as an unplugged adapter does
    // The port's link now leads to a line where nobody answers.
    SilentLine line;
    QVERIFY(!line.name().isEmpty());
    QVERIFY(QFile::link(line.name(), m_data->portLink(1)));

    // The vanished device fails; the line is opened and waited on once; the
    // rest of the tick fails at once.
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 4; ++i)
        QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    QVERIFY2(t.elapsed() < ResponseMs + 400, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(line.received(), 8L); // one request, sent where the link leads

    // Back on the same link: the next calls work without another open.
    sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    QVERIFY(waitFor([&] { return Get_3X_D8(1, 1, 1, in) == 0; }, 3000));
    QVERIFY(in[2] > 4990);
}

void tst_library::danglingLinkFailsUntilItNamesADevice()
{
    // An unplugged adapter's /dev/serial/by-id name: the link stays, what it
    // names is gone.
    const QString link = m_data->portLink(1);
    const QString gone = m_data->path() + QStringLiteral("/unplugged-adapter");
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    QVERIFY(QFile::link(gone, link));
    const auto everyCallFails = [] {
        int32_t in[8] = {}, hold[16] = {};
        return Get_3X_D8(1, 1, 1, in) == MB485_FAILED &&
               Get_4X_D16(1, 1, 1, hold) == MB485_FAILED && Get_1X_Bit1(1, 1, 1) == MB485_FAILED &&
               Set_4X_D1(1, 1, 5, 2500) == MB485_FAILED;
    };
    QCOMPARE(OpenPort_Modbus(1, 1, 0), MB485_FAILED);
    QVERIFY(everyCallFails());
    QVERIFY(!holdsSerialDevice()); // no /dev/ttyUSB0 or /dev/ttyS0 in its place

    // The link names a device again: the next call opens it.
    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    QVERIFY(in[2] > 4990);

    // Unplugged again, and plugged back.
    sim.reset();
    QVERIFY(QFile::link(gone, link));
    QVERIFY(waitFor(everyCallFails, 3000));
    QVERIFY(everyCallFails());
    QVERIFY(!holdsSerialDevice());
    sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
}

void tst_library::goneLinkNeverFallsBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the simulator ends and removes its link") << "stop";
    QTest::newRow("the data folder is renamed") << "rename";
}

void tst_library::goneLinkNeverFallsBack()
{
    QFETCH(QString, how);
    // The machine's own first serial port, where the fallback would lead: a
    // line that counts what reaches it.
    SilentLine own;
    QVERIFY(!own.name().isEmpty());
    QVERIFY(QFile::link(own.name(), m_devices->path() + QStringLiteral("/ttyUSB0")));
    QVERIFY(QFile::link(own.name(), m_devices->path() + QStringLiteral("/ttyS0")));

    auto sim = std::make_unique<Simulator>();
    QVERIFY(sim->isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);

    const QString folder = m_data->path();
    const QString moved = folder + QStringLiteral("-moved");
    if (how == QLatin1String("stop"))
        sim.reset();
    else
        QVERIFY(QDir().rename(folder, moved));

    // Reads and the editor's writes fail as "no device", for as long as the
    // link is gone, and nothing reaches the machine's own port.
    QVERIFY(waitFor([] { return everyCallFails(MB485_ERR_NODEVICE); }, 3000));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1500)
        QVERIFY(everyCallFails(MB485_ERR_NODEVICE));
    QCOMPARE(own.received(), 0L);
    QVERIFY(!holdsSerialDevice());

    // The link names a device again: the next calls work without an open.
    if (how == QLatin1String("stop"))
        sim = std::make_unique<Simulator>();
    else
        QVERIFY(QDir().rename(moved, folder));
    QVERIFY(sim->isReady());
    QVERIFY(waitFor([&] { return Get_3X_D8(1, 1, 1, in) == 0; }, 3000));
    QVERIFY(in[2] > 4990);
    QCOMPARE(own.received(), 0L);
}

void tst_library::portWithoutLinkStaysOnItsFallback_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("a USB adapter") << "ttyUSB0";
    QTest::newRow("a CDC adapter") << "ttyACM0";
    QTest::newRow("the built-in port") << "ttyS0";
}

void tst_library::portWithoutLinkStaysOnItsFallback()
{
    QFETCH(QString, device);
    SilentLine own;
    QVERIFY(!own.name().isEmpty());
    QVERIFY(QFile::link(own.name(), m_devices->path() + QLatin1Char('/') + device));

    // Opened with no link: the fallback device, which nobody answers.
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(1), MB485_ERR_TIMEOUT);
    QCOMPARE(own.received(), 8L);

    // A link that appears later does not move the open port...
    const QString frames = m_data->path() + QStringLiteral("/frames");
    Simulator sim({QStringLiteral("--frames-file"), frames});
    QVERIFY(sim.isReady());
    QTest::qWait(1100); // past the hold-off and the next look at the device
    QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
    QCOMPARE(own.received(), 8L);
    QCOMPARE(framesIn(frames), 0L);

    // ...opening it anew does.
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0);
    QCOMPARE(framesIn(frames), 1L);
    QCOMPARE(own.received(), 0L);
}

void tst_library::linkToWhatIsNoSerialPort_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a regular file") << "file";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("/dev/null") << "null";
}

void tst_library::linkToWhatIsNoSerialPort()
{
    QFETCH(QString, kind);
    QString target = m_data->path() + QStringLiteral("/not-a-port");
    QVERIFY(QDir().mkpath(m_data->path() + QStringLiteral("/ports")));
    int fifoReader = -1;
    if (kind == QLatin1String("file")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        fifoReader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(fifoReader != -1);
    } else {
        target = QStringLiteral("/dev/null");
    }
    QVERIFY(QFile::link(target, m_data->portLink(1)));

    QCOMPARE(OpenPort_Modbus(1, 1, 0), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(1), MB485_ERR_NOTSERIAL);
    QVERIFY(everyCallFails(MB485_ERR_NOTSERIAL));
    // Nothing is held open on it, nor written into it. (This process holds
    // /dev/null and the FIFO's reading end itself.)
    if (kind == QLatin1String("file") || kind == QLatin1String("folder"))
        QVERIFY(!openFiles().contains(QFileInfo(target).canonicalFilePath()));
    if (kind == QLatin1String("file")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("kept\n"));
    } else if (fifoReader != -1) {
        char buf[64];
        QCOMPARE(::read(fifoReader, buf, sizeof buf), ssize_t(0));
        ::close(fifoReader);
    }
}

void tst_library::portIsOpenedExclusively()
{
    Simulator sim;
    QVERIFY(sim.isReady());
    const QString device = QFileInfo(m_data->portLink(1)).symLinkTarget();
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    {
        // Another program cannot open the port while it is open here...
        PortHolder other;
        QCOMPARE(other.result(), MB485_FAILED);
    }
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0); // ...nor disturb it
    ClosePort_Modbus(1);
    {
        // ...and can once it is closed.
        PortHolder other;
        QCOMPARE(other.result(), 0);
        // While it holds the port, this program cannot open it and keeps
        // nothing open on it.
        QCOMPARE(OpenPort_Modbus(1, 1, 0), MB485_FAILED);
        QCOMPARE(Get_3X_D8(1, 1, 1, in), MB485_FAILED);
        QVERIFY(!openFiles().contains(device));
        other.release();
    }
    QCOMPARE(Get_3X_D8(1, 1, 1, in), 0); // opened by the next call
    QVERIFY(openFiles().contains(device));
}

void tst_library::loadsAtRunTime()
{
    // The program resolves the six names by run-time loading.
    LinkLibrary lib(binDir() + QStringLiteral("/libmodbus485.so"));
    QVERIFY(lib.isLoaded());
    QCOMPARE(lib.readDiscreteInput(1, 1, 1),
             std::optional<int32_t>()); // port not open: failed call
    LinkLibrary missing(binDir() + QStringLiteral("/no-such-library.so"));
    QVERIFY(!missing.isLoaded());
    int32_t in[8] = {3};
    QVERIFY(!missing.readInputRegisters(1, 1, 1, in).has_value());
    QVERIFY(!missing.openPort(1, 1, 0).has_value());
    QCOMPARE(in[0], 3);
}

namespace {

// A traced frame as the trace function got it.
struct Traced {
    int32_t port, direction, kind;
    QByteArray bytes;
};

void keepTraced(void* context, int32_t port, int32_t direction, int32_t kind, const uint8_t* bytes,
                int32_t length)
{
    static_cast<std::vector<Traced>*>(context)->push_back(
        {port, direction, kind, QByteArray(reinterpret_cast<const char*>(bytes), length)});
}

} // namespace

void tst_library::tracesEachFrame_data()
{
    // Reads of the input registers; a read that found no reply is followed,
    // past the hold-off, by the next.
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QList<int>>("kinds");
    QTest::newRow("a normal poll")
        << QStringList{} << 1 << QList<int>{MB485_TRACE_REQUEST, MB485_TRACE_REPLY};
    QTest::newRow("an exception") << QStringList{"--fault", "exception"} << 1
                                  << QList<int>{MB485_TRACE_REQUEST, MB485_TRACE_EXCEPTION};
    QTest::newRow("a CRC error") << QStringList{"--fault", "badcrc"} << 1
                                 << QList<int>{MB485_TRACE_REQUEST, MB485_TRACE_BADCRC};
    // The second request's reply comes after it gave up; it waits in the
    // input until the third request, which flushes it.
    QTest::newRow("a late reply") << QStringList{"--fault", "late",      "--every",
                                                 "2",       "--late-ms", "1200"}
                                  << 3 << QList<int>{MB485_TRACE_REQUEST, MB485_TRACE_REPLY,
                                                     MB485_TRACE_REQUEST, MB485_TRACE_NOREPLY,
                                                     MB485_TRACE_LATE,    MB485_TRACE_REQUEST,
                                                     MB485_TRACE_REPLY};
}

void tst_library::tracesEachFrame()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, reads);
    QFETCH(QList<int>, kinds);
    Simulator sim(simArgs);
    QVERIFY(sim.isReady());
    std::vector<Traced> traced;
    QCOMPARE(SetTrace_Modbus(&keepTraced, &traced), 0);
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    int32_t in[8] = {};
    for (int i = 0; i < reads; ++i)
        if (Get_3X_D8(1, 1, 1, in) != 0 && GetLastError_Modbus(1) == MB485_ERR_TIMEOUT)
            QTest::qWait(1300); // the late reply arrives, the hold-off ends
    QList<int> got;
    for (const Traced& t : traced)
        got << t.kind;
    QCOMPARE(got, kinds);
    for (const Traced& t : traced) {
        QCOMPARE(t.port, 1);
        QCOMPARE(t.direction, t.kind == MB485_TRACE_REQUEST ? MB485_TRACE_OUT : MB485_TRACE_IN);
        switch (t.kind) {
        case MB485_TRACE_REQUEST: // as it went out, checksum included
            QCOMPARE(t.bytes.toHex(' '), QByteArray("01 04 00 00 00 08 f1 cc"));
            break;
        case MB485_TRACE_REPLY:
        case MB485_TRACE_BADCRC:
        case MB485_TRACE_LATE: // a whole input-register reply of meter 1
            QCOMPARE(t.bytes.size(), 5 + 16);
            QCOMPARE(t.bytes.left(3).toHex(' '), QByteArray("01 04 10"));
            break;
        case MB485_TRACE_EXCEPTION: // the function with its high bit, then the code
            QCOMPARE(t.bytes.size(), 5);
            QCOMPARE(t.bytes.left(2).toHex(' '), QByteArray("01 84"));
            QVERIFY(t.bytes[2] != 0);
            break;
        case MB485_TRACE_NOREPLY: QCOMPARE(t.bytes.size(), 0); break;
        }
    }

    // Without a trace function nothing is handed over.
    QCOMPARE(SetTrace_Modbus(nullptr, nullptr), 0);
    const size_t before = traced.size();
    Get_3X_D8(1, 1, 1, in);
    QCOMPARE(traced.size(), before);
}

void tst_library::gatewayRepliesAreMatchedByTheirHeader_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("answered");
    QTest::newRow("right header") << "right" << true;
    QTest::newRow("another transaction id") << "foreign-tid" << false;
    QTest::newRow("another protocol id") << "protocol" << false;
    QTest::newRow("the reply before, late, first") << "behind" << true;
}

// Each register the peer sends holds the number of the request it answers:
// a reply taken for another request shows as a number one behind.
void tst_library::gatewayRepliesAreMatchedByTheirHeader()
{
    QFETCH(QString, mode);
    QFETCH(bool, answered);
    MbapPeer peer(mode);
    QVERIFY(peer.isReady());
    constexpr int32_t Port = 256;
    QCOMPARE(OpenTcp_Modbus(Port, "127.0.0.1", peer.port()), 0);
    QCOMPARE(SetTimeout_Modbus(Port, 300), 0);
    std::vector<std::pair<int, QByteArray>> seen;
    SetTrace_Modbus(
        [](void* c, int32_t, int32_t, int32_t kind, const uint8_t* b, int32_t n) {
            static_cast<std::vector<std::pair<int, QByteArray>>*>(c)->emplace_back(
                kind, QByteArray(reinterpret_cast<const char*>(b), n));
        },
        &seen);
    for (int n = 1; n <= 4; ++n) {
        int32_t in[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        // A different meter each time: a silent one is held off for a while.
        const int32_t rc = Get_3X_D8(Port, n, 1, in);
        if (answered) {
            QCOMPARE(rc, 0);
            QCOMPARE(in[0], n); // this request's own reply
        } else {
            QCOMPARE(rc, MB485_FAILED);
            QCOMPARE(GetLastError_Modbus(Port), MB485_ERR_TIMEOUT);
            QCOMPARE(in[0], -1);
        }
    }
    SetTrace_Modbus(nullptr, nullptr);
    // Each reply passed over is traced: late when it answers an earlier
    // request, unmatched when it answers none of ours.
    const auto count = [&](int kind) {
        return std::count_if(seen.begin(), seen.end(),
                             [&](const auto& s) { return s.first == kind; });
    };
    if (mode == QLatin1String("behind"))
        QCOMPARE(count(MB485_TRACE_LATE), 4);
    if (!answered)
        QCOMPARE(count(MB485_TRACE_UNMATCHED), 4);
    QCOMPARE(count(MB485_TRACE_REPLY), answered ? 4 : 0);
    ClosePort_Modbus(Port);
}

// A meter that answers as another address gets a wrong reply at once, also
// beside a silent meter whose requests went unanswered: those are another
// meter's and cannot make this one's wrong answer a late reply.
void tst_library::wrongAnswerBesideASilentMeterFailsAtOnce()
{
    Simulator sim({QStringLiteral("--address"), QStringLiteral("2"), QStringLiteral("--fault"),
                   QStringLiteral("wrong-address")});
    QVERIFY(sim.isReady());
    QCOMPARE(OpenPort_Modbus(1, 1, 0), 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(1, 4, 1, in), MB485_FAILED); // nobody at 4
    QCOMPARE(GetLastError_Modbus(1), MB485_ERR_TIMEOUT);
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        QCOMPARE(Get_3X_D8(1, 2, 1, in), MB485_FAILED);
        QCOMPARE(GetLastError_Modbus(1), MB485_ERR_WRONGREPLY);
        QVERIFY2(t.elapsed() < ResponseMs / 2, qPrintable(QString::number(t.elapsed())));
    }
}

// After a request of a gateway went unanswered, the next one's reply is
// taken as it comes: transaction ids tell replies apart, so nothing waits
// for a second reply as on a serial line.
void tst_library::gatewayAnswerAfterATimeoutIsTakenAtOnce()
{
    MbapPeer peer(QStringLiteral("silent-first"));
    QVERIFY(peer.port() > 0);
    constexpr int32_t Port = 256;
    QCOMPARE(OpenTcp_Modbus(Port, "127.0.0.1", peer.port()), 0);
    QCOMPARE(SetTimeout_Modbus(Port, 600), 0);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(Port, 1, 1, in), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(Port), MB485_ERR_TIMEOUT);
    QTest::qWait(1100); // after the hold-off
    QElapsedTimer t;
    t.start();
    QCOMPARE(Get_3X_D8(Port, 1, 1, in), 0);
    QCOMPARE(in[0], 2);
    QVERIFY2(t.elapsed() < 300, qPrintable(QString::number(t.elapsed())));
    ClosePort_Modbus(Port);
}

// A transparent serial server: RTU frames over a TCP connection, from the
// simulator; a dropped connection is made anew by a later call.
void tst_library::rtuOverTcpReadsAndReconnects()
{
    QTcpServer probe; // a free port
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 tcpPort = probe.serverPort();
    probe.close();
    const auto startServer = [&](QProcess& p) {
        p.start(binDir() + QStringLiteral("/tr8420p-sim"),
                {QStringLiteral("--rtu-over-tcp"), QString::number(tcpPort),
                 QStringLiteral("--address"), QStringLiteral("1-3")});
        return p.waitForStarted(5000) && p.waitForReadyRead(5000) &&
               p.readAllStandardOutput().contains("RTU over TCP");
    };
    auto server = std::make_unique<QProcess>();
    QVERIFY(startServer(*server));
    constexpr int32_t Port = 257;
    QCOMPARE(OpenRtuOverTcp_Modbus(Port, "127.0.0.1", tcpPort), 0);
    for (int32_t a = 1; a <= 3; ++a) {
        int32_t in[8] = {};
        QCOMPARE(Get_3X_D8(Port, a, 1, in), 0);
        QCOMPARE(in[7], a); // the simulator's address in input register 8
    }
    QCOMPARE(Set_4X_D1(Port, 2, 5, 2345), 0);
    int32_t hold[16] = {};
    QCOMPARE(Get_4X_D16(Port, 2, 1, hold), 0);
    QCOMPARE(hold[4], 2345);
    char device[64];
    QVERIFY(GetDevice_Modbus(Port, device, sizeof device) > 0);
    QCOMPARE(QByteArray(device), QByteArrayLiteral("127.0.0.1:") + QByteArray::number(tcpPort));

    server->kill();
    server->waitForFinished(5000);
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(Port, 1, 1, in), MB485_FAILED);
    QVERIFY2(GetLastError_Modbus(Port) == MB485_ERR_CONNLOST ||
                 GetLastError_Modbus(Port) == MB485_ERR_CONNREFUSED,
             qPrintable(QString::number(GetLastError_Modbus(Port))));
    server = std::make_unique<QProcess>();
    QVERIFY(startServer(*server));
    QVERIFY(waitFor([&] { return Get_3X_D8(Port, 1, 1, in) == 0; }, 5000));
    QCOMPARE(in[7], 1);
    ClosePort_Modbus(Port);
    server->terminate();
    server->waitForFinished(5000);
}

// A host that is a path reaches a local socket that speaks Modbus TCP, as a
// running logger serves its lines: the replies are matched by their header
// as a gateway's, the device is the path, and a server that goes and comes
// back is told apart from a path that is gone and connected to again.
void tst_library::localSocketSpeaksModbusTcp()
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/line-0.sock");
    const QByteArray pathBytes = QFile::encodeName(path);
    auto peer = std::make_unique<MbapPeer>(QStringLiteral("behind"), path);
    QVERIFY(peer->isReady());
    constexpr int32_t Port = 258;
    QCOMPARE(OpenTcp_Modbus(Port, pathBytes.constData(), 0), 0);
    QCOMPARE(SetTimeout_Modbus(Port, 300), 0);
    for (int32_t n = 1; n <= 3; ++n) {
        int32_t in[8] = {};
        QCOMPARE(Get_3X_D8(Port, 5, 1, in), 0);
        QCOMPARE(in[0], n); // its own reply, not the late one before it
    }
    QCOMPARE(Set_4X_D1(Port, 5, 3, 17), 0);
    char device[256];
    QCOMPARE(GetDevice_Modbus(Port, device, sizeof device), int32_t(pathBytes.size()));
    QCOMPARE(QByteArray(device), pathBytes);

    // The server ends and leaves its socket file: nobody listens.
    peer->kill();
    int32_t in[8] = {};
    QCOMPARE(Get_3X_D8(Port, 5, 1, in), MB485_FAILED);
    QVERIFY2(GetLastError_Modbus(Port) == MB485_ERR_CONNLOST ||
                 GetLastError_Modbus(Port) == MB485_ERR_CONNREFUSED,
             qPrintable(QString::number(GetLastError_Modbus(Port))));
    QCOMPARE(Get_3X_D8(Port, 6, 1, in), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(Port), MB485_ERR_CONNREFUSED);
    // The file gone as well.
    QVERIFY(QFile::remove(path));
    QCOMPARE(Get_3X_D8(Port, 7, 1, in), MB485_FAILED);
    QCOMPARE(GetLastError_Modbus(Port), MB485_ERR_NODEVICE);
    // A new server at the path is connected to by the next call.
    peer = std::make_unique<MbapPeer>(QStringLiteral("right"), path);
    QVERIFY(peer->isReady());
    QCOMPARE(Get_3X_D8(Port, 8, 1, in), 0);
    QCOMPARE(in[0], 1);
    ClosePort_Modbus(Port);

    // A path refuses the RTU framing, which a logger's socket does not speak.
    QCOMPARE(OpenRtuOverTcp_Modbus(Port, pathBytes.constData(), 502), MB485_FAILED);
}

QTEST_GUILESS_MAIN(tst_library)
#include "tst_library.moc"
