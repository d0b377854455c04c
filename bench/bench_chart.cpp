// The redraw of a moved-back window at zoom level 4 (eleven curves of 320
// slot steps) beside a bare QPainter drawing the same grid and one
// drawPolyline per curve with the same pens into an image of the same size,
// and beside the same curves stroked segment by segment; the load of a
// 321-record window from a full ring, beside one bare SQLite query of the
// same records; going to a time on a full ring, beside
// the same search and window read through the bare SQLite C API and one bare
// QPainter drawing of the window's 321 records; the program's CPU while it
// runs live at zoom level 4 against the simulator.
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include <QApplication>
#include <QPainter>

#include "BenchSupport.h"
#include "chart/ChartDrawing.h"
#include "core/Numbers.h"
#include "support/UiTestSupport.h"
#include "ui/chart/ChartPanel.h"
#include "ui/chart/ChartView.h"
#include "ui/main/MainWindow.h"
#include "ui/readout/ClockPanel.h"

using namespace tr;
using namespace tr::test;

// Counts every heap allocation made while counting is on, to show that a
// redraw makes none. Qt allocates through malloc, so malloc is wrapped.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
static bool counting = false;
static long allocations = 0;
extern "C" void* malloc(std::size_t n)
{
    allocations += counting;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m)
{
    allocations += counting;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    allocations += counting;
    return __libc_realloc(p, n);
}

namespace {

std::unique_ptr<Harness> harness;

MainWindow& movedBackAtLevel4()
{
    MainWindow& w = harness->main();
    while (w.chartPanel().navigator().window().zoomLevel < 4)
        w.chartPanel().zoomOut();
    while (w.chartPanel().navigator().window().panSteps < 2)
        w.chartPanel().panOlder();
    return w;
}

void BM_RedrawChart(benchmark::State& st)
{
    MainWindow& w = movedBackAtLevel4();
    w.chartPanel().redraw();
    long allocated = 0;
    for (auto _ : st) {
        allocations = 0;
        counting = true;
        w.chartPanel().redraw();
        counting = false;
        allocated += allocations;
    }
    st.counters["slot_steps"] = 60 * w.chartPanel().navigator().window().zoomLevel +
                                w.chartPanel().navigator().window().liveSlot - 241;
    st.counters["allocations_per_redraw"] = double(allocated) / double(st.iterations());
}

// The bare drawing: the grid's lines, then the curves, one polyline each or
// (segments) one line per slot step, of the values value(i, k) of the slots
// 0..320.
class BarePainter {
public:
    explicit BarePainter(QSize size) : img(size, QImage::Format_ARGB32_Premultiplied)
    {
        auto pen = [](int width, Qt::PenStyle style, QRgb rgb) {
            QPen p{QColor::fromRgb(rgb)};
            p.setWidth(width);
            p.setStyle(style);
            p.setCosmetic(true);
            p.setCapStyle(Qt::RoundCap);
            p.setJoinStyle(Qt::RoundJoin);
            return p;
        };
        grid = pen(1, Qt::DotLine, 0x0000C0);
        const QRgb colors[11] = {0xFF0000, 0x0000FF, 0x008000, 0xC00000, 0x0000C0, 0x004000,
                                 0xFF00FF, 0xFFFF00, 0x000000, 0xFF0000, 0xFF00FF};
        for (int k = 0; k < 11; ++k)
            curves[k] = pen(2, Qt::SolidLine, colors[k]);
    }

