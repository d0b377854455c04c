// The logger's Modbus TCP server: a read of polled registers through the
// real logger (three simulated meters on a pseudo-terminal paced to 9600
// bit/s) beside a bare libmodbus TCP server in this process answering the
// same registers from a mapping with modbus_reply; four clients reading as
// fast as they can, and a client writing once a second, against the records
// every meter keeps meanwhile. And the same read on the line's local
// socket, which the logger offers to the window of its user.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <modbus/modbus.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "BenchSupport.h"
#include "core/MeterRegisters.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

constexpr int Meters = 3;

// The record time of now, as the logger writes it: local days since 1899-12-30.
double recordNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return double(now.toMSecsSinceEpoch() / 1000.0 + now.offsetFromUtc()) / 86400.0 + 25569.0;
}

modbus_t* client(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// A libmodbus client on the logger's local socket of a line: a TCP context
// that never connects itself, on the connected socket.
modbus_t* localClient(const QString& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof addr.sun_path)
        return nullptr;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", MODBUS_TCP_DEFAULT_PORT);
    modbus_set_socket(ctx, fd);
    modbus_set_response_timeout(ctx, 2, 0);
    return ctx;
}

// A bare libmodbus TCP server on a thread of its own: one client at a time,
// modbus_receive and modbus_reply from a mapping of the meter's registers.
struct BareServer {
    int port = freeLoopbackPort();
    std::atomic<bool> stop{false};
    std::thread thread;
    BareServer()
    {
        thread = std::thread([this] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_mapping_t* map =
                modbus_mapping_new(0, DiscreteInputCount, HoldingRegisterCount, InputRegisterCount);
            for (int i = 0; i < InputRegisterCount; ++i)
                map->tab_input_registers[i] = uint16_t(2200 + i);
            int listener = modbus_tcp_listen(ctx, 1);
            modbus_set_indication_timeout(ctx, 0, 200000);
            uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
            while (!stop) {
                if (modbus_tcp_accept(ctx, &listener) == -1)
                    break;
                while (!stop) {
                    const int rc = modbus_receive(ctx, query);
                    if (rc == -1 && errno == ETIMEDOUT)
                        continue;
                    if (rc <= 0)
                        break;
                    modbus_reply(ctx, query, rc, map);
                }
                modbus_close(ctx);
            }
            ::close(listener);
            modbus_mapping_free(map);
            modbus_free(ctx);
        });
        QThread::msleep(200);
    }
    ~BareServer()
    {
        stop = true;
        thread.join();
    }
};

// The real logger on three meters of one paced line, serving them.
struct LoggerRun {
    std::unique_ptr<DataDir> data = std::make_unique<DataDir>();
    std::unique_ptr<Simulator> sim;
    QProcess logger;
    int port = freeLoopbackPort();
    bool ready = false;
    LoggerRun()
    {
        sim = std::make_unique<Simulator>(QStringList{"--address", "1-3", "--pace"});
        if (!sim->isReady())
            return;
        logger.setStandardErrorFile(QProcess::nullDevice());
        logger.start(binDir() + QStringLiteral("/tr8420p-logger"),
                     {"--port", "1", "--address", "1-3", "--serve", QString::number(port)});
        if (!logger.waitForStarted(5000))
            return;
        // Every meter answering through the server.
        for (int i = 0; i < 300 && !ready; ++i) {
            QThread::msleep(100);
            modbus_t* ctx = client(port);
            if (!ctx)
                continue;
            uint16_t regs[8];
            bool all = true;
            for (int a = 1; a <= Meters; ++a) {
                modbus_set_slave(ctx, a);
                all = all && modbus_read_input_registers(ctx, 0, 8, regs) == 8;
            }
            modbus_close(ctx);
            modbus_free(ctx);
            ready = all;
        }
    }
    ~LoggerRun()
    {
        if (logger.state() != QProcess::NotRunning) {
            ::kill(pid_t(logger.processId()), SIGTERM);
            logger.waitForFinished(10000);
        }
    }
    // The fewest fresh records any meter kept in [from, to] (record times),
    // as a share of the seconds between them.
    double freshShare(double from, double to) const
    {
        double least = 1.0;
        for (int a = 1; a <= Meters; ++a) {
            SqlFile c(data->path() + QStringLiteral("/meters/com1-%1/Rdatabj.db").arg(a));
            const int fresh =
                c.value(
                     QStringLiteral(
                         "SELECT count(*) FROM pv_data p WHERE w_date + w_time BETWEEN ?1 AND ?2 "
                         "AND NOT EXISTS (SELECT 1 FROM link_log l WHERE l.kind <> 'closed' AND "
                         "p.w_date + p.w_time >= l.start_date + l.start_time - 1e-9 AND "
                         "(l.end_date IS NULL OR p.w_date + p.w_time <= l.end_date + l.end_time + "
                         "1e-9))"),
                     {from, to})
                    .toInt();
            least = std::min(least, fresh / std::max(1.0, (to - from) * 86400.0));
        }
        return least;
    }
};

