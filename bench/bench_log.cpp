// The logger's store cycle (position read, record, position row, commit, as
// the store thread runs it) beside the same statements through the bare
// SQLite C API: back to back, and spaced out as at the logger's pace with
// the caches cold; on a full ring and on a ring of 10. The GUI thread's
// longest stall while records are logged (store thread, store on the GUI
// thread, nothing logged, a plain thread committing through the C API, and a
// bare Qt window with the same timer while a plain thread commits). The
// catch-up after a 10 s lock of another connection. The position read alone;
// the chart's window queries, each beside the same through the bare C API.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include "BenchSupport.h"
#include "samplefile/SampleReader.h"
#include "store/SampleLogger.h"
#include "store/SampleStore.h"
#include "store/StoreThread.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<DataDir> data;

QString ringFile(int records)
{
    const QString path = data->path() + QStringLiteral("/ring%1.db").arg(records);
    if (!QFile::exists(path)) {
        auto when = [](int s) { return 46000 + s / 86400.0; };
        auto value = [](int s, int k) { return float(s + k); };
        fillRing(path, records, records, when, value);
    }
    return path;
}

// A fresh copy of the full ring, for a run that must not meet another's journal.
QString ringCopy(const QString& name)
{
    const QString path = data->path() + u'/' + name;
    for (const char* s : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(s));
    QFile::copy(ringFile(RingSlots), path);
    return path;
}

PendingRecord recordFor(int i)
{
    PendingRecord r;
    r.date = 46001;
    r.time = (i % 86400) / 86400.0;
    r.month = 12;
    r.values[0] = float(i);
    return r;
}

