// tr8420p-sim: a simulated TR8420P meter, a Modbus RTU slave on a pseudo-terminal.
//
// It links <data dir>/ports/comN to its pseudo-terminal, so that the program
// reaches it as port N, and serves the meter's register map: a drifting
// measured value, the retransmission value derived from the limits, the
// frequency, and two alarm relays that follow the pull-in and release values.
//
// A pseudo-terminal delivers at once; with --pace the meter keeps to the wire
// instead: a request is only complete one frame time after it starts, the
// meter waits the 3.5-character silence that ends a frame and its turnaround,
// its answer is delivered when its last character would have arrived, and the
// line stays silent for 3.5 characters before the next request may start.
#include <modbus/modbus.h>

#include "DataDir.h"
#include "core/MeterRegisters.h"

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
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

#include <poll.h>

#ifndef TR8420P_VERSION
#define TR8420P_VERSION "unknown"
#endif

namespace fs = std::filesystem;

using tr::DiscreteInput;
using tr::HoldingRegister;
using tr::InputRegister;

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int)
{
    stopRequested = 1;
}

struct Options {
    int port = 1;
    int address = 1;
    std::vector<int> addresses{1}; // the meters on the line; address is the first
    int tcpPort = 0;               // serve as a Modbus TCP gateway on 127.0.0.1 instead
    int rtuTcpPort = 0; // serve RTU frames over TCP on 127.0.0.1 (a transparent serial server)
    int baud = 9600;
    tr::ParityCode parity = tr::ParityCode::None; // with a parity bit a character is 11 bits
    bool pace = false;          // keep to the wire time of the baud rate and character format
    int turnaroundMs = 0;       // the meter's delay between a request and its answer
    std::string turnaroundFile; // holds the turnaround in ms, read again when it changes
    bool countRequests = false; // input register 1 counts the requests received
    std::string framesFile;     // rewritten with the number of frames received
    // none, silent, late, badcrc, exception, noise, duplicate, vanish,
    // wrong-address, wrong-function, short, bad-count
    std::string fault = "none";
    int faultEvery = 1;     // with a fault: hit every n-th request
    int lateMs = 1200;      // delay of a late answer, past the link library's timeout
    int vanishAfter = 0;    // with vanish: end after this many requests
    int exceptionInput = 0; // the exception code that answers every input-register read
    int exceptionWrite = 0; // the exception code that answers every register write
    std::string linkPath;   // default <data dir>/ports/comN
    double value = 2200;    // centre of the measured value
    bool quiet = false;
};