    template <class Value> void draw(bool segments, const Value& value)
    {
        const double sx = img.width() / ChartW, sy = img.height() / ChartH;
        img.fill(QColor::fromRgb(0xC0FFC0));
        QPainter p(&img);
        p.setPen(grid);
        auto line = [&](double x1, double y1, double x2, double y2) {
            p.drawLine(QPointF(x1 * sx, y1 * sy), QPointF(x2 * sx, y2 * sy));
        };
        line(0, 0, ChartW, 0);
        line(0, 7500, ChartW, 7500);
        for (int i = 0; i <= 24; ++i)
            line(0, std::nearbyint(312.5 * i), ChartW, std::nearbyint(312.5 * i));
        line(8, 0, 8, ChartH);
        line(9000, 0, 9000, ChartH);
        for (int i = 0; i <= 32; ++i)
            line(375.0 * i, 0, 375.0 * i, ChartH);
        const float K = float(7500.0 / 6000);
        if (segments) {
            for (int i = 1; i <= 320; ++i) {
                const double x1 = std::nearbyint(37.5 * (i - 1)), x2 = std::nearbyint(37.5 * i);
                for (int k = 0; k < 11; ++k) {
                    p.setPen(curves[k]);
                    line(x1, ChartH - std::nearbyint(K * value(i - 1, k)), x2,
                         ChartH - std::nearbyint(K * value(i, k)));
                }
            }
            return;
        }
        QPointF points[321];
        for (int k = 0; k < 11; ++k) {
            for (int i = 0; i <= 320; ++i)
                points[i] = QPointF(std::nearbyint(37.5 * i) * sx,
                                    (ChartH - std::nearbyint(K * value(i, k))) * sy);
            p.setPen(curves[k]);
            p.drawPolyline(points, 321);
        }
    }

