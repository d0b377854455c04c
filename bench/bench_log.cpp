// The logger's store cycle through Qt SQL beside the same statements through
// the bare SQLite C API, on a full ring and on a ring of 10; the position read
// alone; the chart's window queries on a full ring.
#include <sqlite3.h>

#include <QCoreApplication>

#include "BenchSupport.h"
#include "SampleDb.h"
#include "TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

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

// Position read, slot row (overwritten), position row, one commit.
void storeCycle(benchmark::State& st, int records)
{
    SampleDb db;
    db.open(ringFile(records));
    StoredRecord r;
    int32_t slot = 0;
    for (auto _ : st) {
        const int32_t pos = db.readPosition().value_or(0);
        slot = pos % records + 1;
        r.slot = slot;
        r.values[0] = float(slot);
        if (!db.store(r, 12))
            st.SkipWithError("store failed");
    }
}

void BM_StoreCycle65500(benchmark::State& st)
{
    storeCycle(st, RingSlots);
}
void BM_StoreCycle10(benchmark::State& st)
{
    storeCycle(st, 10);
}

void BM_StoreCycleBareSqlite65500(benchmark::State& st)
{
    const QByteArray path = ringFile(RingSlots).toLocal8Bit();
    sqlite3* h = nullptr;
    sqlite3_open(path.constData(), &h);
    sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(h, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    std::string sets;
    for (int c = 1; c < 29; ++c) {
        const char* name = c == 1 ? "w_date" : c == 2 ? "w_time" : nullptr;
        sets += (c > 1 ? ", " : "") +
                (name ? std::string("\"") + name + "\"" : "\"v" + std::to_string(c - 3) + "\"") +
                "=?";
    }
    sqlite3_stmt *readPos, *find, *update, *writePos, *begin, *commit;
    sqlite3_prepare_v2(h, "SELECT * FROM sl_void", -1, &readPos, nullptr);
    sqlite3_prepare_v2(h, "SELECT \"w_id\" FROM pv_data WHERE \"w_id\" = ? LIMIT 1", -1, &find,
                       nullptr);
    sqlite3_prepare_v2(h, ("UPDATE pv_data SET " + sets + " WHERE \"w_id\" = ?").c_str(), -1,
                       &update, nullptr);
    sqlite3_prepare_v2(h,
                       "UPDATE sl_void SET \"position\" = ?, \"position_copy\" = ?, \"month\" = ?",
                       -1, &writePos, nullptr);
    sqlite3_prepare_v2(h, "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(h, "COMMIT", -1, &commit, nullptr);
    for (auto _ : st) {
        int pos = 0;
        if (sqlite3_step(readPos) == SQLITE_ROW)
            pos = sqlite3_column_int(readPos, 0);
        sqlite3_reset(readPos);
        const int slot = pos % RingSlots + 1;
        sqlite3_step(begin);
        sqlite3_reset(begin);
        sqlite3_bind_int(find, 1, slot);
        const bool exists = sqlite3_step(find) == SQLITE_ROW;
        sqlite3_reset(find);
        if (!exists)
            st.SkipWithError("slot missing");
        int b = 1;
        sqlite3_bind_double(update, b++, 46000);
        sqlite3_bind_double(update, b++, 0.5);
        for (int k = 0; k < 26; ++k)
            sqlite3_bind_double(update, b++, k ? 0.0 : double(slot));
        sqlite3_bind_int(update, b++, slot);
        sqlite3_step(update);
        sqlite3_reset(update);
        sqlite3_bind_int(writePos, 1, slot);
        sqlite3_bind_int(writePos, 2, slot);
        sqlite3_bind_int(writePos, 3, 12);
        sqlite3_step(writePos);
        sqlite3_reset(writePos);
        if (sqlite3_step(commit) != SQLITE_DONE)
            st.SkipWithError("commit failed");
        sqlite3_reset(commit);
    }
    for (sqlite3_stmt* s : {readPos, find, update, writePos, begin, commit})
        sqlite3_finalize(s);
    sqlite3_close(h);
}

void BM_PositionRead(benchmark::State& st)
{
    SampleDb db;
    db.open(ringFile(RingSlots));
    for (auto _ : st)
        benchmark::DoNotOptimize(db.readPosition());
}

void windowQuery(benchmark::State& st, int32_t end)
{
    SampleDb db;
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

} // namespace

BENCHMARK(BM_StoreCycle65500)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreCycleBareSqlite65500)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_StoreCycle10)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PositionRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowQueryUnwrapped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowQueryWrapped)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    const int r = tr::bench::runWithRatios(argc, argv,
                                           {{"BM_StoreCycle65500", "BM_StoreCycleBareSqlite65500"},
                                            {"BM_StoreCycle65500", "BM_StoreCycle10"}});
    data.reset();
    return r;
}