void usage()
{
    std::puts("usage: tr8420p-sim [options]\n"
              "  --port N          link <data dir>/ports/comN to the meter, 1..255 (default 1)\n"
              "  --link PATH       link this path instead\n"
              "  --address LIST    Modbus slave addresses and ranges, 1,2,5-8 (default 1);\n"
              "                    with more than one, each meter has its own registers:\n"
              "                    its measured value is centred 100 x address higher and\n"
              "                    input register 8 holds its address\n"
              "  --tcp PORT        serve the meters as a Modbus TCP gateway on\n"
              "                    127.0.0.1:PORT (unit id = address) instead of a\n"
              "                    pseudo-terminal, to several clients at once; an\n"
              "                    unknown unit id gets exception 0x0B\n"
              "  --rtu-over-tcp PORT\n"
              "                    serve the meters' RTU frames over TCP on 127.0.0.1:PORT,\n"
              "                    as a transparent serial server does, one client at a\n"
              "                    time, instead of a pseudo-terminal\n"
              "  --version         the simulator's version\n"
              "  --baud B          4800, 9600 or 19200, for --pace (default 9600)\n"
              "  --parity P        none, odd or even, for --pace (default none)\n"
              "  --pace            keep to the wire: 1 start, 8 data, the parity bit if any\n"
              "                    and 1 stop bit per character, 3.5 characters of silence\n"
              "                    after each frame, and the turnaround before each answer;\n"
              "                    with --tcp, a gateway in front of such a line: each\n"
              "                    exchange takes its RTU frames' wire time\n"
              "  --turnaround MS   the meter's delay between a request and its answer\n"
              "                    (default 0; with --pace, after the request's wire time);\n"
              "                    with --tcp, what each exchange takes beyond the wire time\n"
              "                    (2: a native Modbus TCP device answering in 2 ms)\n"
              "  --turnaround-file F\n"
              "                    take the turnaround in ms from file F, read again whenever\n"
              "                    F changes, so that a running meter can be made slower or\n"
              "                    faster; --turnaround while F holds no number\n"
              "  --value V         centre of the measured value (default 2200)\n"
              "  --fault F         none, silent, late, badcrc, exception, noise, vanish,\n"
              "                    duplicate (the answer twice, both at once),\n"
              "                    wrong-address (the answer from the next address),\n"
              "                    wrong-function (the answer under another function code),\n"
              "                    short (the answer without its last 3 bytes),\n"
              "                    bad-count (a read's byte count says 2 more bytes than\n"
              "                    follow); wrong-address, wrong-function and bad-count\n"
              "                    with a right checksum\n"
              "  --every N         with --fault: every N-th request (default 1, all)\n"
              "  --late-ms MS      extra delay of a late answer (default 1200, later than\n"
              "                    the link library waits)\n"
              "  --vanish-after N  with --fault vanish: disappear after N requests\n"
              "  --exception-input CODE\n"
              "                    answer every input-register read with exception CODE\n"
              "                    (1..255, e.g. 4), and the other reads as usual\n"
              "  --exception-write CODE\n"
              "                    answer every register write with exception CODE\n"
              "                    (1..255, e.g. 4)\n"
              "  --count-requests  input register 1 holds the number of requests received\n"
              "                    for this meter, the one it answers included, so that an\n"
              "                    answer taken for another request shows\n"
              "  --frames-file F   keep in file F the number of frames received (every\n"
              "                    frame, for any address, good or bad), as one decimal\n"
              "                    line; written at start-up and on each frame's arrival,\n"
              "                    before it is answered, by renaming a new file into place\n"
              "  --quiet           print nothing but errors\n"
              "  -h, --help        this text\n"
              "Options take their value as the next word or after '=' (--port=3).\n"
              "The data dir is $XDG_DATA_HOME/tr8420p (~/.local/share/tr8420p).\n"
              "The simulator prints its pseudo-terminal and link, then serves until SIGTERM.\n"
              "Exit status: 0 ended by SIGTERM or SIGINT, 1 no pseudo-terminal or link,\n"
              "2 bad arguments.");
}

// Holding registers by wire address (register number - 1): the value, and
// the range a write must keep to.
struct Holding {
    int16_t value;
    int low, high;
};
Holding holding[tr::HoldingRegisterCount] = {
    {int16_t(tr::InputType::AcVoltage), 0, 1},                   // 1 input type
    {int16_t(tr::OutputType::OffsetZero), 0, 1},                 // 2 retransmission type
    {5000, -9999, 32767},                                        // 3 input upper limit
    {0, -9999, 32767},                                           // 4 input lower limit
    {2400, -9999, 32767},                                        // 5 alarm 1 pull-in
    {2350, -9999, 32767},                                        // 6 alarm 1 release
    {2000, -9999, 32767},                                        // 7 alarm 2 pull-in
    {2050, -9999, 32767},                                        // 8 alarm 2 release
    {2000, -9999, 32767},                                        // 9 retransmission upper
    {400, -9999, 32767},                                         // 10 retransmission lower
    {1, tr::MinAddress, tr::MaxAddress},                         // 11 address
    {int16_t(tr::BaudCode::Baud9600), 0, tr::BaudCodeCount - 1}, // 12 baud code
    {int16_t(tr::ParityCode::None), 0, tr::ParityCodeCount - 1}, // 13 parity code
    {3, 0, tr::MaxFilterLevel},                                  // 14 filter level
    {1, 0, tr::MaxDecimals},                                     // 15 decimal point
    {0, 0, 255},                                                 // 16 communication delay
};

Holding& parameter(HoldingRegister r)
{
    return holding[tr::wireAddress(r)];
}

