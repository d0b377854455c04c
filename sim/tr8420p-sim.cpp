// tr8420p-sim: a simulated TR8420P meter, a Modbus RTU slave on a pseudo-terminal.
//
// It links <data dir>/ports/comN to its pseudo-terminal, so that the program
// reaches it as port N, and serves the meter's register map: a drifting
// measured value, the retransmission value derived from the limits, the
// frequency, and two alarm relays that follow the pull-in and release values.
#include <modbus/modbus.h>

#include "DataDir.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

struct Options {
    int port = 1;
    int address = 1;
    int baud = 9600;
    bool pace = false;          // delay replies by their wire time
    std::string fault = "none"; // none, silent, late, badcrc, exception, noise, vanish
    int faultEvery = 1;         // with a fault: hit every n-th request
    int lateMs = 400;           // delay of a late answer
    int vanishAfter = 0;        // with vanish: end after this many requests
    std::string linkPath;       // default <data dir>/ports/comN
    double value = 2200;        // centre of the measured value
    bool quiet = false;
};

void usage()
{
    std::puts("usage: tr8420p-sim [options]\n"
              "  --port N          link <data dir>/ports/comN to the meter (default 1)\n"
              "  --link PATH       link this path instead\n"
              "  --address A       Modbus slave address (default 1)\n"
              "  --baud B          4800, 9600 or 19200, for --pace (default 9600)\n"
              "  --pace            answer no faster than the wire at that baud rate\n"
              "  --value V         centre of the measured value (default 2200)\n"
              "  --fault F         none, silent, late, badcrc, exception, noise, vanish\n"
              "  --every N         with --fault: every N-th request (default 1, all)\n"
              "  --late-ms MS      delay of a late answer (default 400)\n"
              "  --vanish-after N  with --fault vanish: disappear after N requests\n"
              "  --quiet           print nothing but errors\n"
              "The data dir is $XDG_DATA_HOME/tr8420p (~/.local/share/tr8420p).\n"
              "The simulator prints its pseudo-terminal and link, then serves until SIGTERM.");
}

// Holding registers: (index, default, low, high) with the accepted range.
struct Holding {
    int16_t value;
    int low, high;
};
Holding holding[16] = {
    {0, 0, 1},            // 1 input range code
    {1, 0, 1},            // 2 retransmission type
    {5000, -9999, 32767}, // 3 input upper limit
    {0, -9999, 32767},    // 4 input lower limit
    {2400, -9999, 32767}, // 5 alarm 1 pull-in
    {2350, -9999, 32767}, // 6 alarm 1 release
    {2000, -9999, 32767}, // 7 alarm 2 pull-in
    {2050, -9999, 32767}, // 8 alarm 2 release
    {2000, -9999, 32767}, // 9 retransmission upper
    {400, -9999, 32767},  // 10 retransmission lower
    {1, 1, 247},          // 11 address
    {1, 0, 2},            // 12 baud code
    {0, 0, 2},            // 13 parity code
    {3, 0, 9},            // 14 filter level
    {1, 0, 4},            // 15 decimal point
    {0, 0, 255},          // 16 communication delay
};

bool relay[2] = {false, false};

struct Meter {
    double t0;
    double pv = 0;
    std::mt19937 rng{12345};

    void update(double now, double centre)
    {
        const double t = now - t0;
        std::normal_distribution<double> noise(0, 2);
        // A slow swing over both alarm thresholds and a little noise.
        pv = centre + 300 * std::sin(t * 2 * M_PI / 120) + 40 * std::sin(t * 2 * M_PI / 17) +
             noise(rng);
        for (int r = 0; r < 2; ++r) {
            const int pullIn = holding[4 + 2 * r].value, release = holding[5 + 2 * r].value;
            if (pullIn >= release) { // high alarm
                if (pv >= pullIn)
                    relay[r] = true;
                else if (pv <= release)
                    relay[r] = false;
            } else { // low alarm
                if (pv <= pullIn)
                    relay[r] = true;
                else if (pv >= release)
                    relay[r] = false;
            }
        }
    }

