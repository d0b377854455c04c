// The link library's reply path against a peer that answers every request
// with a frame of its choosing: every length a byte count can claim, on RTU
// (a pseudo-terminal) and on Modbus TCP (a loopback socket), and random
// bytes. Whatever comes, a call gives 0 or MB485_FAILED, a failed read leaves
// its destination alone, and nothing is read or written past a buffer (the
// sanitizer build runs this suite too).
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "modbus485.h"
#include "support/TestSupport.h"

using namespace tr::test;

namespace {

constexpr int32_t TcpPort = 300; // a bound port of the library for the gateway
constexpr int32_t RtuPort = 301; // a bound port for the pseudo-terminal
constexpr int ResponseMs = 60;   // short: most frames here end the wait early anyway

uint16_t crc16(const uint8_t* data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

using Bytes = std::vector<uint8_t>;
// Makes the reply to one request (its bytes as they came) from the case's number.
using ReplyFn = std::function<Bytes(const Bytes& request, int n)>;

// Reads what arrives within ms; empty when nothing did.
Bytes readSome(int fd, int ms)
{
    Bytes out;
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, out.empty() ? ms : 5) > 0) {
        uint8_t buf[512];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// A peer on its own thread: each request read from its line gets
// reply(request, n), n counting the requests. Given a listening socket, it
// serves the connection accepted last, so that the library's reconnections
// are served at once.
class Peer {
public:
    Peer(int fd, ReplyFn reply, bool listening = false)
        : m_fd(listening ? -1 : fd), m_listener(listening ? fd : -1), m_reply(std::move(reply))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
        if (m_listener != -1 && m_fd != -1)
            ::close(m_fd);
    }

private:
    void run()
    {
        int n = 0;
        while (!m_stop) {
            if (m_listener != -1) {
                pollfd pfd{m_listener, POLLIN, 0};
                if (::poll(&pfd, 1, m_fd == -1 ? 50 : 0) > 0) {
                    if (m_fd != -1)
                        ::close(m_fd);
                    m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                }
                if (m_fd == -1)
                    continue;
            }
            const Bytes request = readSome(m_fd, 20);
            if (request.empty())
                continue;
            const Bytes reply = m_reply(request, n++);
            if (reply.empty())
                continue;
            // A socket must not raise SIGPIPE; a pseudo-terminal is no socket.
            if (::send(m_fd, reply.data(), reply.size(), MSG_NOSIGNAL) == -1 && errno == ENOTSOCK)
                (void)!::write(m_fd, reply.data(), reply.size());
        }
    }
    int m_fd;
    int m_listener;
    ReplyFn m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A reply of function fn from unit with a byte count of count and count
// bytes after it (or fewer or more, by extra).
Bytes countedPdu(uint8_t unit, uint8_t fn, int count, int extra, std::mt19937& rng)
{
    Bytes pdu{unit, fn, uint8_t(count)};
    for (int i = 0; i < count + extra; ++i)
        pdu.push_back(uint8_t(rng()));
    return pdu;
}

Bytes asRtu(Bytes pdu)
{
    const uint16_t crc = crc16(pdu.data(), pdu.size());
    pdu.push_back(uint8_t(crc & 0xFF));
    pdu.push_back(uint8_t(crc >> 8));
    return pdu;
}

// The MBAP header with transaction id tid and length field length, before pdu.
Bytes asTcp(const Bytes& pdu, uint16_t tid, int length)
{
    Bytes out{uint8_t(tid >> 8),     uint8_t(tid & 0xFF), 0, 0, uint8_t((length >> 8) & 0xFF),
              uint8_t(length & 0xFF)};
    for (const uint8_t b : pdu)
        out.push_back(b);
    return out;
}

// Every call of the library once on port; each must give 0 or MB485_FAILED,
// and a failed read must leave its destination alone.
void callEverything(int32_t port, int32_t address)
{
    constexpr int32_t Untouched = 0x5A5A5A;
    int32_t in[8 + 4], hold[16 + 4], two[2 + 4];
    std::fill(std::begin(in), std::end(in), Untouched);
    std::fill(std::begin(hold), std::end(hold), Untouched);
    std::fill(std::begin(two), std::end(two), Untouched);
    const int32_t r1 = Get_3X_D8(port, address, 1, in);
    QVERIFY(r1 == 0 || r1 == MB485_FAILED);
    if (r1 != 0)
        QVERIFY(
            std::all_of(std::begin(in), std::end(in), [](int32_t v) { return v == Untouched; }));
    QVERIFY(std::all_of(in + 8, in + 12, [](int32_t v) { return v == Untouched; }));
    const int32_t r2 = Get_4X_D16(port, address, 1, hold);
    QVERIFY(r2 == 0 || r2 == MB485_FAILED);
    QVERIFY(std::all_of(hold + 16, hold + 20, [](int32_t v) { return v == Untouched; }));
    const int32_t r3 = Get_1X_D2(port, address, 1, two);
    QVERIFY(r3 == 0 || r3 == MB485_FAILED);
    QVERIFY(std::all_of(two + 2, two + 6, [](int32_t v) { return v == Untouched; }));
    const int32_t r4 = Get_1X_Bit1(port, address, 1);
    QVERIFY(r4 == 0 || r4 == 1 || r4 == MB485_FAILED);
    const int32_t r5 = Set_4X_D1(port, address, 5, 2500);
    QVERIFY(r5 == 0 || r5 == MB485_FAILED);
    QVERIFY(GetLastError_Modbus(port) >= MB485_ERR_NONE);
}

// A listening loopback socket.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    int fd() const { return m_fd; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

class tst_replyfuzz : public QObject {
    Q_OBJECT
private slots:
    void init() { m_data = std::make_unique<DataDir>(); }
    void cleanup()
    {
        ClosePort_Modbus(TcpPort);
        ClosePort_Modbus(RtuPort);
        m_data.reset();
    }
    void tcpByteCounts_data();
    void tcpByteCounts();
    void tcpRandomFrames();
    void rtuByteCounts_data();
    void rtuByteCounts();
    void rtuRandomFrames();

private:
    // Runs calls against a gateway whose replies reply makes, reconnecting
    // when the library drops the connection, until enough() holds or rounds
    // have passed. Each round asks another address, so that a meter held
    // silent after a timeout does not stop the others' calls.
    void againstGateway(const ReplyFn& reply, int rounds, const std::function<bool()>& enough);
    void againstLine(const ReplyFn& reply, int rounds, const std::function<bool()>& enough);
    std::unique_ptr<DataDir> m_data;
};

void tst_replyfuzz::againstGateway(const ReplyFn& reply, int rounds,
                                   const std::function<bool()>& enough)
{
    Listener listener;
    Peer peer(listener.fd(), reply, true);
    OpenTcp_Modbus(TcpPort, "127.0.0.1", listener.port());
    SetTimeout_Modbus(TcpPort, ResponseMs);
    for (int round = 0; round < rounds && !enough() && !QTest::currentTestFailed(); ++round)
        callEverything(TcpPort, 1 + round % 247);
    ClosePort_Modbus(TcpPort);
}

void tst_replyfuzz::againstLine(const ReplyFn& reply, int rounds,
                                const std::function<bool()>& enough)
{
    const int far = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(far != -1 && ::grantpt(far) == 0 && ::unlockpt(far) == 0);
    termios tio;
    ::tcgetattr(far, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(far, TCSANOW, &tio);
    const QByteArray name = ::ptsname(far);
    QCOMPARE(OpenDevice_Modbus(RtuPort, name.constData(), 1, 0), 0);
    SetTimeout_Modbus(RtuPort, ResponseMs);
    {
        Peer peer(far, reply);
        for (int round = 0; round < rounds && !enough() && !QTest::currentTestFailed(); ++round)
            callEverything(RtuPort, 1 + round % 247);
    }
    ClosePort_Modbus(RtuPort);
    ::close(far);
}

void tst_replyfuzz::tcpByteCounts_data()
{
    QTest::addColumn<int>("extra");       // bytes after the count beyond what it says
    QTest::addColumn<bool>("lengthFits"); // the MBAP length field fits the PDU
    QTest::newRow("as counted") << 0 << true;
    QTest::newRow("one short") << -1 << true;
    QTest::newRow("one more") << 1 << true;
    QTest::newRow("length field says 255") << 0 << false;
}

// Byte counts of the boundaries: none, the replies of our requests, and the
// longest that a frame of either transport can or cannot hold.
const std::vector<int>& boundaryCounts()
{
    static const std::vector<int> counts = {0,   1,   2,   3,   4,   15,  16,  17,
                                            31,  32,  33,  127, 128, 246, 247, 248,
                                            249, 250, 251, 252, 253, 254, 255};
    return counts;
}

// A reply to each call with byte count n = 0..255 (the frame's length up
// to the header's 7 bytes, the function, the count and 255 bytes), the
// transaction id echoed; with frames that stop short, which cost a byte
// timeout each, the boundary counts only.
void tst_replyfuzz::tcpByteCounts()
{
    QFETCH(int, extra);
    QFETCH(bool, lengthFits);
    std::mt19937 rng(1);
    std::atomic<int> count{0};
    const int cases = extra < 0 ? int(boundaryCounts().size()) : 256;
    const ReplyFn reply = [&, cases](const Bytes& req, int) {
        if (req.size() < 8)
            return Bytes{};
        const int i = count++ % cases;
        const int n = extra < 0 ? boundaryCounts()[size_t(i)] : i;
        const Bytes pdu = countedPdu(req[6], req[7], n, extra, rng);
        return asTcp(pdu, uint16_t((req[0] << 8) | req[1]), lengthFits ? int(pdu.size()) : 255);
    };
    againstGateway(reply, 400, [&] { return count >= cases; });
    QVERIFY2(count >= cases, qPrintable(QString::number(count)));
}

void tst_replyfuzz::tcpRandomFrames()
{
    std::mt19937 rng(2);
    const ReplyFn reply = [&](const Bytes& req, int n) {
        Bytes out;
        const int len = int(rng() % 300);
        // Half of them with the request's header and a length field that
        // may or may not tell the truth.
        if (n % 2 == 0 && req.size() >= 8) {
            out = {req[0], req[1], 0, 0, uint8_t(rng()), uint8_t(rng()), req[6], req[7]};
            if (n % 4 == 0) {
                out[4] = uint8_t((len + 2) >> 8);
                out[5] = uint8_t((len + 2) & 0xFF);
            }
        }
        for (int i = 0; i < len; ++i)
            out.push_back(uint8_t(rng()));
        return out;
    };
    againstGateway(reply, 200, [] { return false; });
}

void tst_replyfuzz::rtuByteCounts_data()
{
    QTest::addColumn<int>("extra");
    QTest::addColumn<bool>("goodCrc");
    QTest::newRow("as counted") << 0 << true;
    QTest::newRow("as counted, bad checksum") << 0 << false;
    QTest::newRow("one short") << -1 << true;
    QTest::newRow("one more") << 1 << true;
}

// A reply of byte count n = 0..255 to each call: up to 5 + 255 bytes.
void tst_replyfuzz::rtuByteCounts()
{
    QFETCH(int, extra);
    QFETCH(bool, goodCrc);
    std::mt19937 rng(3);
    std::atomic<int> count{0};
    const ReplyFn reply = [&](const Bytes& req, int) {
        if (req.size() < 2)
            return Bytes{};
        const int n = count++ % 256;
        Bytes frame = asRtu(countedPdu(req[0], req[1], n, extra, rng));
        if (!goodCrc)
            frame.back() ^= 0xFF;
        return frame;
    };
    againstLine(reply, 400, [&] { return count >= 256; });
    QVERIFY2(count >= 256, qPrintable(QString::number(count)));
}

void tst_replyfuzz::rtuRandomFrames()
{
    std::mt19937 rng(4);
    const ReplyFn reply = [&](const Bytes& req, int n) {
        Bytes out;
        if (n % 2 == 0 && req.size() >= 2)
            out = {req[0], req[1]}; // the right address and function, then anything
        const int len = int(rng() % 300);
        for (int i = 0; i < len; ++i)
            out.push_back(uint8_t(rng()));
        return n % 3 == 0 ? asRtu(out) : out;
    };
    againstLine(reply, 120, [] { return false; });
}

QTEST_GUILESS_MAIN(tst_replyfuzz)
#include "tst_replyfuzz.moc"