bool relay[tr::DiscreteInputCount] = {false, false};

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
        const HoldingRegister pullIns[] = {HoldingRegister::Alarm1PullIn,
                                           HoldingRegister::Alarm2PullIn};
        const HoldingRegister releases[] = {HoldingRegister::Alarm1Release,
                                            HoldingRegister::Alarm2Release};
        for (int r = 0; r < tr::DiscreteInputCount; ++r) {
            const int pullIn = parameter(pullIns[r]).value;
            const int release = parameter(releases[r]).value;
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
        const int hi = parameter(HoldingRegister::InputHigh).value;
        const int lo = parameter(HoldingRegister::InputLow).value;
        const int rhi = parameter(HoldingRegister::RetransmissionHigh).value;
        const int rlo = parameter(HoldingRegister::RetransmissionLow).value;
        const double span = hi != lo ? double(hi - lo) : 1.0;
        double out = rlo + (pv - lo) / span * (rhi - rlo);
        out = std::clamp(out, double(std::min(rlo, rhi)), double(std::max(rlo, rhi)));
        const double freq = 5000 + 3 * std::sin((now - t0) / 7);
        double regs[tr::InputRegisterCount] = {};
        regs[tr::wireAddress(InputRegister::MeasuredValue)] = std::round(pv);
        regs[tr::wireAddress(InputRegister::Retransmission)] = std::round(out);
        regs[tr::wireAddress(InputRegister::Frequency)] = std::round(freq);
        regs[3] = std::round(pv * 0.98); // input register 4: not shown, but stored
        for (int i = 0; i < tr::InputRegisterCount; ++i)
            m->tab_input_registers[i] = uint16_t(int16_t(regs[i]));
        for (int i = 0; i < tr::HoldingRegisterCount; ++i)
            m->tab_registers[i] = uint16_t(holding[i].value);
        m->tab_input_bits[tr::wireAddress(DiscreteInput::Relay1)] = relay[0];
        m->tab_input_bits[tr::wireAddress(DiscreteInput::Relay2)] = relay[1];
    }
};

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sleeps until the monotonic clock reads t seconds; absolute, so that the
// steps of one exchange do not add up their oversleeps.
void sleepUntil(double t)
{
    timespec ts{time_t(t), long(std::fmod(t, 1.0) * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR &&
           !stopRequested) {
    }
}

// Rewrites the frames file: a new file renamed over the old one, so that a
// reader sees either count whole.
void writeFramesFile(const std::string& path, long frames)
{
    if (path.empty())
        return;
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    const std::string text = std::to_string(frames) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (written)
        ::rename(temporary.c_str(), path.c_str());
}

// The turnaround now: --turnaround, or what --turnaround-file holds, read
// again when the file's time or size changes.
int turnaroundMs(const Options& o)
{
    static struct stat seen; // zero: no file seen yet
    static int fromFile = -1;
    struct stat st {};
    if (o.turnaroundFile.empty() || ::stat(o.turnaroundFile.c_str(), &st) != 0)
        return o.turnaroundMs;
    if (st.st_mtim.tv_sec != seen.st_mtim.tv_sec || st.st_mtim.tv_nsec != seen.st_mtim.tv_nsec ||
        st.st_size != seen.st_size || st.st_ino != seen.st_ino) {
        seen = st;
        fromFile = -1;
        if (FILE* f = std::fopen(o.turnaroundFile.c_str(), "r")) {
            int ms = -1;
            if (std::fscanf(f, "%d", &ms) == 1 && ms >= 0)
                fromFile = ms;
            std::fclose(f);
        }
    }
    return fromFile >= 0 ? fromFile : o.turnaroundMs;
}

constexpr int NoiseBytes = 5; // junk sent ahead of an answer with --fault noise

// The length of the meter's answer to a request, exception replies included:
// a request outside the register map gets an exception.
int answerLength(int function, int start, int count)
{
    const auto inRange = [&](int size) { return count >= 1 && start + count <= size; };
    switch (function) {
    case 0x02: return inRange(tr::DiscreteInputCount) ? 5 + (count + 7) / 8 : 5;
    case 0x03: return inRange(tr::HoldingRegisterCount) ? 5 + 2 * count : 5;
    case 0x04: return inRange(tr::InputRegisterCount) ? 5 + 2 * count : 5;
    case 0x06: return 8;
    default: return 5;
    }
}

// The bytes of the answer that modbus_reply gives, caught on a pipe.
std::string answerOf(modbus_t* ctx, int master, const uint8_t* query, int length,
                     modbus_mapping_t* map)
{
    int pipeFds[2];
    if (pipe(pipeFds) == -1)
        return {};
    modbus_set_socket(ctx, pipeFds[1]);
    modbus_reply(ctx, query, length, map);
    modbus_set_socket(ctx, master);
    ::close(pipeFds[1]);
    std::string out;
    char buf[MODBUS_RTU_MAX_ADU_LENGTH];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    ::close(pipeFds[0]);
    return out;
}

// Addresses and ranges, "1,2,5-8", each 1..247; nothing for a list that
// does not parse.
std::vector<int> addressList(const std::string& text)
{
    std::vector<int> out;
    std::set<int> seen;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        const auto number = [](const std::string& t) {
            if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            return std::atoi(t.c_str());
        };
        const int lo = number(item.substr(0, dash));
        const int hi = dash == std::string::npos ? lo : number(item.substr(dash + 1));
        if (lo < tr::MinAddress || hi > tr::MaxAddress || hi < lo)
            return {};
        for (int a = lo; a <= hi; ++a)
            if (seen.insert(a).second)
                out.push_back(a);
        at = comma + 1;
    }
    return out;
}

