// The link's figures: one poll through the link worker, with and without
// the trace, beside the same four requests made by a bare libmodbus loop; a paced poll beside the
// physical floor of its frames; how long the GUI thread is kept waiting while a healthy, a slow or
// a silent meter is polled, with the exchanges on the link thread and on the GUI thread itself,
// beside a bare Qt window with the same timers while a plain thread polls the same meter through
// bare libmodbus; and a register write's latency while the poll runs, beside one bare libmodbus
// write on the idle line and the wire's floor of its two frames.
#include <modbus/modbus.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "BenchSupport.h"
#include "core/MeterRegisters.h"
#include "link/LinkLibrary.h"
#include "link/LinkWorker.h"
#include "link/Poller.h"
#include "link/TraceQueue.h"
#include "station/Station.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// The window's line: port 1 with one meter at address 1.
LineSpec portOne()
{
    LineSpec line;
    line.port = 1;
    line.addresses = {1};
    return line;
}

std::unique_ptr<DataDir> data;

QStringList paced(int baud)
{
    return {QStringLiteral("--pace"), QStringLiteral("--baud"), QString::number(baud)};
}

BaudCode baudCode(int baud)
{
    return baudCodeOf(baud).value_or(BaudCode::Baud9600);
}

// A simulated meter on port 1 and the link worker on the calling thread.
struct WorkerOnMeter {
    explicit WorkerOnMeter(const QStringList& simArgs = {}, int baud = 9600) : sim(simArgs)
    {
        settings = {1, baudCode(baud), ParityCode::None, 1};
        worker.open(settings);
    }
    ~WorkerOnMeter() { worker.close(1); }
    Simulator sim;
    LinkSettings settings;
    LinkLibrary link{binDir() + QStringLiteral("/libmodbus485.so")};
    LinkWorker worker{link};
};

void BM_PollThroughWorker(benchmark::State& st)
{
    WorkerOnMeter m;
    int answered = 0;
    QObject::connect(&m.worker, &LinkWorker::polled,
                     [&](const PollReport& r) { answered += r.inputResult == 0; });
    for (auto _ : st)
        m.worker.poll(m.settings);
    if (answered != int(st.iterations()))
        st.SkipWithError("the meter did not answer");
}

// The same poll while the library traces every frame into the queue, which
// is drained every ten polls as the monitor's timer would.
void BM_PollThroughWorkerTraced(benchmark::State& st)
{
    WorkerOnMeter m;
    int answered = 0;
    QObject::connect(&m.worker, &LinkWorker::polled,
                     [&](const PollReport& r) { answered += r.inputResult == 0; });
    TraceQueue& queue = TraceQueue::instance();
    if (!queue.attach(m.link, true)) {
        st.SkipWithError("the link library cannot trace");
        return;
    }
    size_t frames = 0;
    int n = 0;
    for (auto _ : st) {
        m.worker.poll(m.settings);
        if (++n % 10 == 0)
            frames += queue.take().size();
    }
    frames += queue.take().size();
    queue.attach(m.link, false);
    st.counters["frames_per_poll"] = double(frames) / double(st.iterations());
    if (answered != int(st.iterations()))
        st.SkipWithError("the meter did not answer");
}

// A bare libmodbus context on port 1, 8N1, slave 1.
modbus_t* bareContext(int baud)
{
    const QByteArray dev = (data->portLink(1)).toLocal8Bit();
    modbus_t* ctx = modbus_new_rtu(dev.constData(), baud, 'N', 8, 1);
    modbus_set_slave(ctx, 1);
    modbus_connect(ctx);
    return ctx;
}

// The poll's four requests; the number that failed.
int barePoll(modbus_t* ctx)
{
    uint16_t regs[16];
    uint8_t bit;
    int failures = 0;
    failures += modbus_read_input_registers(ctx, 0, 8, regs) != 8;
    failures += modbus_read_registers(ctx, 0, 16, regs) != 16;
    failures += modbus_read_input_bits(ctx, 0, 1, &bit) != 1;
    failures += modbus_read_input_bits(ctx, 1, 1, &bit) != 1;
    return failures;
}

void BM_PollBareLibmodbus(benchmark::State& st)
{
    Simulator sim;
    modbus_t* ctx = bareContext(9600);
    int failures = 0;
    for (auto _ : st)
        failures += barePoll(ctx);
    modbus_close(ctx);
    modbus_free(ctx);
    if (failures)
        st.SkipWithError("the meter did not answer");
}

// The physical floor of one poll at 8N1: four requests of 8 bytes, answers
// of 21, 37, 6 and 6 bytes, 10 bit times a character, and 3.5 characters of
// silence before each of the eight frames.
double pollFloorMs(int baud)
{
    const double charMs = 10 * 1000.0 / baud;
    return (4 * 8 + 21 + 37 + 6 + 6) * charMs + 8 * 3.5 * charMs;
}

