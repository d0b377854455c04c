// What publishing costs, each beside a baseline of the same run:
//  - the store's notification on the storing thread: MqttPublisher's
//    recordsStored() reached through a signal, beside an empty slot reached
//    the same way; once with the publisher's reading thread idle before each
//    call (every call posts its event) and once back to back;
//  - the catch-up of a full ring (65500 records) to a local mosquitto with
//    QoS 1, from start() to every record acknowledged, beside the same JSON
//    messages sent by a bare libmosquitto client with QoS 0 (the broker and
//    socket floor) and with QoS 1 and the same window, topped up every
//    0.1 ms or, as the publisher does, woken when a step of it came back.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <mosquitto.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "engine/publish/MqttTestSupport.h"
#include "publish/MqttPublisher.h"
#include "publish/OutboxReader.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

// The store's side of the connection, and an empty slot to compare with.
class Store : public QObject {
    Q_OBJECT
signals:
    void committed();
};

class EmptyReceiver : public QObject {
    Q_OBJECT
public slots:
    void recordsStored() {}
};

struct Fixture {
    std::unique_ptr<DataDir> data;
    std::unique_ptr<QTemporaryDir> brokerDir;
    std::unique_ptr<Broker> broker;
    QString smallDb, ringDb;
    std::vector<std::string> payloads; // the ring's messages, for the bare clients
};

Fixture* fx = nullptr;

Fixture& fixture()
{
    if (fx)
        return *fx;
    fx = new Fixture;
    fx->data = std::make_unique<DataDir>();
    fx->brokerDir = std::make_unique<QTemporaryDir>();
    fx->broker = std::make_unique<Broker>(fx->brokerDir->path());
    fx->broker->start();
    fx->smallDb = fx->data->path() + QStringLiteral("/small.db");
    fx->ringDb = fx->data->path() + QStringLiteral("/ring.db");
    // Readings like a meter's; the ring wrapped at slot 5000.
    auto value = [](int s, int k) {
        switch (k) {
        case 0: return 2200.0f + float(s % 97) / 10;
        case 1: return 11.5f + float(s % 89) / 100;
        case 2: return 49.9f + float(s % 3) / 10;
        default: return k < InputRegCount ? float(s % 7) : 0.0f;
        }
    };
    auto when = [](int32_t last) {
        return [last](int s) {
            const int age = (last - s + RingSlots) % RingSlots;
            return 46378 + (8 * 3600 - age) / 86400.0;
        };
    };
    fillRing(fx->smallDb, 10, 10, when(10), value);
    fillRing(fx->ringDb, RingSlots, 5000, when(5000), value);
    OutboxReader reader(fx->ringDb);
    std::vector<OutboxRecord> all;
    reader.readAfter(std::nullopt, RingSlots, all);
    for (OutboxRecord& r : all)
        fx->payloads.push_back(std::move(r.payload));
    return *fx;
}

bool pumpUntil(const std::function<bool()>& done, int ms)
{
    return waitFor(done, ms);
}

void notifyBench(benchmark::State& st, bool publisher, bool idleBefore)
{
    Fixture& f = fixture();
    if (!f.broker->isRunning()) {
        st.SkipWithError("mosquitto did not start");
        return;
    }
    QFile::remove(MqttPublisher::ackedFilePath(f.smallDb));
    MqttPublisher pub(f.smallDb, testSettings(f.broker->port()));
    EmptyReceiver empty;
    Store store;
    if (publisher) {
        QObject::connect(&store, &Store::committed, &pub, &MqttPublisher::recordsStored);
        pub.start();
        if (!pumpUntil([&] { return pub.isConnected(); }, 5000)) {
            st.SkipWithError("no connection to the broker");
            return;
        }
    } else {
        QObject::connect(&store, &Store::committed, &empty, &EmptyReceiver::recordsStored);
    }
    for (auto _ : st) {
        if (idleBefore) // the reading thread has taken the last call's event
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const auto t0 = std::chrono::steady_clock::now();
        emit store.committed();
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (idleBefore)
            QCoreApplication::processEvents();
    }
}

void BM_NotifyPublisherIdle(benchmark::State& st)
{
    notifyBench(st, true, true);
}
void BM_NotifyEmptySlotIdle(benchmark::State& st)
{
    notifyBench(st, false, true);
}
void BM_NotifyPublisherBackToBack(benchmark::State& st)
{
    notifyBench(st, true, false);
}
void BM_NotifyEmptySlotBackToBack(benchmark::State& st)
{
    notifyBench(st, false, false);
}

void BM_CatchUpFullRingQos1(benchmark::State& st)
{
    Fixture& f = fixture();
    for (auto _ : st) {
        st.PauseTiming();
        QFile::remove(MqttPublisher::ackedFilePath(f.ringDb));
        auto pub = std::make_unique<MqttPublisher>(f.ringDb, testSettings(f.broker->port()));
        bool caughtUp = false;
        QObject::connect(pub.get(), &MqttPublisher::message, pub.get(),
                         [&](MqttPublisher::Event e, const QString&) {
                             caughtUp = caughtUp || e == MqttPublisher::Event::CaughtUp;
                         });
        st.ResumeTiming();
        pub->start();
        if (!pumpUntil([&] { return caughtUp; }, 120000)) {
            st.SkipWithError("the ring was not caught up within 2 minutes");
            break;
        }
        st.PauseTiming();
        pub.reset();
        st.ResumeTiming();
    }
    st.counters["records/s"] =
        benchmark::Counter(double(RingSlots), benchmark::Counter::kIsIterationInvariantRate);
}