// What one meter on the line holds: its parameters, its relays and its
// drifting value. The meter a request is for is swapped into the tables the
// answer is made from, and back after it.
struct Unit {
    Holding holding[tr::HoldingRegisterCount];
    bool relay[tr::DiscreteInputCount];
    Meter meter;
    double centre;
};

void swapIn(Unit& u)
{
    std::swap(u.holding, holding);
    std::swap(u.relay, relay);
}

// The Modbus RTU checksum of n bytes, low byte first on the wire.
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

// Replaces the last two bytes of a frame with its checksum.
void resign(std::string& frame)
{
    if (frame.size() < 4)
        return;
    const uint16_t crc = crc16(reinterpret_cast<const uint8_t*>(frame.data()), frame.size() - 2);
    frame[frame.size() - 2] = char(crc & 0xFF);
    frame[frame.size() - 1] = char(crc >> 8);
}

// The answer as a faulty meter sends it: from another address, under
// another function code, cut short, or with a byte count that promises more
// than follows.
std::string faulty(std::string answer, const std::string& fault, int function)
{
    if (answer.size() < 5)
        return answer;
    if (fault == "wrong-address") {
        answer[0] = char(uint8_t(answer[0]) % 247 + 1);
        resign(answer);
    } else if (fault == "wrong-function") {
        const int other = function == 0x03 ? 0x04 : function == 0x04 ? 0x03 : function - 1;
        answer[1] = char((uint8_t(answer[1]) & 0x80) | other);
        resign(answer);
    } else if (fault == "bad-count" && function <= 0x04 && !(uint8_t(answer[1]) & 0x80)) {
        answer[2] = char(uint8_t(answer[2]) + 2);
        resign(answer);
    } else if (fault == "short" || fault == "bad-count") {
        answer.resize(answer.size() - 3);
    }
    return answer;
}