std::unique_ptr<LoggerRun> logger;
std::unique_ptr<BareServer> bare;

void readLoop(benchmark::State& state, modbus_t* ctx)
{
    if (!ctx) {
        state.SkipWithError("cannot connect");
        return;
    }
    modbus_set_slave(ctx, 2);
    uint16_t regs[8];
    for (auto _ : state)
        if (modbus_read_input_registers(ctx, 0, 8, regs) != 8) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
    state.counters["reads_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    modbus_close(ctx);
    modbus_free(ctx);
}

void BM_ServeReadPolled(benchmark::State& state)
{
    if (!logger->ready)
        return state.SkipWithError("the logger is not serving");
    readLoop(state, client(logger->port));
}

void BM_LineSocketReadPolled(benchmark::State& state)
{
    if (!logger->ready)
        return state.SkipWithError("the logger is not serving");
    readLoop(state, localClient(logger->data->path() + QStringLiteral("/logger/line-0.sock")));
}

void BM_BareReplyFromMapping(benchmark::State& state)
{
    readLoop(state, client(bare->port));
}

// Four clients reading meter 1..3 as fast as they can for 20 s: reads per
// second, and the share of each second's record every meter kept fresh.
void BM_FourClientsRecordsKept(benchmark::State& state)
{
    if (!logger->ready)
        return state.SkipWithError("the logger is not serving");
    constexpr int Seconds = 20;
    std::atomic<long> reads{0}, failures{0};
    for (auto _ : state) {
        const double from = recordNow() + 1.0 / 86400.0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < 4; ++i)
            clients.emplace_back([&, i] {
                modbus_t* ctx = client(logger->port);
                uint16_t regs[16];
                for (int n = 0; ctx && !stop; ++n) {
                    modbus_set_slave(ctx, 1 + (n + i) % Meters);
                    const int rc = n % 2 ? modbus_read_registers(ctx, 0, 16, regs)
                                         : modbus_read_input_registers(ctx, 0, 8, regs);
                    (rc > 0 ? reads : failures)++;
                }
                if (ctx) {
                    modbus_close(ctx);
                    modbus_free(ctx);
                }
            });
        QThread::sleep(Seconds);
        stop = true;
        for (std::thread& t : clients)
            t.join();
        const double to = recordNow() - 1.0 / 86400.0;
        QThread::sleep(3); // the last records reach their files
        state.SetIterationTime(Seconds);
        state.counters["reads_per_s"] = double(reads) / Seconds;
        state.counters["failed_reads"] = double(failures);
        state.counters["fresh_pct_min"] = 100.0 * logger->freshShare(from, to);
    }
}

// A client writing a parameter of meter 2 once a second for 30 s, the line's
// own schedule beside it: the share of fresh records every meter kept.
void BM_WriterOnceASecondRecordsKept(benchmark::State& state)
{
    if (!logger->ready)
        return state.SkipWithError("the logger is not serving");
    constexpr int Seconds = 30;
    for (auto _ : state) {
        modbus_t* ctx = client(logger->port);
        modbus_set_slave(ctx, 2);
        const double from = recordNow() + 1.0 / 86400.0;
        int written = 0;
        double writeMs = 0;
        for (int s = 0; s < Seconds; ++s) {
            QElapsedTimer t;
            t.start();
            written +=
                modbus_write_register(ctx, wireAddress(HoldingRegister::DecimalPoint), s % 2) == 1;
            writeMs += double(t.nsecsElapsed()) / 1e6;
            QThread::msleep(std::max<qint64>(0, 1000 - t.elapsed()));
        }
        const double to = recordNow() - 1.0 / 86400.0;
        modbus_close(ctx);
        modbus_free(ctx);
        QThread::sleep(3);
        state.SetIterationTime(Seconds);
        state.counters["writes_taken"] = written;
        state.counters["write_ms_mean"] = writeMs / Seconds;
        state.counters["fresh_pct_min"] = 100.0 * logger->freshShare(from, to);
    }
}

} // namespace

BENCHMARK(BM_ServeReadPolled)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_LineSocketReadPolled)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BareReplyFromMapping)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_FourClientsRecordsKept)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WriterOnceASecondRecordsKept)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bare = std::make_unique<BareServer>();
    logger = std::make_unique<LoggerRun>();
    const int code =
        tr::bench::runWithRatios(argc, argv,
                                 {{"BM_ServeReadPolled", "BM_BareReplyFromMapping"},
                                  {"BM_LineSocketReadPolled", "BM_BareReplyFromMapping"}});
    logger.reset();
    bare.reset();
    return code;
}