// A bare libmosquitto client sending the ring's messages, to the topic the
// publisher sends them to.
struct BareClient {
    mosquitto* m = nullptr;
    const QByteArray topic;
    std::atomic<int> acked{0};
    std::atomic<bool> connected{false};
    std::atomic<int> marker{-1};
    std::atomic<bool> markerAcked{false};
    // The sender waits for acked to reach wakeAt.
    std::atomic<int> wakeAt{INT_MAX};
    std::mutex mutex; // for roomBack
    std::condition_variable roomBack;

    explicit BareClient(int port) : topic(testSettings(port).recordTopic().toUtf8())
    {
        mosquitto_lib_init();
        m = mosquitto_new("bench-bare", true, this);
        mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, MqttPublisher::LibraryInflight);
        mosquitto_connect_callback_set(m, [](mosquitto*, void* o, int rc) {
            static_cast<BareClient*>(o)->connected = rc == 0;
        });
        mosquitto_publish_callback_set(m, [](mosquitto*, void* o, int mid) {
            auto* c = static_cast<BareClient*>(o);
            if (c->acked.fetch_add(1) + 1 >= c->wakeAt.load()) {
                std::lock_guard lock(c->mutex);
                c->roomBack.notify_one();
            }
            if (mid == c->marker.load())
                c->markerAcked = true;
        });
        mosquitto_loop_start(m);
        mosquitto_connect_async(m, "127.0.0.1", port, 30);
    }
    ~BareClient()
    {
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    bool waitConnected()
    {
        for (int i = 0; i < 500 && !connected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return connected;
    }
};

void BM_BareQos0(benchmark::State& st)
{
    Fixture& f = fixture();
    BareClient c(f.broker->port());
    if (!c.waitConnected()) {
        st.SkipWithError("no connection to the broker");
        return;
    }
    for (auto _ : st) {
        c.markerAcked = false;
        for (const std::string& p : f.payloads)
            mosquitto_publish(c.m, nullptr, c.topic.constData(), int(p.size()), p.data(), 0, false);
        // The broker handles a connection's packets in order: the QoS 1
        // marker's acknowledgement comes after every message before it.
        int mid = 0;
        c.marker = -1;
        mosquitto_publish(c.m, &mid, "tr8420p/bare/marker", 1, "m", 1, false);
        c.marker = mid;
        while (!c.markerAcked)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    st.counters["records/s"] = benchmark::Counter(double(f.payloads.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

// QoS 1 with the publisher's window, topped up every 0.1 ms (steps false)
// or, as the publisher does, when a step of it came back (steps true).
void bareQos1Window(benchmark::State& st, bool steps)
{
    Fixture& f = fixture();
    BareClient c(f.broker->port());
    if (!c.waitConnected()) {
        st.SkipWithError("no connection to the broker");
        return;
    }
    for (auto _ : st) {
        c.acked = 0;
        int sent = 0;
        const int total = int(f.payloads.size());
        while (c.acked.load() < total) {
            while (sent < total && sent - c.acked.load() < MqttPublisher::Window) {
                const std::string& p = f.payloads[size_t(sent++)];
                mosquitto_publish(c.m, nullptr, c.topic.constData(), int(p.size()), p.data(), 1,
                                  false);
            }
            if (!steps) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            const int acked = c.acked.load();
            const int target = acked + std::min(sent - acked, MqttPublisher::RefillStep);
            std::unique_lock lock(c.mutex);
            c.wakeAt = target;
            c.roomBack.wait(lock, [&] { return c.acked.load() >= target; });
            c.wakeAt = INT_MAX;
        }
    }
    st.counters["records/s"] = benchmark::Counter(double(f.payloads.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareQos1Window(benchmark::State& st)
{
    bareQos1Window(st, false);
}
void BM_BareQos1WindowSteps(benchmark::State& st)
{
    bareQos1Window(st, true);
}

BENCHMARK(BM_NotifyPublisherIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotifyEmptySlotIdle)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotifyPublisherBackToBack)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotifyEmptySlotBackToBack)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The CPU time of these is the whole process's: the reading thread and
// libmosquitto's thread are most of it.
BENCHMARK(BM_CatchUpFullRingQos1)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQos0)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQos1Window)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQos1WindowSteps)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rc = tr::bench::runWithRatios(
        argc, argv,
        {{"BM_NotifyPublisherIdle", "BM_NotifyEmptySlotIdle", "bare"},
         {"BM_NotifyPublisherBackToBack", "BM_NotifyEmptySlotBackToBack", "bare"},
         {"BM_CatchUpFullRingQos1", "BM_BareQos0", "floor"},
         {"BM_CatchUpFullRingQos1", "BM_BareQos1Window", "bare"},
         {"BM_CatchUpFullRingQos1", "BM_BareQos1WindowSteps", "bare"}});
    delete fx;
    return rc;
}

#include "bench_publish.moc"
