// This file implements the link library over libmodbus RTU: one serial context
// per port, timeouts chosen from the baud rate, stale input flushed before each
// request, and a vanished device reopened on a later call.
#include "modbus485.h"

#include <modbus/modbus.h>

#include "DataDir.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MaxPort = 20;
constexpr int RequestBytes = 8;           // every request we send is 8 bytes long
constexpr int LongestReplyBytes = 5 + 32; // 16 holding registers
constexpr double FrameGapChars = 3.5;     // the silence that ends a frame
constexpr int TurnaroundMs = 800;         // time a meter may take to start its answer
constexpr int AdapterLatencyMs = 16;      // USB adapters pass bytes on in chunks, every ~16 ms
constexpr int InterByteMs = 20;           // allowed gap inside an answer, such a chunk included
constexpr int SilentHoldOffMs = 1000;     // after a timeout, reads fail at once for this long

using Clock = std::chrono::steady_clock;

struct Port {
    modbus_t* ctx = nullptr;
    std::string device;  // what the context was opened on, links resolved
    bool wanted = false; // opened by the caller and not closed since
    int baud = 9600;
    char parity = 'N';
    Clock::time_point silentUntil{}; // the meter did not answer; fail fast until then
    Clock::time_point checkedAt{};   // when the device's link was last looked at
    bool lastFailed = false;
};

std::array<Port, MaxPort + 1> ports;

bool validPort(int32_t port)
{
    return port >= 1 && port <= MaxPort;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Port n: the ports/comN link when it exists, else /dev/ttyUSB(n-1), else /dev/ttyS(n-1).
std::string deviceOf(int32_t port)
{
    const std::string link = mb485::portLink(port);
    if (exists(link))
        return link;
    const std::string usb = "/dev/ttyUSB" + std::to_string(port - 1);
    if (exists(usb))
        return usb;
    return "/dev/ttyS" + std::to_string(port - 1);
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
        modbus_close(p.ctx);
        modbus_free(p.ctx);
        p.ctx = nullptr;
    }
}

std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool connectPort(int32_t port)
{
    Port& p = ports[size_t(port)];
    closeContext(p);
    const std::string device = deviceOf(port);
    modbus_t* ctx = modbus_new_rtu(device.c_str(), p.baud, p.parity, 8, 1);
    if (!ctx)
        return false;
    // libmodbus waits this long for the first byte of a reply after handing
    // the request to the device: the request's wire time, the silence that
    // ends it, the meter's turnaround, and the reply's own wire time (an
    // adapter may pass a short reply on only once it is complete), with an
    // adapter's latency on the way out and back.
    const int responseMs =
        int(std::ceil(wireMs(RequestBytes + FrameGapChars + LongestReplyBytes, p.baud, p.parity))) +
        TurnaroundMs + 2 * AdapterLatencyMs;
    const long response = responseMs * 1000L;
    const long byte = InterByteMs * 1000L + long(std::ceil(wireMs(4, p.baud, p.parity) * 1000));
    modbus_set_response_timeout(ctx, uint32_t(response / 1000000), uint32_t(response % 1000000));
    modbus_set_byte_timeout(ctx, uint32_t(byte / 1000000), uint32_t(byte % 1000000));
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    if (modbus_connect(ctx) == -1) {
        modbus_free(ctx);
        return false;
    }
    p.ctx = ctx;
    p.device = resolved(device);
    p.lastFailed = true; // whatever waited in the device's buffer is flushed
    return true;
}