// The physical floor of one register write (function 06) at 8N1: a request
// and its echo of 8 bytes each, 3.5 characters of silence before each.
double writeFloorMs(int baud)
{
    const double charMs = 10 * 1000.0 / baud;
    return (8 + 8) * charMs + 2 * 3.5 * charMs;
}

// A floor as a figure of the run, so that the table sets figures beside it.
void floorFigure(benchmark::State& st, double ms)
{
    for (auto _ : st)
        st.SetIterationTime(ms / 1000);
}
void BM_PollFloor9600(benchmark::State& st)
{
    floorFigure(st, pollFloorMs(9600));
}
void BM_WriteFloor9600(benchmark::State& st)
{
    floorFigure(st, writeFloorMs(9600));
}

void BM_PollPaced9600(benchmark::State& st)
{
    WorkerOnMeter m(paced(9600));
    QElapsedTimer t;
    t.start();
    for (auto _ : st)
        m.worker.poll(m.settings);
    const double pollMs = double(t.nsecsElapsed()) / 1e6 / double(st.iterations());
    st.counters["floor_ms"] = pollFloorMs(9600);
    st.counters["ratio_to_floor"] = pollMs / pollFloorMs(9600);
}

// The GUI thread's longest stall over 4 s, with a probe that asks to run
// every 10 ms: how much later than asked it ran, at the worst.
double longestStallMs()
{
    double longest = 0;
    QElapsedTimer sinceProbe;
    sinceProbe.start();
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceProbe.nsecsElapsed()) / 1e6 - 10);
        sinceProbe.restart();
    });
    probe.start();
    QEventLoop loop;
    QTimer::singleShot(4000, &loop, &QEventLoop::quit);
    loop.exec();
    return std::max(longest, 1e-3);
}

// Runs the engine's poll against a meter for a while and measures the GUI
// thread's longest stall; it is the figure's time.
void guiStall(benchmark::State& st, const QStringList& simArgs, int baud, bool linkThread)
{
    Simulator sim(simArgs);
    FixedClock clock;
    StationOptions o;
    o.polling = StationPolling::Window;
    o.aloneSampleDbPath = data->dbPath();
    o.linkThread = linkThread;
    Station station(clock, o);
    station.build({portOne()});
    station.start();
    station.meterToDrive(0).stopLoggerTimer(); // the link alone
    station.openLine(0, {1, baudCode(baud), ParityCode::None, 1});
    double longest = 0;
    int polls = 0;
    QObject::connect(station.line(0).line().poller(), &Poller::pollFinished, [&] { ++polls; });
    for (auto _ : st) {
        longest = longestStallMs();
        st.SetIterationTime(longest / 1000);
    }
    station.closeLine(0);
    st.counters["longest_stall_ms"] = longest;
    st.counters["polls"] = polls;
}

