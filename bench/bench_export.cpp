// The export of a full ring (65500 records) to CSV beside the sqlite3 shell
// writing the same rows in its -csv mode, both as programs with their output
// going to /dev/null; and the exporter in this process beside a bare SQLite C
// API loop that writes every column's text of the same query.
#include <sqlite3.h>

#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "BenchSupport.h"
#include "export/RecordExporter.h"
#include "samplefile/SampleReader.h"
#include "support/TestSupport.h"

using namespace tr;
using namespace tr::test;

namespace {

const char Query[] = "SELECT * FROM pv_data ORDER BY w_date, w_time";

std::unique_ptr<DataDir> data;

// A full ring wrapped at slot 5000 with readings like a meter's: a measured
// value and its retransmission with decimals, the frequency, small whole
// input registers, and zero in the readings that today's meters leave unset.
QString ringFile()
{
    const QString path = data->path() + QStringLiteral("/ring.db");
    if (!QFile::exists(path)) {
        const int32_t last = 5000;
        auto when = [&](int s) {
            const int age = (last - s + RingSlots) % RingSlots;
            return 46378 + (8 * 3600 - age) / 86400.0;
        };
        auto value = [](int s, int k) {
            switch (k) {
            case 0: return 2200.0f + float(s % 97) / 10;
            case 1: return 11.5f + float(s % 89) / 100;
            case 2: return 49.9f + float(s % 3) / 10;
            default: return k < InputRegCount ? float(s % 7) : 0.0f;
            }
        };
        fillRing(path, RingSlots, last, when, value);
    }
    return path;
}

void runProgram(benchmark::State& st, const QString& program, const QStringList& args)
{
    for (auto _ : st) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            st.SkipWithError("the program failed");
            break;
        }
    }
}

void BM_ExportToolCsv(benchmark::State& st)
{
    runProgram(st, binDir() + QStringLiteral("/tr8420p-export"),
               {QStringLiteral("--db"), ringFile()});
}

void BM_Sqlite3ShellCsv(benchmark::State& st)
{
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        st.SkipWithError("no sqlite3 shell (Debian package sqlite3)");
        return;
    }
    runProgram(st, shell, {QStringLiteral("-csv"), ringFile(), QString::fromLatin1(Query)});
}

void BM_ExportCsv(benchmark::State& st)
{
    RecordExporter exporter(ringFile());
    QFile out(QStringLiteral("/dev/null"));
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (auto _ : st) {
        const ExportResult r = exporter.write(out);
        if (r.records != RingSlots) {
            st.SkipWithError("short export");
            break;
        }
    }
}

// Every column's text as SQLite makes it, comma-separated, through stdio.
void BM_BareSqliteCsv(benchmark::State& st)
{
    const QByteArray path = ringFile().toLocal8Bit();
    sqlite3* h = nullptr;
    sqlite3_open_v2(path.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(h, Query, -1, &q, nullptr);
    std::FILE* out = std::fopen("/dev/null", "w");
    for (auto _ : st) {
        int rows = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const int n = sqlite3_column_count(q);
            for (int c = 0; c < n; ++c) {
                if (c)
                    std::fputc(',', out);
                std::fputs(reinterpret_cast<const char*>(sqlite3_column_text(q, c)), out);
            }
            std::fputs("\r\n", out);
            ++rows;
        }
        sqlite3_reset(q);
        if (rows != RingSlots) {
            st.SkipWithError("short query");
            break;
        }
    }
    std::fclose(out);
    sqlite3_finalize(q);
    sqlite3_close(h);
}

} // namespace

// The time of a child process shows only in real time.
BENCHMARK(BM_ExportToolCsv)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_Sqlite3ShellCsv)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_BareSqliteCsv)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data = std::make_unique<DataDir>();
    const int r = tr::bench::runWithRatios(argc, argv,
                                           {{"BM_ExportToolCsv", "BM_Sqlite3ShellCsv", "bare"},
                                            {"BM_ExportCsv", "BM_BareSqliteCsv", "bare"}});
    data.reset();
    return r;
}