    void fill(modbus_mapping_t* m, double now)
    {
        const int hi = holding[2].value, lo = holding[3].value;
        const int rhi = holding[8].value, rlo = holding[9].value;
        const double span = hi != lo ? double(hi - lo) : 1.0;
        double out = rlo + (pv - lo) / span * (rhi - rlo);
        out = std::clamp(out, double(std::min(rlo, rhi)), double(std::max(rlo, rhi)));
        const double freq = 5000 + 3 * std::sin((now - t0) / 7);
        const double regs[8] = {
            std::round(pv), std::round(out), std::round(freq), std::round(pv * 0.98), 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            m->tab_input_registers[i] = uint16_t(int16_t(regs[i]));
        for (int i = 0; i < 16; ++i)
            m->tab_registers[i] = uint16_t(holding[i].value);
        m->tab_input_bits[0] = relay[0];
        m->tab_input_bits[1] = relay[1];
    }
};

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void sleepMs(double ms)
{
    if (ms <= 0)
        return;
    timespec ts{time_t(ms / 1000), long(std::fmod(ms, 1000.0) * 1e6)};
    nanosleep(&ts, nullptr);
}

int replyLength(int function, int count)
{
    switch (function) {
    case 0x01:
    case 0x02: return 5 + (count + 7) / 8;
    case 0x03:
    case 0x04: return 5 + 2 * count;
    default: return 8;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tr8420p-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--port")
            o.port = std::atoi(next().c_str());
        else if (a == "--link")
            o.linkPath = next();
        else if (a == "--address")
            o.address = std::atoi(next().c_str());
        else if (a == "--baud")
            o.baud = std::atoi(next().c_str());
        else if (a == "--pace")
            o.pace = true;
        else if (a == "--value")
            o.value = std::atof(next().c_str());
        else if (a == "--fault")
            o.fault = next();
        else if (a == "--every")
            o.faultEvery = std::max(1, std::atoi(next().c_str()));
        else if (a == "--late-ms")
            o.lateMs = std::atoi(next().c_str());
        else if (a == "--vanish-after")
            o.vanishAfter = std::atoi(next().c_str());
        else if (a == "--quiet")
            o.quiet = true;
        else {
            std::fprintf(stderr, "tr8420p-sim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    const std::string faults[] = {"none",      "silent", "late",  "badcrc",
                                  "exception", "noise",  "vanish"};
    if (std::find(std::begin(faults), std::end(faults), o.fault) == std::end(faults)) {
        std::fprintf(stderr, "tr8420p-sim: unknown fault %s\n", o.fault.c_str());
        return 2;
    }
    if (o.port < 1 || o.port > 20 || o.address < 1 || o.address > 247) {
        std::fprintf(stderr, "tr8420p-sim: port must be 1..20 and address 1..247\n");
        return 2;
    }
    holding[10].value = int16_t(o.address);
    holding[11].value = int16_t(o.baud == 4800 ? 0 : o.baud == 19200 ? 2 : 1);

    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == -1) {
        std::perror("tr8420p-sim: openpty");
        return 1;
    }
    termios tio;
    tcgetattr(master, &tio);
    cfmakeraw(&tio);
    tcsetattr(master, TCSANOW, &tio);
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    const std::string link = o.linkPath.empty() ? mb485::portLink(o.port) : o.linkPath;
    std::error_code ec;
    fs::create_directories(fs::path(link).parent_path(), ec);
    fs::remove(link, ec);
    fs::create_symlink(name, link, ec);
    if (ec) {
        std::fprintf(stderr, "tr8420p-sim: cannot link %s: %s\n", link.c_str(),
                     ec.message().c_str());
        return 1;
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);

    modbus_t* ctx = modbus_new_rtu(name, o.baud, 'N', 8, 1);
    modbus_set_slave(ctx, o.address);
    modbus_set_socket(ctx, master);
    modbus_set_indication_timeout(ctx, 0, 200000); // wake up to see SIGTERM
    modbus_mapping_t* map = modbus_mapping_new(0, 2, 16, 8);

    if (!o.quiet) {
        std::printf("tr8420p-sim: meter at address %d on %s, linked as %s\n", o.address, name,
                    link.c_str());
        std::fflush(stdout);
    }

    Meter meter;
    meter.t0 = nowSeconds();
    const double charMs = 11000.0 / o.baud; // 1 start, 8 data, parity or pad, 1 stop
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    long requests = 0;
    std::mt19937 noiseRng(7);

    while (!stopRequested) {
        const int rc = modbus_receive(ctx, query);
        if (rc == -1) {
            if (errno == ETIMEDOUT || errno == EMBBADCRC || errno == EINTR)
                continue;
            if (errno == EMBBADDATA || errno == EMBXILFUN)
                continue;
            continue;
        }
        if (rc == 0)
            continue; // addressed to another slave
        ++requests;
        const int function = query[1];
        const int count = (query[4] << 8) | query[5];
        const bool hit = o.fault != "none" && requests % o.faultEvery == 0;

        const double now = nowSeconds();
        meter.update(now, o.value);
        meter.fill(map, now);

        if (o.fault == "vanish" && o.vanishAfter > 0 && requests > o.vanishAfter)
            break;
        if (hit && o.fault == "silent")
            continue;
        if (o.pace)
            sleepMs(charMs * (8 + replyLength(function, count)));
        if (hit && o.fault == "late")
            sleepMs(o.lateMs);
        if (hit && o.fault == "exception") {
            modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
            continue;
        }
        if (hit && o.fault == "noise") {
            uint8_t junk[5];
            for (auto& b : junk)
                b = uint8_t(noiseRng());
            (void)!write(master, junk, sizeof junk);
        }
        if (hit && o.fault == "badcrc") {
            // An answer of the right length whose checksum is wrong.
            uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH] = {};
            const int len = replyLength(function, count);
            frame[0] = query[0];
            frame[1] = uint8_t(function);
            if (function <= 0x04)
                frame[2] = uint8_t(len - 5);
            else
                std::memcpy(frame + 2, query + 2, 4);
            frame[len - 2] = 0xDE;
            frame[len - 1] = 0xAD;
            (void)!write(master, frame, size_t(len));
            continue;
        }

        if (function == 0x06) {
            const int addr = (query[2] << 8) | query[3];
            const int16_t value = int16_t((query[4] << 8) | query[5]);
            if (addr >= 16) {
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
                continue;
            }
            if (value < holding[addr].low || value > holding[addr].high) {
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
                continue;
            }
            holding[addr].value = value;
            modbus_reply(ctx, query, rc, map);
            if (addr == 10) // the meter answers at its new address from now on
                modbus_set_slave(ctx, value);
            continue;
        }
        modbus_reply(ctx, query, rc, map);
    }

    fs::remove(link, ec);
    modbus_mapping_free(map);
    modbus_free(ctx); // the master descriptor is closed with the process
    close(slave);
    close(master);
    return 0;
}
