// This file implements the link library over libmodbus: one serial context
// per port, opened exclusively, timeouts chosen from the baud rate, the input
// flushed before each request, replies checked against their request, and a
// vanished device reopened on a later call. A gateway's port connects with
// libmodbus's TCP backend and frames its exchanges itself, by the MBAP
// header's length, so that each reply is matched to its request by the
// transaction id, which libmodbus's raw calls do not give back.
//
// RTU has no transaction id. A reply that comes after its request timed out
// can still arrive inside the wait of a later request, so the port remembers
// the requests that timed out; until one of its requests is answered again,
// an exchange skips complete frames that cannot answer it, and one that may
// have caught a late reply to an earlier request of the same form waits for
// the meter's turnaround after it and takes the reply that follows, when one
// does. A meter answers its requests in order, so the last of them is its own.
#include "modbus485.h"

#include <modbus/modbus.h>

#include "DataDir.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int MaxPort = 255;              // serial ports by number
constexpr int MaxBoundPort = 511;         // ports bound to a device path or a gateway
constexpr int RequestBytes = 8;           // every request we send is 8 bytes long
constexpr int LongestReplyBytes = 5 + 32; // 16 holding registers
constexpr double FrameGapChars = 3.5;     // the silence that ends a frame
constexpr int TurnaroundMs = 800;         // time a meter may take to start its answer
constexpr int AdapterLatencyMs = 16;      // USB adapters pass bytes on in chunks, every ~16 ms
constexpr int InterByteMs = 20;           // allowed gap inside an answer, such a chunk included
constexpr int SilentHoldOffMs = 900;      // after a request went unanswered, reads fail at once
constexpr size_t MaxUnanswered = 4;       // timed-out requests remembered for their late replies
constexpr int MaxSkippedFrames = 4;       // frames an exchange may pass over before it gives up
// After the wait of an unanswered request ended, reads of that meter fail at
// once for at least this long, so that the rest of one poll does not wait
// again; and until SilentHoldOffMs after the request went out, so that a
// meter asked once a second is asked every second.
constexpr int HoldOffAfterWaitMs = 20;
// Every buffer a frame is received into holds the longest frame of either
// transport: 260 bytes of Modbus TCP (256 of RTU).
constexpr int MaxFrameBytes = MODBUS_MAX_ADU_LENGTH;
static_assert(MaxFrameBytes >= MODBUS_TCP_MAX_ADU_LENGTH &&
              MaxFrameBytes >= MODBUS_RTU_MAX_ADU_LENGTH);
constexpr int MbapBytes = 7; // transaction id, protocol id, length, unit id
// The MBAP length field counts the unit id and the PDU: 1 + 253 at most.
constexpr int MaxMbapLength = MODBUS_TCP_MAX_ADU_LENGTH - MbapBytes + 1;
// Replies to earlier requests of a gateway: their transaction ids lie this
// far behind the one in flight at most.
constexpr uint16_t LateTransactions = 64;
constexpr uint8_t GatewayPathException = 0x0A;   // a gateway's: no path to the unit
constexpr uint8_t GatewayTargetException = 0x0B; // a gateway's: the unit did not respond

using Clock = std::chrono::steady_clock;

// One request as it goes out, without its checksum: slave, function, and two
// 16-bit fields (first address, then a count or the value written).
struct Request {
    std::array<uint8_t, 6> bytes{};

    uint8_t slave() const { return bytes[0]; }
    uint8_t function() const { return bytes[1]; }
    int count() const { return (bytes[4] << 8) | bytes[5]; }
    bool isWrite() const { return function() == 0x06; }
    // The byte count of a read's reply.
    int dataBytes() const { return function() <= 0x02 ? (count() + 7) / 8 : 2 * count(); }
    // Whether the replies to both requests look alike: a read's reply says
    // neither its first address nor anything else that tells them apart; a
    // write's reply echoes the request.
    bool answeredAlike(const Request& o) const
    {
        if (slave() != o.slave() || function() != o.function())
            return false;
        return isWrite() ? bytes == o.bytes : dataBytes() == o.dataBytes();
    }
};

struct Port {
    modbus_t* ctx = nullptr;
    // What the operator opened: the port's link when it had one then, else
    // the fallback device. Every later reopening uses this and nothing else.
    std::string source;
    bool viaLink = false;
    // The device file the context was opened on, by identity: its link
    // naming another file is noticed with one stat, whatever the path.
    dev_t deviceFs = 0;
    ino_t deviceInode = 0;
    bool wanted = false; // opened by the caller and not closed since
    int baud = 9600;
    char parity = 'N';
    int responseMs = 0;    // how long a request waits for its reply to start
    int responseSetMs = 0; // the response timeout the caller chose; 0: from the baud
    // Per address, since a line carries many meters: that meter did not
    // answer, and reads of it fail fast until then. Made with the first
    // silent meter: the table of every port would be a megabyte of memory.
    std::unique_ptr<std::array<Clock::time_point, 248>> silentUntil;
    Clock::time_point checkedAt{}; // when the device's link was last looked at
    bool lastFailed = false;
    int32_t lastError = MB485_ERR_NONE; // what the port's last call met
    int32_t lastException = 0;          // with MB485_ERR_EXCEPTION: the reply's code
    // Requests that timed out since the meter last answered one; their
    // replies may still come.
    std::vector<Request> unanswered;
    // A bound port: the device path it was opened on, or "tcp:" and the
    // gateway's host and port; empty for a port by number.
    std::string boundTo;
    std::string tcpHost; // a gateway's host; empty for a serial device
    int tcpPort = 0;
    // RTU frames over the TCP connection (a transparent serial server), not
    // Modbus TCP: framed and checked as on a serial line.
    bool rtuOverTcp = false;
    uint16_t transaction = 0;   // the MBAP transaction id of the gateway's last request
    bool streamLost = false;    // a gateway's reply could not be framed: connect anew
    Clock::time_point sentAt{}; // when the last request went out
};