// The bare side: a shown Qt window with the poll's timer (which only
// counts) and the same probe, while a plain thread polls the same meter
// every poll period through bare libmodbus.
void guiStallBareWindow(benchmark::State& st, const QStringList& simArgs, int baud)
{
    Simulator sim(simArgs);
    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        modbus_t* ctx = bareContext(baud);
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            barePoll(ctx);
            ++polls;
            next = std::max(next + std::chrono::milliseconds(PollIntervalMs),
                            std::chrono::steady_clock::now());
            while (!stop && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    QWidget window;
    window.resize(800, 600);
    window.show();
    // Its first paint (the style, the fonts) before the probe starts.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; }); // the timer alone
    tick.start(PollIntervalMs);
    double longest = 0;
    for (auto _ : st) {
        longest = longestStallMs();
        st.SetIterationTime(longest / 1000);
    }
    stop = true;
    poller.join();
    st.counters["longest_stall_ms"] = longest;
    st.counters["polls"] = polls.load();
    st.counters["ticks"] = ticks;
}

void BM_GuiStallPaced4800(benchmark::State& st)
{
    guiStall(st, paced(4800), 4800, true);
}
void BM_GuiStallPaced4800OnGuiThread(benchmark::State& st)
{
    guiStall(st, paced(4800), 4800, false);
}
void BM_GuiStallPaced9600(benchmark::State& st)
{
    guiStall(st, paced(9600), 9600, true);
}
void BM_GuiStallPaced9600OnGuiThread(benchmark::State& st)
{
    guiStall(st, paced(9600), 9600, false);
}
const QStringList Silent = {QStringLiteral("--fault"), QStringLiteral("silent")};
void BM_GuiStallSilent(benchmark::State& st)
{
    guiStall(st, Silent, 9600, true);
}
void BM_GuiStallSilentOnGuiThread(benchmark::State& st)
{
    guiStall(st, Silent, 9600, false);
}
const QStringList Slow = {QStringLiteral("--pace"), QStringLiteral("--turnaround"),
                          QStringLiteral("500")};
void BM_GuiStallSlow500(benchmark::State& st)
{
    guiStall(st, Slow, 9600, true);
}
void BM_GuiStallSlow500OnGuiThread(benchmark::State& st)
{
    guiStall(st, Slow, 9600, false);
}
void BM_GuiStallPaced4800BareWindow(benchmark::State& st)
{
    guiStallBareWindow(st, paced(4800), 4800);
}
void BM_GuiStallPaced9600BareWindow(benchmark::State& st)
{
    guiStallBareWindow(st, paced(9600), 9600);
}
void BM_GuiStallSlow500BareWindow(benchmark::State& st)
{
    guiStallBareWindow(st, Slow, 9600);
}
void BM_GuiStallSilentBareWindow(benchmark::State& st)
{
    guiStallBareWindow(st, Silent, 9600);
}

// From the write's request to its result while the poll runs at 9600 baud:
// it waits for at most the exchange in progress.
void BM_WriteLatencyWhilePolling(benchmark::State& st)
{
    Simulator sim(paced(9600));
    FixedClock clock;
    StationOptions o;
    o.polling = StationPolling::Window;
    o.aloneSampleDbPath = data->dbPath();
    Station station(clock, o);
    station.build({portOne()});
    station.start();
    station.meterToDrive(0).stopLoggerTimer();
    station.openLine(0, {1, BaudCode::Baud9600, ParityCode::None, 1});
    QElapsedTimer asked;
    qint64 longest = 0;
    bool finished = false;
    int failed = 0;
    QObject::connect(&station.meterToDrive(0), &Meter::writeFinished,
                     [&](quint64, int, int32_t, CallResult first, CallResult) {
                         longest = std::max(longest, asked.nsecsElapsed());
                         failed += first != 0;
                         finished = true;
                     });
    int32_t value = 2400;
    for (auto _ : st) {
        // Ask at a different moment of the poll each time.
        st.PauseTiming();
        QEventLoop pause;
        QTimer::singleShot(37 + (value % 7) * 53, &pause, &QEventLoop::quit);
        pause.exec();
        st.ResumeTiming();
        finished = false;
        asked.start();
        station.meterToDrive(0).writeRegister(int(HoldingRegister::Alarm1PullIn), ++value);
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    station.closeLine(0);
    st.counters["longest_ms"] = double(longest) / 1e6;
    st.counters["one_poll_floor_ms"] = pollFloorMs(9600);
    if (failed)
        st.SkipWithError("a write failed");
}

// The same write through a bare libmodbus context on the idle line, to the
// same paced meter at the same baud rate.
void BM_WriteLatencyBareLibmodbus(benchmark::State& st)
{
    Simulator sim(paced(9600));
    modbus_t* ctx = bareContext(9600);
    int failures = 0;
    int value = 2400;
    for (auto _ : st)
        failures +=
            modbus_write_register(ctx, wireAddress(HoldingRegister::Alarm1PullIn), ++value) != 1;
    modbus_close(ctx);
    modbus_free(ctx);
    if (failures)
        st.SkipWithError("a write failed");
}

} // namespace

BENCHMARK(BM_PollThroughWorker)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollThroughWorkerTraced)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollBareLibmodbus)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PollPaced9600)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PollFloor9600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallPaced4800)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallPaced4800OnGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallPaced4800BareWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallPaced9600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallPaced9600OnGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallPaced9600BareWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallSlow500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallSlow500OnGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallSlow500BareWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallSilent)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallSilentOnGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallSilentBareWindow)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_WriteLatencyWhilePolling)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteLatencyBareLibmodbus)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WriteFloor9600)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    std::vector<tr::bench::Ratio> pairs = {
        {"BM_PollThroughWorker", "BM_PollBareLibmodbus", "bare"},
        {"BM_PollThroughWorkerTraced", "BM_PollBareLibmodbus", "bare"},
        {"BM_PollThroughWorkerTraced", "BM_PollThroughWorker", "earlier"},
        {"BM_PollPaced9600", "BM_PollFloor9600", "floor"}};
    // Each stall beside the bare window under the same meter, and beside the
    // program's earlier way, the exchanges on the GUI thread.
    for (const char* load : {"Paced4800", "Paced9600", "Slow500", "Silent"}) {
        const std::string ours = std::string("BM_GuiStall") + load;
        pairs.push_back({ours, ours + "BareWindow", "bare"});
        pairs.push_back({ours + "OnGuiThread", ours + "BareWindow", "bare"});
        pairs.push_back({ours, ours + "OnGuiThread", "earlier"});
    }
    pairs.push_back({"BM_WriteLatencyWhilePolling", "BM_WriteLatencyBareLibmodbus", "bare"});
    pairs.push_back({"BM_WriteLatencyWhilePolling", "BM_WriteFloor9600", "floor"});
    pairs.push_back({"BM_WriteLatencyBareLibmodbus", "BM_WriteFloor9600", "floor"});
    const int r = tr::bench::runWithRatios(argc, argv, pairs);
    data.reset();
    return r;
}