// Serves the meters as a Modbus TCP gateway on 127.0.0.1:port, to several
// clients at once, one request at a time as the line behind a gateway
// carries them. A request for a unit id that is not on the line gets
// exception 0x0B (the target device failed to respond), as a gateway gives
// for a meter that is silent or missing.
int serveTcp(const Options& o, std::map<int, Unit>& units)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", o.tcpPort);
    constexpr int MaxClients = 16; // a gateway's usual limit is a handful
    const int listener = ctx ? modbus_tcp_listen(ctx, MaxClients) : -1;
    if (listener == -1) {
        std::fprintf(stderr, "tr8420p-sim: cannot listen on 127.0.0.1:%d\n", o.tcpPort);
        return 1;
    }
    if (!o.quiet) {
        std::printf("tr8420p-sim: gateway on 127.0.0.1:%d\n", o.tcpPort);
        std::fflush(stdout);
    }
    modbus_mapping_t* map = modbus_mapping_new(0, tr::DiscreteInputCount, tr::HoldingRegisterCount,
                                               tr::InputRegisterCount);
    modbus_set_indication_timeout(ctx, 0, 200000); // wake up to see SIGTERM
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    constexpr int UnitIdAt = 6;
    long requests = 0;
    const double charTime = (o.parity == tr::ParityCode::None ? 10.0 : 11.0) / o.baud;
    std::vector<int> clients;
    while (!stopRequested) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), 200) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) && clients.size() < size_t(MaxClients)) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client != -1)
                clients.push_back(client);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int client = fds[i].fd;
            modbus_set_socket(ctx, client);
            const int rc = modbus_receive(ctx, query);
            if (rc <= UnitIdAt + 1) { // the client went away, or sent no request
                ::close(client);
                std::erase(clients, client);
                continue;
            }
            const auto u = units.find(query[UnitIdAt]);
            if (u == units.end()) {
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_GATEWAY_TARGET);
                continue;
            }
            const double now = nowSeconds();
            ++requests;
            swapIn(u->second);
            u->second.meter.update(now, u->second.centre);
            u->second.meter.fill(map, now);
            if (units.size() > 1)
                map->tab_input_registers[tr::InputRegisterCount - 1] = uint16_t(u->first);
            if (o.countRequests)
                map->tab_input_registers[tr::wireAddress(InputRegister::MeasuredValue)] =
                    uint16_t(requests);
            const int function = query[UnitIdAt + 1];
            const int start = (query[UnitIdAt + 2] << 8) | query[UnitIdAt + 3];
            // What the exchange takes: the turnaround and, in front of a
            // paced line, the RTU request's and answer's frames with the
            // silence after each.
            double exchange = turnaroundMs(o) / 1000.0;
            if (o.pace) {
                constexpr int RtuRequestBytes = 8;
                const int count = (query[UnitIdAt + 4] << 8) | query[UnitIdAt + 5];
                exchange +=
                    (RtuRequestBytes + answerLength(function, start, count) + 2 * 3.5) * charTime;
            }
            if (exchange > 0)
                sleepUntil(now + exchange);
            const int16_t value = int16_t((query[UnitIdAt + 4] << 8) | query[UnitIdAt + 5]);
            if (function == 0x06 && (start >= tr::HoldingRegisterCount ||
                                     value < holding[start].low || value > holding[start].high))
                modbus_reply_exception(ctx, query, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
            else {
                if (function == 0x06)
                    holding[start].value = value;
                modbus_reply(ctx, query, rc, map);
            }
            swapIn(u->second);
        }
    }
    for (const int c : clients)
        ::close(c);
    ::close(listener);
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // --opt=value is --opt value.
        std::string inlineValue;
        bool hasInline = false;
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasInline = true;
        }
        auto next = [&]() -> std::string {
            if (hasInline) {
                hasInline = false;
                return inlineValue;
            }
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tr8420p-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--version") {
            std::printf("tr8420p-sim %s\n", TR8420P_VERSION);
            return 0;
        } else if (a == "--tcp")
            o.tcpPort = std::atoi(next().c_str());
        else if (a == "--rtu-over-tcp")
            o.rtuTcpPort = std::atoi(next().c_str());
        else if (a == "--port")
            o.port = std::atoi(next().c_str());
        else if (a == "--link")
            o.linkPath = next();
        else if (a == "--address") {
            o.addresses = addressList(next());
            o.address = o.addresses.empty() ? 0 : o.addresses.front();
        } else if (a == "--baud")
            o.baud = std::atoi(next().c_str());
        else if (a == "--parity") {
            const std::string v = next();
            bool known = false;
            for (const tr::ParityCode p :
                 {tr::ParityCode::None, tr::ParityCode::Odd, tr::ParityCode::Even})
                if (v == tr::parityName(p)) {
                    o.parity = p;
                    known = true;
                }
            if (!known) {
                std::fprintf(stderr, "tr8420p-sim: parity must be none, odd or even\n");
                return 2;
            }
        } else if (a == "--pace")
            o.pace = true;
        else if (a == "--turnaround")
            o.turnaroundMs = std::max(0, std::atoi(next().c_str()));
        else if (a == "--turnaround-file")
            o.turnaroundFile = next();
        else if (a == "--count-requests")
            o.countRequests = true;
        else if (a == "--frames-file")
            o.framesFile = next();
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
        else if (a == "--exception-input")
            o.exceptionInput = std::atoi(next().c_str());
        else if (a == "--exception-write")
            o.exceptionWrite = std::atoi(next().c_str());
        else if (a == "--quiet")
            o.quiet = true;
        else {
            std::fprintf(stderr, "tr8420p-sim: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
        if (hasInline) {
            std::fprintf(stderr, "tr8420p-sim: %s takes no value\n", a.c_str());
            return 2;
        }
    }
    const std::string faults[] = {"none",          "silent",         "late",      "badcrc",
                                  "exception",     "noise",          "duplicate", "vanish",
                                  "wrong-address", "wrong-function", "short",     "bad-count"};
    if (std::find(std::begin(faults), std::end(faults), o.fault) == std::end(faults)) {
        std::fprintf(stderr, "tr8420p-sim: unknown fault %s\n", o.fault.c_str());
        return 2;
    }
    if (o.exceptionWrite < 0 || o.exceptionWrite > 255) {
        std::fprintf(stderr, "tr8420p-sim: --exception-write must be 1..255\n");
        return 2;
    }
    if (o.exceptionInput < 0 || o.exceptionInput > 255) {
        std::fprintf(stderr, "tr8420p-sim: --exception-input must be 1..255\n");
        return 2;
    }
    if (o.port < 1 || o.port > 255 || o.addresses.empty() || o.tcpPort < 0 || o.tcpPort > 65535 ||
        o.rtuTcpPort < 0 || o.rtuTcpPort > 65535) {
        std::fprintf(stderr, "tr8420p-sim: port must be 1..255, addresses 1..247 (1,2,5-8) and "
                             "the TCP port 1..65535\n");
        return 2;
    }
    const auto baudCode = tr::baudCodeOf(o.baud);
    if (!baudCode) {
        std::fprintf(stderr, "tr8420p-sim: baud must be 4800, 9600 or 19200\n");
        return 2;
    }
    parameter(HoldingRegister::Address).value = int16_t(o.address);
    parameter(HoldingRegister::Baud).value = int16_t(*baudCode);
    parameter(HoldingRegister::Parity).value = int16_t(o.parity);
    // The frames file holds 0 before the link appears, so that whoever waits
    // for the link can read it.
    long frames = 0;
    if (!o.framesFile.empty()) {
        std::error_code dirError;
        fs::create_directories(fs::path(o.framesFile).parent_path(), dirError);
        writeFramesFile(o.framesFile, frames);
    }

    // Every meter on the line starts from the same parameters, at its own
    // address; the tables hold the first one's.
    const bool several = o.addresses.size() > 1;
    std::map<int, Unit> units;
    for (const int a : o.addresses) {
        Unit& u = units[a];
        std::copy(std::begin(holding), std::end(holding), std::begin(u.holding));
        u.holding[tr::wireAddress(HoldingRegister::Address)].value = int16_t(a);
        std::copy(std::begin(relay), std::end(relay), std::begin(u.relay));
        u.meter.t0 = nowSeconds();
        u.centre = several ? o.value + 100.0 * a : o.value;
    }
    if (o.tcpPort > 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        std::signal(SIGPIPE, SIG_IGN);
        return serveTcp(o, units);
    }

    int master = -1, slave = -1;
    char name[128] = {};
    // Over TCP, the line is the connection of the client accepted last.
    int listener = -1;
    const auto acceptClient = [&]() {
        while (!stopRequested) {
            pollfd pfd{listener, POLLIN, 0};
            if (::poll(&pfd, 1, 200) > 0) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c != -1)
                    return c;
            }
        }
        return -1;
    };
    std::string link;
    std::error_code ec;
    if (o.rtuTcpPort > 0) {
        std::signal(SIGPIPE, SIG_IGN);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(uint16_t(o.rtuTcpPort));
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == -1 ||
            ::listen(listener, 4) == -1) {
            std::fprintf(stderr, "tr8420p-sim: cannot listen on 127.0.0.1:%d\n", o.rtuTcpPort);
            return 1;
        }
        std::strcpy(name, "/dev/null"); // the RTU context's device: never opened
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
        if (!o.quiet) {
            std::printf("tr8420p-sim: RTU over TCP on 127.0.0.1:%d\n", o.rtuTcpPort);
            std::fflush(stdout);
        }
        master = acceptClient();
        if (master == -1)
            return 0;
    } else if (openpty(&master, &slave, name, nullptr, nullptr) == -1) {
        std::perror("tr8420p-sim: openpty");
        return 1;
    }
    if (listener == -1) {
        termios tio;
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);

        link = o.linkPath.empty() ? mb485::portLink(o.port) : o.linkPath;
        fs::create_directories(fs::path(link).parent_path(), ec);
        fs::remove(link, ec);
        fs::create_symlink(name, link, ec);
        if (ec) {
            std::fprintf(stderr, "tr8420p-sim: cannot link %s: %s\n", link.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGHUP, onSignal);

    // The context reads requests and writes answers on the master side.
    // libmodbus expects the answer of another meter after a request for it
    // and would take our next request for that answer; no other meter is on
    // this line, so after such a request the context is made afresh.
    int address = o.address;
    auto newContext = [&]() {
        modbus_t* c = modbus_new_rtu(name, o.baud, tr::parityLetter(o.parity), 8, 1);
        modbus_set_slave(c, address);
        modbus_set_socket(c, master);
        modbus_set_indication_timeout(c, 0, 200000); // wake up to see SIGTERM
        return c;
    };
    modbus_t* ctx = newContext();
    modbus_mapping_t* map = modbus_mapping_new(0, tr::DiscreteInputCount, tr::HoldingRegisterCount,
                                               tr::InputRegisterCount);

    if (!o.quiet && listener == -1) {
        std::printf("tr8420p-sim: meter at address %d on %s, linked as %s\n", o.address, name,
                    link.c_str());
        std::fflush(stdout);
    }

    // The tables hold the state of the meter last asked; a request for
    // another one swaps that one's in.
    int current = o.address;
    auto select = [&](int a) {
        if (a == current)
            return;
        swapIn(units[current]);
        swapIn(units[a]);
        current = a;
    };
    // Seconds per character: 1 start, 8 data, the parity bit if any, 1 stop.
    const double charTime = (o.parity == tr::ParityCode::None ? 10.0 : 11.0) / o.baud;
    const double frameGap = 3.5 * charTime; // the silence that ends a frame
    double lineFreeAt = 0;                  // with --pace: when the next request may start
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    long requests = 0;
    std::mt19937 noiseRng(7);

    while (!stopRequested) {
        int rc = modbus_receive(ctx, query);
        const double received = nowSeconds();
        if (rc == -1 && listener != -1 && errno != ETIMEDOUT && errno != EINTR &&
            errno != EMBBADCRC && errno != EMBBADDATA) {
            // The client went away: serve the next one.
            ::close(master);
            master = acceptClient();
            if (master == -1)
                break;
            modbus_free(ctx);
            ctx = newContext();
            continue;
        }
        if (rc == -1) {
            // Nothing arrived (ETIMEDOUT, EINTR), or a frame that is broken or
            // too long to be a request: the meter does not answer it.
            if (errno != ETIMEDOUT && errno != EINTR)
                writeFramesFile(o.framesFile, ++frames);
            continue;
        }
        writeFramesFile(o.framesFile, ++frames);
        if (rc == 0) { // addressed to another meter
            // One of ours when it is on the line: every request we serve is
            // 8 bytes with its checksum last.
            constexpr int RequestLength = 8;
            const bool ours = units.count(query[0]) && crc16(query, RequestLength - 2) ==
                                                           uint16_t(query[6] | (query[7] << 8));
            if (ours)
                address = query[0];
            modbus_free(ctx);
            ctx = newContext();
            if (!ours)
                continue;
            rc = RequestLength;
        }
        select(address);
        Meter& meter = units[current].meter;
        ++requests;
        const int function = query[1];
        const int start = (query[2] << 8) | query[3];
        const int count = (query[4] << 8) | query[5];
        const bool broadcast = query[0] == 0;
        const bool hit = o.fault != "none" && requests % o.faultEvery == 0;

        meter.update(received, units[current].centre);
        meter.fill(map, received);
        if (several)
            map->tab_input_registers[tr::InputRegisterCount - 1] = uint16_t(current);
        if (o.countRequests)
            map->tab_input_registers[tr::wireAddress(InputRegister::MeasuredValue)] =
                uint16_t(requests);

        if (o.fault == "vanish" && o.vanishAfter > 0 && requests > o.vanishAfter)
            break;

        // What goes back: nothing, an exception, or the answer; its length
        // sets the answer's wire time.
        int exception = 0;
        if (hit && o.fault == "exception")
            exception = MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
        else if (o.exceptionInput && function == 0x04)
            exception = o.exceptionInput; // the measurement fails, the rest answers
        else if (o.exceptionWrite && function == 0x06)
            exception = o.exceptionWrite;
        else if (function == 0x06) {
            const int16_t value = int16_t(count);
            if (start >= tr::HoldingRegisterCount)
                exception = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
            else if (value < holding[start].low || value > holding[start].high)
                exception = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        const bool silent = broadcast || (hit && o.fault == "silent");
        int answerBytes = exception ? 5 : answerLength(function, start, count);
        if (hit && o.fault == "noise")
            answerBytes += NoiseBytes;
        if (hit && o.fault == "duplicate")
            answerBytes *= 2;

        // When the answer is due: with --pace, the request's own wire time
        // (it cannot start before the line is free), the silence that ends it
        // and the turnaround, then the answer's wire time, as its last
        // character arrives; without, the turnaround alone.
        double due = received;
        if (o.pace) {
            const double requestEnd = std::max(received, lineFreeAt) + rc * charTime;
            lineFreeAt = requestEnd + frameGap;
            due = requestEnd + frameGap;
        }
        if (!silent) {
            due += turnaroundMs(o) / 1000.0;
            if (hit && o.fault == "late")
                due += o.lateMs / 1000.0;
            if (o.pace) {
                due += answerBytes * charTime;
                lineFreeAt = due + frameGap;
            }
            sleepUntil(due);
            if (stopRequested)
                break;
        }

        // A write takes effect unless the meter lost it (no answer, a broken
        // one, an exception); a broadcast write takes effect unanswered.
        const bool lost =
            hit && (o.fault == "silent" || o.fault == "badcrc" || o.fault == "exception");
        if (function == 0x06 && !exception && !lost) {
            holding[start].value = int16_t(count);
            // The meter answers at its new address from now on.
            if (start == tr::wireAddress(HoldingRegister::Address) && count != current &&
                !units.count(count)) {
                units[count] = units[current];
                units.erase(current);
                current = address = count;
                modbus_set_slave(ctx, address);
            }
        }
        if (silent)
            continue;
        if (exception) {
            modbus_reply_exception(ctx, query, unsigned(exception));
        } else if (hit && o.fault == "badcrc") {
            // An answer of the right length whose checksum is wrong.
            uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH] = {};
            const int len = answerBytes;
            frame[0] = query[0];
            frame[1] = uint8_t(function);
            if (function <= 0x04)
                frame[2] = uint8_t(len - 5);
            else
                std::memcpy(frame + 2, query + 2, 4);
            frame[len - 2] = 0xDE;
            frame[len - 1] = 0xAD;
            (void)!write(master, frame, size_t(len));
        } else if (hit && (o.fault == "wrong-address" || o.fault == "wrong-function" ||
                           o.fault == "short" || o.fault == "bad-count")) {
            const std::string answer =
                faulty(answerOf(ctx, master, query, rc, map), o.fault, function);
            (void)!write(master, answer.data(), answer.size());
        } else if (hit && o.fault == "duplicate") {
            // The answer and a copy of it in one write, so that the copy is
            // there as soon as the answer is.
            std::string twice = answerOf(ctx, master, query, rc, map);
            twice += twice;
            (void)!write(master, twice.data(), twice.size());
        } else {
            if (hit && o.fault == "noise") {
                uint8_t junk[NoiseBytes];
                for (auto& b : junk)
                    b = uint8_t(noiseRng());
                (void)!write(master, junk, sizeof junk);
            }
            modbus_reply(ctx, query, rc, map);
        }
    }

    if (!link.empty())
        fs::remove(link, ec);
    modbus_mapping_free(map);
    modbus_free(ctx); // the master descriptor is closed with the process
    if (slave != -1)
        close(slave);
    if (master != -1)
        close(master);
    if (listener != -1)
        close(listener);
    return 0;
}