    QImage img;

private:
    QPen grid, curves[11];
};

QSize chartImageSize(MainWindow& w)
{
    return child<ChartView>(&w, QStringLiteral("chartView"))->size();
}

void bareDrawing(benchmark::State& st, bool segments)
{
    MainWindow& w = movedBackAtLevel4();
    BarePainter painter(chartImageSize(w));
    const auto& b = w.chartPanel().navigator().buffers();
    for (auto _ : st)
        painter.draw(segments, [&](int i, int k) { return float(b.values[size_t(i)][size_t(k)]); });
}

void BM_BarePolyline(benchmark::State& st)
{
    bareDrawing(st, false);
}

void BM_BareSegments(benchmark::State& st)
{
    bareDrawing(st, true);
}

// From the chosen time to the redrawn chart with the cursor on the record.
void BM_GoToTime(benchmark::State& st)
{
    MainWindow& w = harness->main();
    int k = 0;
    for (auto _ : st) {
        // Targets spread over the ring, across its wrap.
        const int slot = (30000 + 65500 - 1 - (k++ * 7919) % 65000) % 65500 + 1;
        const QDateTime t = QDateTime(QDate(2025, 12, 9), QTime(0, 0)).addSecs(slot);
        if (!w.chartPanel().goToTime(t))
            st.SkipWithError("no record found");
    }
    while (w.chartPanel().navigator().window().panSteps > 0)
        w.chartPanel().panNewer();
    if (w.chartPanel().rulerOn())
        w.chartPanel().toggleRuler();
}

// The bare side of going to a time: the position row, the same search for
// the first record at or after the time over the ring in time order (one
// point query a step), the 321 records of the window around it in one
// query, and one bare drawing of them.
class BareGoTo {
public:
    explicit BareGoTo(const QString& path)
    {
        sqlite3_open_v2(path.toLocal8Bit().constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(h, "SELECT position FROM sl_void", -1, &pos, nullptr);
        sqlite3_prepare_v2(h, "SELECT w_date + w_time FROM pv_data WHERE w_id = ?", -1, &at,
                           nullptr);
        sqlite3_prepare_v2(h, "SELECT * FROM pv_data WHERE w_id BETWEEN ? AND ? ORDER BY w_id", -1,
                           &window, nullptr);
    }
    ~BareGoTo()
    {
        for (sqlite3_stmt* s : {pos, at, window})
            sqlite3_finalize(s);
        sqlite3_close(h);
    }
    // The slot of the first record at or after t, or 0; the window's values
    // are in values[0..320] after it.
    int32_t find(double t)
    {
        int32_t newest = 0;
        if (sqlite3_step(pos) == SQLITE_ROW)
            newest = sqlite3_column_int(pos, 0);
        sqlite3_reset(pos);
        if (newest < 1)
            return 0;
        // A full ring: record r (0 the oldest) lies in the slot after newest + r.
        auto slotOf = [&](int32_t r) { return (newest + r) % RingSlots + 1; };
        int32_t lo = 0, hi = RingSlots - 1;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            sqlite3_bind_int(at, 1, slotOf(mid));
            const bool later =
                sqlite3_step(at) == SQLITE_ROW && sqlite3_column_double(at, 0) >= t - 0.5 / 86400;
            sqlite3_reset(at);
            if (later)
                hi = mid;
            else
                lo = mid + 1;
        }
        const int32_t slot = slotOf(lo);
        // The window: 321 slots that hold the record, in one run of slots.
        return loadWindow(std::clamp(slot - 230, 1, RingSlots - 320)) ? slot : 0;
    }
    // The 321 records from slot first on into values; false when short.
    bool loadWindow(int32_t first)
    {
        sqlite3_bind_int(window, 1, first);
        sqlite3_bind_int(window, 2, first + 320);
        int n = 0;
        while (sqlite3_step(window) == SQLITE_ROW && n < 321) {
            for (int k = 0; k < 11; ++k)
                values[size_t(n)][size_t(k)] = float(sqlite3_column_double(window, 3 + k));
            ++n;
        }
        sqlite3_reset(window);
        return n == 321;
    }
    std::array<std::array<float, 11>, 321> values{};

private:
    sqlite3* h = nullptr;
    sqlite3_stmt *pos = nullptr, *at = nullptr, *window = nullptr;
};

void BM_GoToTimeBare(benchmark::State& st)
{
    BareGoTo bare(harness->data.dbPath());
    BarePainter painter(chartImageSize(harness->main()));
    int k = 0;
    for (auto _ : st) {
        // The same targets as the program's.
        const int slot = (30000 + 65500 - 1 - (k++ * 7919) % 65000) % 65500 + 1;
        const double t = dayCount(QDate(2025, 12, 9)) + slot / 86400.0;
        if (!bare.find(t))
            st.SkipWithError("no record found");
        painter.draw(false, [&](int i, int c) { return bare.values[size_t(i)][size_t(c)]; });
    }
}

void BM_LoadHistoryWindow(benchmark::State& st)
{
    MainWindow& w = movedBackAtLevel4();
    for (auto _ : st)
        w.chartPanel().navigator().loadWindow();
}

// The same 321 records through the bare C API, in one query.
void BM_LoadHistoryWindowBare(benchmark::State& st)
{
    BareGoTo bare(harness->data.dbPath());
    for (auto _ : st)
        if (!bare.loadWindow(30000 - 2 * 60 - 320))
            st.SkipWithError("short window");
}

} // namespace

BENCHMARK(BM_RedrawChart)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BarePolyline)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BareSegments)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_GoToTime)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_GoToTimeBare)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LoadHistoryWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHistoryWindowBare)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    setUpFonts();
    harness = std::make_unique<Harness>(std::make_shared<RecordingLink>(), false);
    // A full ring of a swinging value, so every curve has its segments.
    auto when = [](int s) { return 46000 + s / 86400.0; };
    auto value = [](int s, int k) { return float(3000 + 2500 * std::sin((s + 40 * k) / 30.0)); };
    fillRing(harness->data.dbPath(), RingSlots, 30000, when, value);
    harness->program->handOver();
    const int r =
        tr::bench::runWithRatios(argc, argv,
                                 {{"BM_RedrawChart", "BM_BarePolyline", "bare"},
                                  {"BM_BareSegments", "BM_BarePolyline", "earlier"},
                                  {"BM_GoToTime", "BM_GoToTimeBare", "bare"},
                                  {"BM_LoadHistoryWindow", "BM_LoadHistoryWindowBare", "bare"}});
    harness.reset();
    return r;
}