// Pushes the CPU caches out, as the second between two records would.
void coldCaches()
{
    static std::vector<char> junk(64 << 20);
    for (size_t i = 0; i < junk.size(); i += 64)
        junk[i] = char(junk[i] + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// The store thread's cycle on this thread: one record handed over, stored in
// the slot after the position, the position row, the commit, a checkpoint
// every 200 records.
void storeCycle(benchmark::State& st, int records)
{
    SampleStore store(ringFile(records));
    store.open();
    int i = 0;
    for (auto _ : st) {
        store.submit(recordFor(++i));
        if (!store.status().ok)
            st.SkipWithError("store failed");
    }
}

// The same statements in the same order through the C API, the checkpoint
// every 200 records included.
class BareStore {
public:
    explicit BareStore(const QString& path)
    {
        const QByteArray p = path.toLocal8Bit();
        sqlite3_open(p.constData(), &h);
        sqlite3_busy_timeout(h, StoreBusyTimeoutMs);
        sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_exec(h, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
        std::string sets;
        for (int c = 1; c < PvDataColumns; ++c) {
            const char* name = c == 1 ? "w_date" : c == 2 ? "w_time" : nullptr;
            sets +=
                (c > 1 ? ", " : "") +
                (name ? std::string("\"") + name + "\"" : "\"v" + std::to_string(c - 3) + "\"") +
                "=?";
        }
        sqlite3_prepare_v2(h, "BEGIN IMMEDIATE", -1, &begin, nullptr);
        sqlite3_prepare_v2(h, "SELECT * FROM sl_void", -1, &readPos, nullptr);
        sqlite3_prepare_v2(h, "SELECT \"w_id\" FROM pv_data WHERE \"w_id\" = ? LIMIT 1", -1, &find,
                           nullptr);
        sqlite3_prepare_v2(h, ("UPDATE pv_data SET " + sets + " WHERE \"w_id\" = ?").c_str(), -1,
                           &update, nullptr);
        sqlite3_prepare_v2(
            h, "UPDATE sl_void SET \"position\" = ?, \"position_copy\" = ?, \"month\" = ?", -1,
            &writePos, nullptr);
        sqlite3_prepare_v2(h, "COMMIT", -1, &commit, nullptr);
    }
    ~BareStore()
    {
        for (sqlite3_stmt* s : {begin, readPos, find, update, writePos, commit})
            sqlite3_finalize(s);
        sqlite3_close(h);
    }
    // False when a step failed.
    bool cycle(const PendingRecord& r)
    {
        bool ok = step(begin) == SQLITE_DONE;
        int pos = 0;
        if (sqlite3_step(readPos) == SQLITE_ROW)
            pos = sqlite3_column_int(readPos, 0);
        sqlite3_reset(readPos);
        const int slot = pos % RingSlots + 1;
        sqlite3_bind_int(find, 1, slot);
        ok &= sqlite3_step(find) == SQLITE_ROW; // the ring is full: the slot is there
        sqlite3_reset(find);
        int b = 1;
        sqlite3_bind_double(update, b++, r.date);
        sqlite3_bind_double(update, b++, r.time);
        for (int k = 0; k < StoredReadings; ++k)
            sqlite3_bind_double(update, b++, double(r.values[size_t(k)]));
        sqlite3_bind_int(update, b++, slot);
        ok &= step(update) == SQLITE_DONE;
        sqlite3_bind_int(writePos, 1, slot);
        sqlite3_bind_int(writePos, 2, slot);
        sqlite3_bind_int(writePos, 3, r.month);
        ok &= step(writePos) == SQLITE_DONE;
        ok &= step(commit) == SQLITE_DONE;
        if (++m_records % SampleStore::CheckpointRecords == 0)
            sqlite3_exec(h, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
        return ok;
    }
    sqlite3* h = nullptr;

private:
    static int step(sqlite3_stmt* s)
    {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc;
    }
    sqlite3_stmt *begin = nullptr, *readPos = nullptr, *find = nullptr, *update = nullptr,
                 *writePos = nullptr, *commit = nullptr;
    int m_records = 0;
};

void BM_StoreCycleBareSqlite65500(benchmark::State& st)
{
    BareStore bare(ringFile(RingSlots));
    int i = 0;
    for (auto _ : st)
        if (!bare.cycle(recordFor(++i)))
            st.SkipWithError("store failed");
}

// At the logger's pace: 100 cycles of the store and 100 of bare SQLite,
// taken in turns (each on its own copy of the full ring) so that both meet
// the same state of the disk, each after a pause with the caches pushed out.
// Medians, as a few slow flushes of the disk would rule a mean.
double spacedBareMedian = 0;

void BM_StoreCycleSpaced65500(benchmark::State& st)
{
    SampleStore store(ringCopy(QStringLiteral("spaced-store.db")));
    store.open();
    BareStore bare(ringCopy(QStringLiteral("spaced-bare.db")));
    int i = 0;
    bool ok = true;
    for (auto _ : st) {
        std::vector<double> ours, theirs;
        for (int n = 0; n < 100; ++n) {
            ++i;
            coldCaches();
            auto t0 = Clock::now();
            store.submit(recordFor(i));
            ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            ok &= store.status().ok;
            coldCaches();
            t0 = Clock::now();
            ok &= bare.cycle(recordFor(i));
            theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        st.SetIterationTime(ours[ours.size() / 2]);
        spacedBareMedian = theirs[theirs.size() / 2];
        st.counters["p90_ms"] = ours[ours.size() * 9 / 10] * 1000;
        st.counters["bare_p90_ms"] = theirs[theirs.size() * 9 / 10] * 1000;
    }
    if (!ok)
        st.SkipWithError("store failed");
}

// The bare side of the run above, taken in turns with it.
void BM_StoreCycleSpacedBareSqlite65500(benchmark::State& st)
{
    for (auto _ : st)
        st.SetIterationTime(spacedBareMedian);
    if (spacedBareMedian == 0)
        st.SkipWithError("run BM_StoreCycleSpaced65500 first");
}

void BM_StoreCycle65500(benchmark::State& st)
{
    storeCycle(st, RingSlots);
}
void BM_StoreCycle10(benchmark::State& st)
{
    storeCycle(st, 10);
}

// Posts an event to the GUI thread every 3 ms from a thread of its own and
// keeps the longest delay until it was handled.
class StallProbe {
public:
    StallProbe()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const auto posted = Clock::now();
                QMetaObject::invokeMethod(
                    &m_target,
                    [this, posted] {
                        const qint64 ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              Clock::now() - posted)
                                              .count();
                        m_delaysNs.push_back(ns);
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    ~StallProbe()
    {
        m_stop = true;
        m_thread.join();
        QCoreApplication::sendPostedEvents(&m_target);
    }
    // The delay that fraction q of the probes did not exceed (1: the longest).
    double delayMs(double q)
    {
        if (m_delaysNs.empty())
            return 0;
        std::sort(m_delaysNs.begin(), m_delaysNs.end());
        const size_t i = std::min(m_delaysNs.size() - 1, size_t(q * double(m_delaysNs.size())));
        return double(m_delaysNs[i]) / 1e6;
    }
    size_t probes() const { return m_delaysNs.size(); }

private:
    QObject m_target; // lives on the GUI thread
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<qint64> m_delaysNs; // written on the GUI thread only
};

enum class Logging { None, StoreThread, OnGuiThread, BareThread, BareWindow };

// 8 s of logging on an accelerated clock, one record every 20 ms (400
// records, two checkpoints), on a full ring, while the probe measures.
void guiStall(benchmark::State& st, Logging how)
{
    const QString path = ringCopy(QStringLiteral("stall.db"));
    MeterState state;
    FixedClock clock;
    std::unique_ptr<RecordSink> sink;
    if (how == Logging::StoreThread) {
        sink = std::make_unique<StoreThread>(path);
    } else if (how == Logging::OnGuiThread) {
        auto s = std::make_unique<SampleStore>(path);
        s->open();
        sink = std::move(s);
    }
    std::unique_ptr<SampleLogger> logger;
    if (sink)
        logger = std::make_unique<SampleLogger>(state, clock, *sink);
    // The control: a plain thread commits at the same pace through the C API
    // and has nothing to do with the GUI thread; with the bare window, the
    // GUI thread has a shown window and the tick's timer, which only counts,
    // and no program code.
    std::atomic<bool> bareStop{false};
    std::atomic<int> bareRecords{0};
    std::thread bare;
    std::unique_ptr<QWidget> window;
    int bareTicks = 0;
    if (how == Logging::BareWindow) {
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        // Its first paint (the style, the fonts) before the probe starts.
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    if (how == Logging::BareThread || how == Logging::BareWindow) {
        bare = std::thread([&] {
            BareStore store(path);
            while (!bareStop) {
                store.cycle(recordFor(bareRecords.fetch_add(1)));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    int records = 0;
    double longest = 0, p999 = 0;
    size_t probes = 0;
    for (auto _ : st) {
        StallProbe probe;
        QTimer tick;
        if (window)
            QObject::connect(&tick, &QTimer::timeout, [&] { ++bareTicks; }); // the timer alone
        else
            QObject::connect(&tick, &QTimer::timeout, [&] {
                clock.advanceMs(1000);
                if (logger && logger->tick())
                    ++records;
            });
        tick.start(20);
        QEventLoop loop;
        QTimer::singleShot(8000, &loop, &QEventLoop::quit);
        loop.exec();
        tick.stop();
        QCoreApplication::processEvents(); // the probes still queued
        longest = probe.delayMs(1);
        p999 = probe.delayMs(0.999);
        probes = probe.probes();
        st.SetIterationTime(longest / 1000);
        // Only now: the probes posted while the GUI thread waits for the
        // plain thread to end are no stall of the run.
        bareStop = true;
        if (bare.joinable())
            bare.join();
        records += bareRecords;
    }
    logger.reset();
    sink.reset();
    st.counters["longest_stall_ms"] = longest;
    st.counters["p99.9_ms"] = p999;
    st.counters["probes"] = double(probes);
    st.counters["records"] = records;
    if (how == Logging::BareWindow)
        st.counters["ticks"] = bareTicks;
}

void BM_GuiStallIdle(benchmark::State& st)
{
    guiStall(st, Logging::None);
}
void BM_GuiStallStoreThread(benchmark::State& st)
{
    guiStall(st, Logging::StoreThread);
}
void BM_GuiStallStoreOnGuiThread(benchmark::State& st)
{
    guiStall(st, Logging::OnGuiThread);
}
void BM_GuiStallBareSqliteThread(benchmark::State& st)
{
    guiStall(st, Logging::BareThread);
}
void BM_GuiStallBareWindow(benchmark::State& st)
{
    guiStall(st, Logging::BareWindow);
}

// Another connection holds the write lock for 10 s while the logger makes
// a record each 100 ms (one clock second each); from the release until the
// last waiting record is committed.
void BM_CatchUpAfterLock(benchmark::State& st)
{
    const QString path = ringCopy(QStringLiteral("catchup.db"));
    MeterState state;
    FixedClock clock;
    StoreThread store(path);
    SampleLogger logger(state, clock, store);
    int handed = 0, committed = 0;
    QObject::connect(&store, &StoreThread::committed,
                     [&](const StoreCommit& c) { committed += c.count; });
    // Waits for events (the store's queued signals wake it at once) rather
    // than spinning, so that this thread leaves the cores to the store.
    auto pump = [](const std::function<bool()>& done, int ms) {
        QTimer wake; // for the deadline's check
        wake.start(5);
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done() && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    pump([&] { return store.status().fileOpen; }, 5000);
    double waited = 0;
    for (auto _ : st) {
        sqlite3* h = nullptr;
        sqlite3_open(path.toLocal8Bit().constData(), &h);
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            clock.advanceMs(1000);
            if (logger.tick())
                ++handed;
        });
        tick.start(100); // ten clock seconds per second of the run
        pump([] { return false; }, 10000);
        tick.stop();
        pump([&] { return store.status().waiting == handed - committed; }, 2000);
        const auto released = Clock::now();
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        pump([&] { return committed == handed && store.status().ok; }, 10000);
        waited = std::chrono::duration<double>(Clock::now() - released).count();
        st.SetIterationTime(waited);
        sqlite3_close(h);
    }
    st.counters["records_waited"] = handed;
    st.counters["catch_up_ms"] = waited * 1000;
    if (committed != handed)
        st.SkipWithError("records missing");
}

// The same number of records (100) in one transaction through the C API.
void BM_CatchUpBareSqlite(benchmark::State& st)
{
    const QString path = ringCopy(QStringLiteral("catchup-bare.db"));
    BareStore bare(path);
    for (auto _ : st) {
        const auto t0 = Clock::now();
        sqlite3_exec(bare.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* put = nullptr;
        std::string marks = "?";
        for (int c = 1; c < PvDataColumns; ++c)
            marks += ", ?";
        sqlite3_prepare_v2(bare.h,
                           ("INSERT OR REPLACE INTO pv_data VALUES (" + marks + ")").c_str(), -1,
                           &put, nullptr);
        for (int i = 1; i <= 100; ++i) {
            sqlite3_bind_int(put, 1, i);
            sqlite3_bind_double(put, 2, 46001);
            sqlite3_bind_double(put, 3, i / 86400.0);
            for (int k = 0; k < StoredReadings; ++k)
                sqlite3_bind_double(put, 4 + k, 0);
            sqlite3_step(put);
            sqlite3_reset(put);
        }
        sqlite3_finalize(put);
        sqlite3_exec(bare.h, "UPDATE sl_void SET position = 100, position_copy = 100", nullptr,
                     nullptr, nullptr);
        sqlite3_exec(bare.h, "COMMIT", nullptr, nullptr, nullptr);
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_PositionRead(benchmark::State& st)
{
    SampleReader db;
    db.open(ringFile(RingSlots));
    for (auto _ : st)
        benchmark::DoNotOptimize(db.readPosition());
}

// The position row through the bare C API, its statement prepared once.
void BM_PositionReadBareSqlite(benchmark::State& st)
{
    sqlite3* h = nullptr;
    sqlite3_open_v2(ringFile(RingSlots).toLocal8Bit().constData(), &h, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(h, "SELECT * FROM sl_void", -1, &q, nullptr);
    for (auto _ : st) {
        int pos = 0;
        if (sqlite3_step(q) == SQLITE_ROW)
            pos = sqlite3_column_int(q, 0);
        sqlite3_reset(q);
        benchmark::DoNotOptimize(pos);
    }
    sqlite3_finalize(q);
    sqlite3_close(h);
}

void windowQuery(benchmark::State& st, int32_t end)
{
    SampleReader db;
    db.open(ringFile(RingSlots));
    float sum = 0;
    for (auto _ : st) {
        const auto n =
            db.readWindow(end, 321, [&](int, double, double, const float* v) { sum += v[0]; });
        if (n != 321)
            st.SkipWithError("short window");
    }
    benchmark::DoNotOptimize(sum);
}

void BM_WindowQueryUnwrapped(benchmark::State& st)
{
    windowQuery(st, 5000);
}
void BM_WindowQueryWrapped(benchmark::State& st)
{
    windowQuery(st, 100);
}

// The same 321 records through the bare C API: one range of slots, or the
// two of a window across the ring's wrap, oldest first.
void bareWindowQuery(benchmark::State& st, int32_t end)
{
    sqlite3* h = nullptr;
    sqlite3_open_v2(ringFile(RingSlots).toLocal8Bit().constData(), &h, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(h, "SELECT * FROM pv_data WHERE w_id BETWEEN ? AND ? ORDER BY w_id", -1, &q,
                       nullptr);
    const int32_t first = end - 320;
    float sum = 0;
    for (auto _ : st) {
        int n = 0;
        auto range = [&](int32_t a, int32_t b) {
            sqlite3_bind_int(q, 1, a);
            sqlite3_bind_int(q, 2, b);
            while (sqlite3_step(q) == SQLITE_ROW) {
                double date = sqlite3_column_double(q, 1), time = sqlite3_column_double(q, 2);
                float values[ShownReadings];
                for (int j = 0; j < ShownReadings; ++j)
                    values[j] = float(sqlite3_column_double(q, 3 + j));
                benchmark::DoNotOptimize(date + time);
                sum += values[0];
                ++n;
            }
            sqlite3_reset(q);
        };
        if (first >= 1) {
            range(first, end);
        } else {
            range(first + RingSlots, RingSlots);
            range(1, end);
        }
        if (n != 321)
            st.SkipWithError("short window");
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(q);
    sqlite3_close(h);
}

void BM_WindowQueryUnwrappedBareSqlite(benchmark::State& st)
{
    bareWindowQuery(st, 5000);
}
void BM_WindowQueryWrappedBareSqlite(benchmark::State& st)
{
    bareWindowQuery(st, 100);
}

} // namespace

BENCHMARK(BM_StoreCycle65500)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreCycleBareSqlite65500)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreCycle10)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreCycleSpaced65500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StoreCycleSpacedBareSqlite65500)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallStoreThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GuiStallStoreOnGuiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallBareSqliteThread)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_GuiStallBareWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CatchUpAfterLock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_CatchUpBareSqlite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PositionRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionReadBareSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowQueryUnwrapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowQueryUnwrappedBareSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowQueryWrapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowQueryWrappedBareSqlite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    const int r = tr::bench::runWithRatios(
        argc, argv,
        {{"BM_StoreCycle65500", "BM_StoreCycleBareSqlite65500", "bare"},
         {"BM_StoreCycleSpaced65500", "BM_StoreCycleSpacedBareSqlite65500", "bare"},
         {"BM_StoreCycle65500", "BM_StoreCycle10", "earlier"},
         {"BM_GuiStallStoreThread", "BM_GuiStallBareWindow", "bare"},
         {"BM_GuiStallStoreThread", "BM_GuiStallBareSqliteThread", "bare"},
         {"BM_GuiStallStoreThread", "BM_GuiStallIdle", "earlier"},
         {"BM_GuiStallStoreThread", "BM_GuiStallStoreOnGuiThread", "earlier"},
         {"BM_GuiStallStoreOnGuiThread", "BM_GuiStallBareWindow", "bare"},
         {"BM_GuiStallStoreOnGuiThread", "BM_GuiStallIdle", "earlier"},
         {"BM_CatchUpAfterLock", "BM_CatchUpBareSqlite", "bare"},
         {"BM_PositionRead", "BM_PositionReadBareSqlite", "bare"},
         {"BM_WindowQueryUnwrapped", "BM_WindowQueryUnwrappedBareSqlite", "bare"},
         {"BM_WindowQueryWrapped", "BM_WindowQueryWrappedBareSqlite", "bare"}});
    data.reset();
    return r;
}
