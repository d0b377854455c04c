// One poll tick through the program's poll cycle and link library, beside the
// same four requests made by a bare libmodbus loop; a silent meter; a meter
// paced to the wire at 9600 baud.
#include <modbus/modbus.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "BenchSupport.h"
#include "LinkLibrary.h"
#include "Poller.h"
#include "TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

std::unique_ptr<DataDir> data;

// A simulated meter on port 1, opened at 9600 baud, and the poll cycle on it.
struct PolledMeter {
    explicit PolledMeter(const QStringList& simArgs = {}) : sim(simArgs)
    {
        state.link.port = 1;
        state.link.address = 1;
        link.openPort(1, 1, 0);
    }
    ~PolledMeter() { link.closePort(1); }
    Simulator sim;
    MeterState state;
    LinkLibrary link{binDir() + QStringLiteral("/libmodbus485.so")};
    Poller poll{state, link};
};

void BM_PollTickMet1(benchmark::State& st)
{
    PolledMeter m;
    for (auto _ : st)
        m.poll.pollOnce();
    if (m.state.readings[2] < 4990)
        st.SkipWithError("the meter did not answer");
}

// The same four calls through the run-time binding, without the yields.
void BM_PollTickLibrary(benchmark::State& st)
{
    PolledMeter m;
    for (auto _ : st) {
        m.link.readInputRegisters(1, 1, 1, m.state.inputRegs.data());
        m.link.readHoldingRegisters(1, 1, 1, m.state.paramRegs.data());
        for (int i = 0; i < 2; ++i)
            if (const auto b = m.link.readDiscreteInput(1, 1, i + 1))
                m.state.relays[size_t(i)] = *b;
    }
}

void BM_PollTickBareLibmodbus(benchmark::State& st)
{
    Simulator sim;
    const QByteArray dev = (data->portLink(1)).toLocal8Bit();
    modbus_t* ctx = modbus_new_rtu(dev.constData(), 9600, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_connect(ctx);
    uint16_t regs[16];
    uint8_t bit;
    int failures = 0;
    for (auto _ : st) {
        failures += modbus_read_input_registers(ctx, 0, 8, regs) != 8;
        failures += modbus_read_registers(ctx, 0, 16, regs) != 16;
        failures += modbus_read_input_bits(ctx, 0, 1, &bit) != 1;
        failures += modbus_read_input_bits(ctx, 1, 1, &bit) != 1;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    if (failures)
        st.SkipWithError("the meter did not answer");
}

// Paced at 9600 baud the wire sets the floor: 4 requests of 8 bytes and
// answers of 21, 37, 6 and 6 bytes, 11 bit times a byte.
void BM_PollTickPaced9600(benchmark::State& st)
{
    PolledMeter m({QStringLiteral("--pace"), QStringLiteral("--baud"), QStringLiteral("9600")});
    QElapsedTimer t;
    t.start();
    for (auto _ : st)
        m.poll.pollOnce();
    const double tickMs = double(t.nsecsElapsed()) / 1e6 / double(st.iterations());
    const double floorMs = (4 * 8 + 21 + 37 + 6 + 6) * 11 * 1000.0 / 9600;
    st.counters["wire_floor_ms"] = floorMs;
    st.counters["ratio_to_floor"] = tickMs / floorMs;
}

// A silent meter: how long one tick blocks the thread, and its longest call.
void BM_PollTickSilent9600(benchmark::State& st)
{
    PolledMeter m({QStringLiteral("--fault"), QStringLiteral("silent")});
    Poller& poll = m.poll;
    QElapsedTimer call;
    qint64 longestCall = 0, longestTick = 0;
    poll.yield = [&] {
        longestCall = std::max(longestCall, call.nsecsElapsed());
        QCoreApplication::processEvents();
        call.restart();
    };
    for (auto _ : st) {
        QElapsedTimer tick;
        tick.start();
        call.start();
        poll.pollOnce();
        longestTick = std::max(longestTick, tick.nsecsElapsed());
        // The poll timer comes every 500 ms.
        st.PauseTiming();
        QThread::msleep(500);
        st.ResumeTiming();
    }
    st.counters["longest_call_ms"] = double(longestCall) / 1e6;
    st.counters["longest_tick_ms"] = double(longestTick) / 1e6;
}

} // namespace

BENCHMARK(BM_PollTickMet1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollTickLibrary)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollTickBareLibmodbus)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollTickPaced9600)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PollTickSilent9600)->Unit(benchmark::kMillisecond)->Iterations(12);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    const int r = tr::bench::runWithRatios(argc, argv,
                                           {{"BM_PollTickMet1", "BM_PollTickBareLibmodbus"},
                                            {"BM_PollTickLibrary", "BM_PollTickBareLibmodbus"}});
    data.reset();
    return r;
}