std::array<Port, MaxBoundPort + 1> ports;

// The trace function and its context, swapped as one. Holders are never
// freed: a link thread may still be reading the one that was replaced.
struct Tracer {
    MB485_TraceFn fn;
    void* context;
};
std::atomic<const Tracer*> tracer{nullptr};

int32_t portNumber(const Port& p)
{
    return int32_t(&p - ports.data());
}

void trace(const Port& p, int32_t kind, const uint8_t* bytes, int length)
{
    const Tracer* t = tracer.load(std::memory_order_acquire);
    if (t && t->fn)
        t->fn(t->context, portNumber(p),
              kind == MB485_TRACE_REQUEST || kind == MB485_TRACE_UNSENT ? MB485_TRACE_OUT
                                                                        : MB485_TRACE_IN,
              kind, bytes, int32_t(length));
}

// Whether the port speaks Modbus TCP, with the MBAP header.
bool speaksMbap(const Port& p)
{
    return !p.tcpHost.empty() && !p.rtuOverTcp;
}

// Whether the port's "host" is the path of a local (AF_UNIX) socket.
bool isLocalSocket(const Port& p)
{
    return !p.tcpHost.empty() && p.tcpHost[0] == '/';
}

bool tracing()
{
    return tracer.load(std::memory_order_relaxed) != nullptr;
}

bool validPort(int32_t port)
{
    return port >= 1 && port <= MaxBoundPort;
}

bool validAddress(int32_t address)
{
    return address >= 1 && address <= 247; // 0 is a broadcast, which no meter answers
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The folder of the fallback device names: /dev, or TR8420P_DEVICE_DIR.
std::string deviceDir()
{
    const char* d = std::getenv("TR8420P_DEVICE_DIR");
    return d && *d ? std::string(d) : std::string("/dev");
}

// What port n is opened on: the ports/comN link when there is one, even if
// it names nothing now (an unplugged adapter's name); else ttyUSB(n-1) when
// it exists, else ttyACM(n-1) when it exists, else ttyS(n-1). Asked only when the operator opens
// the port.
std::string sourceOf(int32_t port, bool& viaLink)
{
    const std::string link = mb485::portLink(port);
    struct stat st;
    viaLink = ::lstat(link.c_str(), &st) == 0;
    if (viaLink)
        return link;
    const std::string usb = deviceDir() + "/ttyUSB" + std::to_string(port - 1);
    if (exists(usb))
        return usb;
    // CDC adapters (CH9102, CH343 and others) appear as ttyACM.
    const std::string acm = deviceDir() + "/ttyACM" + std::to_string(port - 1);
    if (exists(acm))
        return acm;
    return deviceDir() + "/ttyS" + std::to_string(port - 1);
}

// Milliseconds that n characters take on the wire: start, 8 data, parity, stop.
double wireMs(double chars, int baud, char parity)
{
    const int bits = 1 + 8 + (parity == 'N' ? 0 : 1) + 1;
    return chars * bits * 1000.0 / baud;
}

void closeContext(Port& p)
{
    if (p.ctx) {
        // The exclusive mode belongs to the terminal, not to our descriptor:
        // end it, or the device stays closed to its next opener.
        ::ioctl(modbus_get_socket(p.ctx), TIOCNXCL);
        modbus_close(p.ctx);
        modbus_free(p.ctx);
        p.ctx = nullptr;
    }
}

// libmodbus waits this long for the first byte of a reply after handing the
// request to the device (or, through a gateway, to the gateway): the
// request's wire time, the silence that ends it, the meter's turnaround, and
// the reply's own wire time (an adapter may pass a short reply on only once
// it is complete), with an adapter's latency on the way out and back; unless
// the caller chose a response timeout. byteUs: the longest pause inside a
// reply.
void setTimeouts(Port& p, modbus_t* ctx, long byteUs)
{
    p.responseMs =
        int(std::ceil(wireMs(RequestBytes + FrameGapChars + LongestReplyBytes, p.baud, p.parity))) +
        TurnaroundMs + 2 * AdapterLatencyMs;
    if (p.responseSetMs > 0)
        p.responseMs = p.responseSetMs;
    const long response = p.responseMs * 1000L;
    modbus_set_response_timeout(ctx, uint32_t(response / 1000000), uint32_t(response % 1000000));
    modbus_set_byte_timeout(ctx, uint32_t(byteUs / 1000000), uint32_t(byteUs % 1000000));
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
}

// Whether errno after a failed call says that the device went away.
bool deviceGone(int e)
{
    return e == EIO || e == ENXIO || e == ENODEV || e == EBADF || e == EPIPE || e == ECONNRESET ||
           e == ENOTCONN || e == ECONNREFUSED;
}

bool connectTcp(Port& p);

// What a failed open of a serial device met, from the system's errno.
int32_t openErrorOf(int e)
{
    switch (e) {
    case EACCES:
    case EPERM: return MB485_ERR_DENIED;
    case EBUSY: return MB485_ERR_BUSY;
    case ENOTTY:
    case EINVAL: return MB485_ERR_NOTSERIAL; // a character device that takes no terminal settings
    default: return MB485_ERR_NODEVICE;
    }
}

// Opens the port on what it was opened on. A port opened through its link
// fails while the link is gone (the simulator ended, the data folder was
// moved): it never falls back to a device of the machine's own. Only a
// character device is opened; anything else is no serial port. A gateway's
// port connects to the gateway.
bool connectPort(int32_t port)
{
    Port& p = ports[size_t(port)];
    closeContext(p);
    if (!p.tcpHost.empty())
        return connectTcp(p);
    p.lastError = MB485_ERR_NODEVICE;
    struct stat st;
    if (p.viaLink && ::lstat(p.source.c_str(), &st) != 0)
        return false;
    if (::stat(p.source.c_str(), &st) != 0) {
        if (errno == EACCES)
            p.lastError = MB485_ERR_DENIED; // a folder on the way that we may not enter
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        p.lastError = MB485_ERR_NOTSERIAL;
        return false;
    }
    const std::string& device = p.source;
    modbus_t* ctx = modbus_new_rtu(device.c_str(), p.baud, p.parity, 8, 1);
    if (!ctx)
        return false;
    const long byte = InterByteMs * 1000L + long(std::ceil(wireMs(4, p.baud, p.parity) * 1000));
    setTimeouts(p, ctx, byte);
    if (modbus_connect(ctx) == -1) {
        p.lastError = openErrorOf(errno);
        modbus_free(ctx);
        return false;
    }
    // The port is ours alone: another program that holds the adapter keeps
    // it (flock, which holds for root as well), and while we have it further
    // opens are refused (TIOCEXCL, which root passes). The flock comes first,
    // so that a refused open leaves the holder's exclusive mode alone.
    const int fd = modbus_get_socket(ctx);
    if (::flock(fd, LOCK_EX | LOCK_NB) == -1) {
        modbus_close(ctx);
        modbus_free(ctx);
        p.lastError = MB485_ERR_BUSY;
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    p.ctx = ctx;
    if (::fstat(fd, &st) == 0) {
        p.deviceFs = st.st_dev;
        p.deviceInode = st.st_ino;
    }
    p.lastError = MB485_ERR_NONE;
    return true;
}

// A local server's connection: an AF_UNIX stream socket at the path, which
// speaks Modbus TCP as a gateway does. Nothing at the path means the server
// is gone; a socket that nobody listens on refuses. The context is a TCP
// one that never connects itself: the exchange is ours, and the context
// closes the socket with the port.
modbus_t* connectLocal(Port& p)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.tcpHost.size() >= sizeof addr.sun_path) {
        p.lastError = MB485_ERR_NODEVICE;
        return nullptr;
    }
    std::memcpy(addr.sun_path, p.tcpHost.c_str(), p.tcpHost.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    int rc;
    while ((rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) == -1 &&
           errno == EINTR) {
    }
    modbus_t* ctx = rc == 0 ? modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT) : nullptr;
    if (!ctx) {
        const int e = errno;
        ::close(fd);
        p.lastError = e == ENOENT || e == ENOTDIR ? MB485_ERR_NODEVICE
                      : e == EACCES || e == EPERM ? MB485_ERR_DENIED
                                                  : MB485_ERR_CONNREFUSED;
        return nullptr;
    }
    modbus_set_socket(ctx, fd);
    return ctx;
}