// The context for a call: reopens a port whose device went away. Reads fail
// at once while the meter is held to be silent; a write, which the operator
// asked for, is always tried.
modbus_t* contextFor(int32_t port, int32_t address, bool read = true)
{
    if (!validPort(port) || address < 0 || address > 247)
        return nullptr;
    Port& p = ports[size_t(port)];
    if (!p.wanted)
        return nullptr;
    if (read && Clock::now() < p.silentUntil)
        return nullptr;
    // A port whose link now names another device (an adapter plugged in
    // elsewhere, a restarted simulator) is reopened on the new one. Looked at
    // after a failure and otherwise once a second.
    const auto now = Clock::now();
    if (p.ctx && (p.lastFailed || now - p.checkedAt > std::chrono::seconds(1))) {
        p.checkedAt = now;
        if (resolved(deviceOf(port)) != p.device)
            closeContext(p);
    }
    if (!p.ctx && !connectPort(port))
        return nullptr;
    if (modbus_set_slave(p.ctx, address) == -1)
        return nullptr;
    // Stale input only follows a failed exchange (a late or broken answer,
    // noise): then it is flushed, so that it cannot pass for the next answer.
    if (p.lastFailed)
        modbus_flush(p.ctx);
    return p.ctx;
}

// The one place where a libmodbus failure becomes our result.
int32_t failed(int32_t port)
{
    Port& p = ports[size_t(port)];
    const int e = errno;
    p.lastFailed = true;
    if (e == ETIMEDOUT) {
        p.silentUntil = Clock::now() + std::chrono::milliseconds(SilentHoldOffMs);
        if (p.ctx)
            modbus_flush(p.ctx);
    } else if (e == EIO || e == ENXIO || e == ENODEV || e == EBADF || e == EPIPE) {
        // The adapter was unplugged or the far end vanished: reopen later.
        closeContext(p);
    }
    return MB485_FAILED;
}

int32_t succeeded(int32_t port)
{
    ports[size_t(port)].lastFailed = false;
    return 0;
}

} // namespace

extern "C" {

int32_t OpenPort_Modbus(int32_t port, int32_t baud, int32_t parity)
{
    if (!validPort(port) || baud < 0 || baud > 2 || parity < 0 || parity > 2)
        return MB485_FAILED;
    static const int bauds[3] = {4800, 9600, 19200};
    static const char parities[3] = {'N', 'O', 'E'};
    Port& p = ports[size_t(port)];
    p.baud = bauds[baud];
    p.parity = parities[parity];
    p.wanted = true;
    p.silentUntil = {};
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
    return 0;
}

static int32_t readRegisters(bool input, int32_t port, int32_t address, int32_t first, int count,
                             int32_t* dest)
{
    if (!dest || first < 1 || first + count - 1 > 65536)
        return MB485_FAILED;
    modbus_t* ctx = contextFor(port, address);
    if (!ctx)
        return MB485_FAILED;
    uint16_t regs[16];
    const int n = input ? modbus_read_input_registers(ctx, first - 1, count, regs)
                        : modbus_read_registers(ctx, first - 1, count, regs);
    if (n != count)
        return failed(port);
    for (int i = 0; i < count; ++i)
        dest[i] = int16_t(regs[i]);
    return succeeded(port);
}

int32_t Get_3X_D8(int32_t port, int32_t address, int32_t first, int32_t* dest)
{
    return readRegisters(true, port, address, first, 8, dest);
}

int32_t Get_4X_D16(int32_t port, int32_t address, int32_t first, int32_t* dest)
{
    return readRegisters(false, port, address, first, 16, dest);
}

int32_t Get_1X_Bit1(int32_t port, int32_t address, int32_t input)
{
    if (input < 1 || input > 65536)
        return MB485_FAILED;
    modbus_t* ctx = contextFor(port, address);
    if (!ctx)
        return MB485_FAILED;
    uint8_t bit = 0;
    if (modbus_read_input_bits(ctx, input - 1, 1, &bit) != 1)
        return failed(port);
    succeeded(port);
    return bit ? 1 : 0;
}

int32_t Set_4X_D1(int32_t port, int32_t address, int32_t reg, int32_t value)
{
    if (reg < 1 || reg > 65536 || value < INT16_MIN || value > UINT16_MAX)
        return MB485_FAILED;
    modbus_t* ctx = contextFor(port, address, false);
    if (!ctx)
        return MB485_FAILED;
    if (modbus_write_register(ctx, reg - 1, uint16_t(value)) != 1)
        return failed(port);
    return succeeded(port);
}

} // extern "C"