// A gateway's TCP connection, by name or by address, IPv4 or IPv6.
modbus_t* connectGateway(Port& p)
{
    const std::string service = std::to_string(p.tcpPort);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(p.tcpHost.c_str(), service.c_str(), &hints, &found) != 0)
        return nullptr; // a name that does not resolve
    ::freeaddrinfo(found);
    modbus_t* ctx = modbus_new_tcp_pi(p.tcpHost.c_str(), service.c_str());
    if (!ctx)
        return nullptr;
    setTimeouts(p, ctx, InterByteMs * 1000L * 10);
    if (modbus_connect(ctx) == -1) {
        // Refused: the host is there and nothing listens on the port; any
        // other failure (no route, no answer within the timeout) leaves the
        // gateway unreachable.
        if (errno == ECONNREFUSED)
            p.lastError = MB485_ERR_CONNREFUSED;
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// A gateway's connection, or a local server's. The unit id is the meter's
// address; the timeouts are those of the serial line behind the gateway,
// which the gateway waits for before it answers.
bool connectTcp(Port& p)
{
    p.lastError = MB485_ERR_UNREACHABLE;
    p.streamLost = false;
    modbus_t* ctx = isLocalSocket(p) ? connectLocal(p) : connectGateway(p);
    if (!ctx)
        return false;
    if (p.rtuOverTcp) {
        // The connection carries RTU frames: an RTU context on its socket,
        // which reads a frame to the end its function and byte count give
        // and checks its checksum, as on a serial line. Freeing the TCP
        // context leaves its socket open.
        const int fd = modbus_get_socket(ctx);
        modbus_free(ctx);
        ctx = modbus_new_rtu("/dev/null", p.baud, p.parity, 8, 1);
        if (!ctx) {
            ::close(fd);
            return false;
        }
        modbus_set_socket(ctx, fd);
    }
    setTimeouts(p, ctx, InterByteMs * 1000L * 10);
    p.ctx = ctx;
    p.lastError = MB485_ERR_NONE;
    return true;
}

// A Modbus TCP frame (the 7-byte header, unit id last, then the PDU) laid
// out as the RTU frame it carries (unit id, PDU, a checksum's two bytes), so
// that one check fits replies of both. Gives the RTU frame's length.
int asRtuFrame(uint8_t* frame, int length)
{
    constexpr int UnitIdAt = 6;
    if (length <= UnitIdAt)
        return 0;
    std::memmove(frame, frame + UnitIdAt, size_t(length - UnitIdAt));
    return length - UnitIdAt + 2;
}

void trace(const Port& p, int32_t kind, const uint8_t* bytes, int length);

// The request as RTU puts it on the wire, checksum included.
std::array<uint8_t, RequestBytes> rtuRequest(const Request& req);

bool heldSilent(const Port& p, int32_t address)
{
    return p.silentUntil && Clock::now() < (*p.silentUntil)[size_t(address)];
}

modbus_t* reachContext(int32_t port, int32_t address, bool read);

// The context for a call: reopens a port whose device went away. Reads fail
// at once while the meter is held to be silent; a write, which the operator
// asked for, is always tried. A request that cannot go out because the
// device or the gateway cannot be had is traced as such.
modbus_t* contextFor(int32_t port, int32_t address, const Request& req, bool read = true)
{
    modbus_t* ctx = reachContext(port, address, read);
    if (!ctx && validPort(port)) {
        const Port& p = ports[size_t(port)];
        const int32_t e = p.lastError;
        if (e != MB485_ERR_REFUSED && e != MB485_ERR_TIMEOUT) {
            const auto out = rtuRequest(req);
            trace(p, MB485_TRACE_UNSENT, out.data(), speaksMbap(p) ? 6 : RequestBytes);
        }
    }
    return ctx;
}

modbus_t* reachContext(int32_t port, int32_t address, bool read)
{
    if (!validPort(port))
        return nullptr;
    Port& p = ports[size_t(port)];
    if (!validAddress(address) || !p.wanted) {
        p.lastError = MB485_ERR_REFUSED;
        return nullptr;
    }
    if (read && heldSilent(p, address)) {
        p.lastError = MB485_ERR_TIMEOUT;
        return nullptr;
    }
    // A port whose link now names another device (an adapter plugged in
    // elsewhere, a restarted simulator) is reopened on the new one; one whose
    // link names nothing or is gone fails. Looked at after a failure and
    // otherwise once a second.
    const auto now = Clock::now();
    if (p.ctx && p.tcpHost.empty() &&
        (p.lastFailed || now - p.checkedAt > std::chrono::seconds(1))) {
        p.checkedAt = now;
        struct stat st;
        if (::stat(p.source.c_str(), &st) != 0 || st.st_dev != p.deviceFs ||
            st.st_ino != p.deviceInode)
            closeContext(p);
    }
    // A gateway's stream that lost its framing cannot tell its replies
    // apart any more: a new connection starts afresh.
    if (p.ctx && p.streamLost)
        closeContext(p);
    if (!p.ctx && !connectPort(port))
        return nullptr; // connectPort says why
    if (modbus_set_slave(p.ctx, address) == -1) {
        p.lastError = MB485_ERR_REFUSED;
        return nullptr;
    }
    return p.ctx;
}

enum class Fit { None, Answer, Exception };

// Whether a frame that libmodbus received whole (its checksum checked; 0
// bytes for a frame from another slave) answers the request.
Fit fitOf(const Request& req, const uint8_t* frame, int length)
{
    if (length < 5 || frame[0] != req.slave())
        return Fit::None;
    if (frame[1] == (req.function() | 0x80))
        return length == 5 ? Fit::Exception : Fit::None;
    if (frame[1] != req.function())
        return Fit::None;
    if (req.isWrite())
        return length == 8 && std::memcmp(frame + 2, req.bytes.data() + 2, 4) == 0 ? Fit::Answer
                                                                                   : Fit::None;
    return frame[2] == req.dataBytes() && length == 5 + req.dataBytes() ? Fit::Answer : Fit::None;
}

// Whether a frame fits a request of the port that gave up waiting.
bool answersUnanswered(const Port& p, const uint8_t* frame, int length)
{
    return std::any_of(p.unanswered.begin(), p.unanswered.end(),
                       [&](const Request& r) { return fitOf(r, frame, length) != Fit::None; });
}

// Whether something arrives on the device within ms milliseconds.
bool arrives(modbus_t* ctx, int ms)
{
    pollfd pfd{modbus_get_socket(ctx), POLLIN, 0};
    int rc;
    while ((rc = ::poll(&pfd, 1, ms)) == -1 && errno == EINTR) {
    }
    return rc > 0;
}

// The Modbus RTU checksum of n bytes.
uint16_t crc16(const uint8_t* data, int n)
{
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Whether a frame that libmodbus read whole for another slave, without
// checking it, has a right checksum: only then is it a reply at all (to
// another address), rather than noise. Its length follows from its function
// code as libmodbus reads it.
// The length of an RTU frame as libmodbus reads it: from its function code
// and, for a read's reply, its byte count.
int rtuFrameLength(const uint8_t* frame)
{
    const int function = frame[1] & 0x7F;
    if (frame[1] & 0x80)
        return 5;
    int meta = 1;
    if (function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10)
        meta = 4;
    else if (function == 0x16)
        meta = 6;
    const bool counted = function <= 0x04 || function == 0x11 || function == 0x17;
    return std::min(2 + meta + (counted ? frame[2] : 0) + 2, int(MODBUS_RTU_MAX_ADU_LENGTH));
}

bool foreignFrameIsWhole(const uint8_t* frame)
{
    const int function = frame[1];
    int meta = 1;
    if (function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10)
        meta = 4;
    else if (function == 0x16)
        meta = 6;
    const bool counted = function <= 0x04 || function == 0x11 || function == 0x17;
    const int length = 2 + meta + (counted ? frame[2] : 0) + 2;
    if (length > MODBUS_RTU_MAX_ADU_LENGTH)
        return false;
    const uint16_t crc = crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// What a device that went away means: a serial device gone, or a dropped
// connection to a transparent serial server.
int32_t goneError(const Port& p)
{
    return p.tcpHost.empty() ? MB485_ERR_NODEVICE : MB485_ERR_CONNLOST;
}

// Reads away whatever waits on a socket, without waiting.
void drainSocket(int fd)
{
    uint8_t buf[MaxFrameBytes];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// One frame of the reply: its length (0 for a whole frame from another
// slave, which libmodbus does not check further), or -1 with error saying
// what came instead. Whether anything arrives is asked first, so that a
// reply that starts and breaks off is told from no reply at all.
int receiveFrame(Port& p, uint8_t* frame, int32_t& error)
{
    if (!arrives(p.ctx, p.responseMs)) {
        error = MB485_ERR_TIMEOUT;
        trace(p, MB485_TRACE_NOREPLY, frame, 0);
        return -1;
    }
    const int rc = modbus_receive_confirmation(p.ctx, frame);
    if (rc > 0)
        return rc;
    if (rc == 0 && foreignFrameIsWhole(frame)) {
        // Another meter's frame: a late reply of one that gave up, or none.
        const int length = rtuFrameLength(frame);
        trace(p, answersUnanswered(p, frame, length) ? MB485_TRACE_LATE : MB485_TRACE_UNMATCHED,
              frame, length);
        return rc;
    }
    if (rc == 0) {
        error = MB485_ERR_BADFRAME;
        trace(p, MB485_TRACE_BADCRC, frame, rtuFrameLength(frame));
        return -1;
    }
    const int e = errno;
    if (e == ETIMEDOUT) {
        error = MB485_ERR_BROKENFRAME; // it began, and stopped before its end
        trace(p, MB485_TRACE_BROKEN, frame, 0);
    } else if (deviceGone(e)) {
        error = goneError(p);
    } else {
        error = MB485_ERR_BADFRAME; // a bad checksum, or longer than any frame
        trace(p, MB485_TRACE_BADCRC, frame, e == EMBBADCRC ? rtuFrameLength(frame) : 0);
    }
    errno = e;
    return -1;
}

// Traces what waits in the input before a request, which the flush throws
// away: a late reply when it fits a request that gave up, else a frame that
// fits none. Read without waiting.
void traceWaiting(Port& p)
{
    const int fd = modbus_get_socket(p.ctx);
    uint8_t bytes[MaxFrameBytes];
    int n = 0;
    pollfd pfd{fd, POLLIN, 0};
    while (n < int(sizeof bytes) && ::poll(&pfd, 1, 0) > 0) {
        const ssize_t got = ::read(fd, bytes + n, sizeof bytes - size_t(n));
        if (got <= 0)
            break;
        n += int(got);
    }
    if (n == 0)
        return;
    const bool late = n >= 5 && answersUnanswered(p, bytes, std::min(n, rtuFrameLength(bytes)));
    trace(p, late ? MB485_TRACE_LATE : MB485_TRACE_UNMATCHED, bytes, n);
}

std::array<uint8_t, RequestBytes> rtuRequest(const Request& req)
{
    std::array<uint8_t, RequestBytes> out{};
    std::memcpy(out.data(), req.bytes.data(), req.bytes.size());
    const uint16_t crc = crc16(out.data(), 6);
    out[6] = uint8_t(crc & 0xFF);
    out[7] = uint8_t(crc >> 8);
    return out;
}

// Reads n bytes from a gateway's socket: the first within firstMs, each
// further one within byteMs of the one before. Gives n; 0 when nothing came
// within firstMs; -1 with errno ETIMEDOUT when the bytes stopped before n,
// or ECONNRESET when the gateway closed the connection.
int readBytes(int fd, uint8_t* into, int n, int firstMs, int byteMs)
{
    int got = 0;
    while (got < n) {
        pollfd pfd{fd, POLLIN, 0};
        int rc;
        while ((rc = ::poll(&pfd, 1, got == 0 ? firstMs : byteMs)) == -1 && errno == EINTR) {
        }
        if (rc == 0) {
            if (got == 0)
                return 0;
            errno = ETIMEDOUT;
            return -1;
        }
        if (rc < 0)
            return -1;
        const ssize_t r = ::recv(fd, into + got, size_t(n - got), 0);
        if (r == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        got += int(r);
    }
    return got;
}

int msUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

// One frame from a gateway, framed by the MBAP header's length: the whole
// frame's length (header included) in frame, or -1 with error saying what
// came instead. A frame whose length field no frame can have, or that stops
// before its end, leaves the stream without framing: the connection is
// made anew before the next request.
int receiveTcpFrame(Port& p, uint8_t* frame, Clock::time_point deadline, int32_t& error)
{
    const int fd = modbus_get_socket(p.ctx);
    constexpr int ByteMs = InterByteMs * 10;
    int rc = readBytes(fd, frame, MbapBytes, msUntil(deadline), ByteMs);
    if (rc == 0) {
        error = MB485_ERR_TIMEOUT;
        trace(p, MB485_TRACE_NOREPLY, frame, 0);
        return -1;
    }
    const int length = rc > 0 ? (frame[4] << 8) | frame[5] : 0;
    if (rc > 0 && (length < 2 || length > MaxMbapLength)) {
        error = MB485_ERR_BADFRAME;
        p.streamLost = true;
        trace(p, MB485_TRACE_UNMATCHED, frame + MbapBytes - 1, 1);
        return -1;
    }
    if (rc > 0)
        rc = readBytes(fd, frame + MbapBytes, length - 1, ByteMs, ByteMs);
    if (rc == 0 || (rc == -1 && errno == ETIMEDOUT)) {
        error = MB485_ERR_BROKENFRAME; // it began, and stopped before its end
        p.streamLost = true;
        trace(p, MB485_TRACE_BROKEN, frame, 0);
        return -1;
    }
    if (rc == -1) {
        error = MB485_ERR_CONNLOST;
        return -1;
    }
    return MbapBytes - 1 + length;
}

// Whether transaction id t is one of a gateway's requests before the one in
// flight, now.
bool earlierTransaction(uint16_t t, uint16_t now)
{
    const uint16_t behind = uint16_t(now - t);
    return behind >= 1 && behind <= LateTransactions;
}

// One exchange with a gateway. The request carries the next transaction id;
// a reply is the answer only when its transaction id and protocol id (0,
// Modbus) are those of the request: a reply to an earlier request (late),
// to none of ours, or of another protocol is passed over while the wait
// lasts. Transaction ids tell every reply apart, so nothing of the serial
// line's late-reply rules applies here.
int exchangeTcp(Port& p, const Request& req, uint8_t* reply, int32_t& error)
{
    const int fd = modbus_get_socket(p.ctx);
    const uint16_t tid = ++p.transaction;
    uint8_t out[MbapBytes + 5];
    out[0] = uint8_t(tid >> 8);
    out[1] = uint8_t(tid & 0xFF);
    out[2] = 0; // protocol id: Modbus
    out[3] = 0;
    out[4] = 0;
    out[5] = uint8_t(req.bytes.size()); // unit id and PDU
    std::memcpy(out + MbapBytes - 1, req.bytes.data(), req.bytes.size());
    for (size_t sent = 0; sent < sizeof out;) {
        const ssize_t n = ::send(fd, out + sent, sizeof out - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = MB485_ERR_CONNLOST;
            trace(p, MB485_TRACE_UNSENT, req.bytes.data(), int(req.bytes.size()));
            return -1;
        }
        sent += size_t(n);
    }
    p.sentAt = Clock::now();
    if (tracing())
        trace(p, MB485_TRACE_REQUEST, req.bytes.data(), int(req.bytes.size()));

    const Clock::time_point deadline = p.sentAt + std::chrono::milliseconds(p.responseMs);
    uint8_t frame[MaxFrameBytes];
    for (int skipped = 0;; ++skipped) {
        const int rc = receiveTcpFrame(p, frame, deadline, error);
        if (rc == -1)
            return -1;
        const uint16_t gotTid = uint16_t((frame[0] << 8) | frame[1]);
        const bool modbus = frame[2] == 0 && frame[3] == 0;
        const int length = asRtuFrame(frame, rc); // unit id, PDU and room for a checksum
        if (gotTid != tid || !modbus) {
            trace(p,
                  modbus && earlierTransaction(gotTid, tid) ? MB485_TRACE_LATE
                                                            : MB485_TRACE_UNMATCHED,
                  frame, length - 2);
            if (skipped < 4 * MaxSkippedFrames)
                continue;
            error = MB485_ERR_WRONGREPLY;
            return -1;
        }
        const Fit fit = fitOf(req, frame, length);
        if (fit == Fit::None) {
            trace(p, MB485_TRACE_UNMATCHED, frame, length - 2);
            error = MB485_ERR_WRONGREPLY;
            return -1;
        }
        trace(p, fit == Fit::Exception ? MB485_TRACE_EXCEPTION : MB485_TRACE_REPLY, frame,
              length - 2);
        if (fit == Fit::Exception) {
            // A gateway that says its path is gone (0x0A) or its meter did
            // not respond (0x0B) speaks for a meter that is silent, not one
            // that answered.
            const uint8_t code = frame[2];
            p.lastException = code;
            error = code == GatewayPathException || code == GatewayTargetException
                        ? MB485_ERR_TIMEOUT
                        : MB485_ERR_EXCEPTION;
            return -1;
        }
        std::memcpy(reply, frame, size_t(length));
        error = MB485_ERR_NONE;
        return length;
    }
}

// One exchange on the wire. Returns the reply's length in reply, or -1 with
// error set to the MB485_ERR_* code of what came instead of an answer.
int exchange(Port& p, const Request& req, uint8_t* reply, int32_t& error)
{
    if (speaksMbap(p))
        return exchangeTcp(p, req, reply, error);
    modbus_t* ctx = p.ctx;
    // Whatever waits in the input is older than this request: a late or
    // broken reply, noise. It cannot answer what is asked now.
    if (tracing())
        traceWaiting(p);
    if (p.rtuOverTcp)
        drainSocket(modbus_get_socket(ctx)); // a socket takes no tcflush
    else
        modbus_flush(ctx);
    if (modbus_send_raw_request(ctx, req.bytes.data(), int(req.bytes.size())) == -1) {
        error = deviceGone(errno) ? goneError(p) : MB485_ERR_BADFRAME;
        if (error != MB485_ERR_BADFRAME)
            trace(p, MB485_TRACE_UNSENT, rtuRequest(req).data(), RequestBytes);
        return -1;
    }
    p.sentAt = Clock::now();
    if (tracing())
        trace(p, MB485_TRACE_REQUEST, rtuRequest(req).data(), RequestBytes);

    // How many late replies could pass for this request's own.
    const auto alike = std::count_if(p.unanswered.begin(), p.unanswered.end(),
                                     [&](const Request& r) { return r.answeredAlike(req); });
    uint8_t frame[MaxFrameBytes];
    int skipped = 0;
    int taken = 0; // replies that fit so far; the last one is in reply
    int length = -1;
    Fit fit = Fit::None;
    for (;;) {
        const int rc = receiveFrame(p, frame, error);
        if (rc == -1)
            return -1; // nothing, a broken frame, or the device went away
        const Fit f = fitOf(req, frame, rc);
        if (f == Fit::None) {
            // A complete frame that answers something else. Passed over only
            // when it is the late reply of a request of the meter it comes
            // from that gave up: the unanswered requests of one meter never
            // make another meter's wrong answer wait.
            const int whole = rc > 0 ? rc : rtuFrameLength(frame);
            const bool late = answersUnanswered(p, frame, whole);
            if (rc > 0)
                trace(p, late ? MB485_TRACE_LATE : MB485_TRACE_UNMATCHED, frame, rc);
            if (late && ++skipped <= MaxSkippedFrames)
                continue;
            error = MB485_ERR_WRONGREPLY;
            return -1;
        }
        // A reply taken before this one was a late reply of the same form.
        if (length > 0)
            trace(p, MB485_TRACE_LATE, reply, length);
        std::memcpy(reply, frame, size_t(rc));
        length = rc;
        fit = f;
        // Once there were as many as late replies can be, the last is ours.
        // Until then the meter, having sent a late reply, answers this
        // request within its turnaround, and its reply is preferred.
        if (++taken > alike || !arrives(ctx, p.responseMs))
            break;
    }
    trace(p, fit == Fit::Exception ? MB485_TRACE_EXCEPTION : MB485_TRACE_REPLY, reply, length);
    if (fit == Fit::Exception) {
        error = MB485_ERR_EXCEPTION;
        p.lastException = length > 2 ? reply[2] : 0;
        return -1;
    }
    error = MB485_ERR_NONE;
    return length;
}

// Turns an exchange's outcome into our result and the port's state.
int32_t finish(int32_t port, const Request& req, int rc, int32_t error)
{
    Port& p = ports[size_t(port)];
    if (rc >= 0 || error == MB485_ERR_EXCEPTION) {
        // The meter answered this request (an exception is an answer too):
        // it has sent whatever it still owed, and it is not silent.
        std::erase_if(p.unanswered, [&](const Request& r) { return r.slave() == req.slave(); });
        if (p.silentUntil)
            (*p.silentUntil)[req.slave()] = {};
        p.lastFailed = rc < 0;
        p.lastError = error;
        return rc >= 0 ? 0 : MB485_FAILED;
    }
    p.lastFailed = true;
    p.lastError = error;
    if (error == MB485_ERR_TIMEOUT) {
        if (!p.silentUntil)
            p.silentUntil = std::make_unique<std::array<Clock::time_point, 248>>();
        (*p.silentUntil)[req.slave()] =
            std::max(p.sentAt + std::chrono::milliseconds(SilentHoldOffMs),
                     Clock::now() + std::chrono::milliseconds(HoldOffAfterWaitMs));
        // A gateway's late replies are told by their transaction ids.
        if (!speaksMbap(p)) {
            if (p.unanswered.size() == MaxUnanswered)
                p.unanswered.erase(p.unanswered.begin());
            p.unanswered.push_back(req);
        }
    } else if (error == MB485_ERR_NODEVICE || error == MB485_ERR_CONNLOST) {
        // The adapter was unplugged, the far end vanished or the gateway
        // dropped the connection: reopen later.
        closeContext(p);
    }
    return MB485_FAILED;
}

Request makeRequest(int32_t address, uint8_t function, int32_t first, int32_t value)
{
    Request r;
    r.bytes = {uint8_t(address),
               function,
               uint8_t((first >> 8) & 0xFF),
               uint8_t(first & 0xFF),
               uint8_t((value >> 8) & 0xFF),
               uint8_t(value & 0xFF)};
    return r;
}

// A read of count registers or inputs from wire address first; reply holds
// the reply when 0 is returned.
int32_t readFrom(int32_t port, int32_t address, uint8_t function, int32_t first, int count,
                 uint8_t* reply)
{
    const Request req = makeRequest(address, function, first, count);
    if (!contextFor(port, address, req))
        return MB485_FAILED;
    int32_t error = MB485_ERR_NONE;
    const int rc = exchange(ports[size_t(port)], req, reply, error);
    return finish(port, req, rc, error);
}

// A call whose arguments are refused before anything is sent.
int32_t refused(int32_t port)
{
    if (validPort(port))
        ports[size_t(port)].lastError = MB485_ERR_REFUSED;
    return MB485_FAILED;
}

int32_t readRegisters(uint8_t function, int32_t port, int32_t address, int32_t first, int count,
                      int32_t* dest)
{
    if (!dest || first < 1 || first + count - 1 > 65536)
        return refused(port);
    uint8_t reply[MaxFrameBytes];
    if (readFrom(port, address, function, first - 1, count, reply) != 0)
        return MB485_FAILED;
    for (int i = 0; i < count; ++i)
        dest[i] = int16_t((reply[3 + 2 * i] << 8) | reply[4 + 2 * i]);
    return 0;
}

} // namespace

extern "C" {

int32_t OpenPort_Modbus(int32_t port, int32_t baud, int32_t parity)
{
    if (port < 1 || port > MaxPort || baud < 0 || baud > 2 || parity < 0 || parity > 2)
        return MB485_FAILED;
    static const int bauds[3] = {4800, 9600, 19200};
    static const char parities[3] = {'N', 'O', 'E'};
    Port& p = ports[size_t(port)];
    p.baud = bauds[baud];
    p.parity = parities[parity];
    p.wanted = true;
    p.silentUntil.reset();
    // Opened anew: no request of before can be answered any more.
    p.unanswered.clear();
    p.source = sourceOf(port, p.viaLink);
    // A device that is not there yet is opened by a later call.
    return connectPort(port) ? 0 : MB485_FAILED;
}

int32_t ClosePort_Modbus(int32_t port)
{
    if (!validPort(port))
        return MB485_FAILED;
    Port& p = ports[size_t(port)];
    p.wanted = false;
    closeContext(p);
    p.lastError = MB485_ERR_NONE;
    return 0;
}

int32_t GetLastError_Modbus(int32_t port)
{
    return validPort(port) ? ports[size_t(port)].lastError : MB485_ERR_REFUSED;
}

int32_t GetLastException_Modbus(int32_t port)
{
    if (!validPort(port))
        return 0;
    const Port& p = ports[size_t(port)];
    return p.lastError == MB485_ERR_EXCEPTION ? p.lastException : 0;
}

int32_t Get_3X_D8(int32_t port, int32_t address, int32_t first, int32_t* dest)
{
    return readRegisters(0x04, port, address, first, 8, dest);
}

int32_t Get_4X_D16(int32_t port, int32_t address, int32_t first, int32_t* dest)
{
    return readRegisters(0x03, port, address, first, 16, dest);
}

int32_t Get_1X_Bit1(int32_t port, int32_t address, int32_t input)
{
    if (input < 1 || input > 65536)
        return refused(port);
    uint8_t reply[MaxFrameBytes];
    if (readFrom(port, address, 0x02, input - 1, 1, reply) != 0)
        return MB485_FAILED;
    return reply[3] & 1;
}

int32_t Set_4X_D1(int32_t port, int32_t address, int32_t reg, int32_t value)
{
    if (reg < 1 || reg > 65536 || value < INT16_MIN || value > UINT16_MAX)
        return refused(port);
    const Request req = makeRequest(address, 0x06, reg - 1, value);
    if (!contextFor(port, address, req, false))
        return MB485_FAILED;
    uint8_t reply[MaxFrameBytes];
    int32_t error = MB485_ERR_NONE;
    const int rc = exchange(ports[size_t(port)], req, reply, error);
    return finish(port, req, rc, error);
}

int32_t OpenDevice_Modbus(int32_t port, const char* path, int32_t baud, int32_t parity)
{
    if (port <= MaxPort || port > MaxBoundPort || !path || !*path)
        return MB485_FAILED;
    if (baud < 0 || baud > 2 || parity < 0 || parity > 2)
        return MB485_FAILED;
    // Opened as a numbered port is; the binding stays until the port is
    // bound anew.
    Port& p = ports[size_t(port)];
    closeContext(p);
    p.tcpHost.clear();
    p.rtuOverTcp = false;
    p.boundTo = path;
    // A device named directly: opened on that name and nothing else.
    p.source = path;
    p.viaLink = false;
    static const int bauds[3] = {4800, 9600, 19200};
    static const char parities[3] = {'N', 'O', 'E'};
    p.baud = bauds[baud];
    p.parity = parities[parity];
    p.wanted = true;
    p.silentUntil.reset();
    p.unanswered.clear();
    return connectPort(port) ? 0 : MB485_FAILED;
}

namespace {

int32_t openOverTcp(int32_t port, const char* host, int32_t tcpPort, bool rtu)
{
    if (port <= MaxPort || port > MaxBoundPort || !host || !*host)
        return MB485_FAILED;
    // A path names a local socket, which has no TCP port.
    const bool local = host[0] == '/';
    if (local ? rtu : tcpPort < 1 || tcpPort > 65535)
        return MB485_FAILED;
    Port& p = ports[size_t(port)];
    closeContext(p);
    p.rtuOverTcp = rtu;
    p.tcpHost = host;
    p.tcpPort = local ? 0 : tcpPort;
    p.boundTo = local ? "unix:" + p.tcpHost : "tcp:" + p.tcpHost + ":" + std::to_string(tcpPort);
    p.baud = 9600;
    p.parity = 'N';
    p.wanted = true;
    p.silentUntil.reset();
    p.unanswered.clear();
    // A gateway that cannot be reached now is connected by a later call.
    return connectPort(port) ? 0 : MB485_FAILED;
}

} // namespace

int32_t OpenTcp_Modbus(int32_t port, const char* host, int32_t tcpPort)
{
    return openOverTcp(port, host, tcpPort, false);
}

int32_t OpenRtuOverTcp_Modbus(int32_t port, const char* host, int32_t tcpPort)
{
    return openOverTcp(port, host, tcpPort, true);
}

int32_t SetTimeout_Modbus(int32_t port, int32_t responseMs)
{
    if (!validPort(port) || responseMs < 0 || responseMs > 60000)
        return MB485_FAILED;
    Port& p = ports[size_t(port)];
    p.responseSetMs = responseMs;
    if (p.ctx && responseMs > 0) {
        p.responseMs = responseMs;
        const long us = responseMs * 1000L;
        modbus_set_response_timeout(p.ctx, uint32_t(us / 1000000), uint32_t(us % 1000000));
    }
    return 0;
}

int32_t Get_1X_D2(int32_t port, int32_t address, int32_t first, int32_t* dest)
{
    if (!dest || first < 1 || first + 1 > 65536)
        return refused(port);
    uint8_t reply[MaxFrameBytes];
    if (readFrom(port, address, 0x02, first - 1, 2, reply) != 0)
        return MB485_FAILED;
    dest[0] = reply[3] & 1;
    dest[1] = (reply[3] >> 1) & 1;
    return 0;
}

int32_t GetDevice_Modbus(int32_t port, char* path, int32_t size)
{
    if (!validPort(port) || !path || size < 1)
        return MB485_FAILED;
    const Port& p = ports[size_t(port)];
    std::string device;
    if (isLocalSocket(p)) {
        device = p.tcpHost;
    } else if (!p.tcpHost.empty()) {
        device = p.tcpHost + ":" + std::to_string(p.tcpPort);
    } else if (!p.source.empty()) {
        device = p.source;
        char target[4096];
        if (p.viaLink) {
            const ssize_t n = ::readlink(p.source.c_str(), target, sizeof target - 1);
            if (n > 0)
                device.assign(target, size_t(n));
        }
    }
    if (device.empty() || device.size() + 1 > size_t(size))
        return MB485_FAILED;
    std::memcpy(path, device.c_str(), device.size() + 1);
    return int32_t(device.size());
}

int32_t SetTrace_Modbus(MB485_TraceFn fn, void* context)
{
    tracer.store(fn ? new Tracer{fn, context} : nullptr, std::memory_order_release);
    return 0;
}

} // extern "C"
