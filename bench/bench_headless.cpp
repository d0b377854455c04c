// The headless logger's steady cost beside a bare C loop doing the same
// work: both read the paced simulator once a second (the input registers,
// both relays, the parameters every tenth second) and commit one record per
// second into a WAL file with synchronous=FULL. Each runs twice for 10 s
// after a settling of 3 s, in turn with the other, in the same run; the CPU
// time comes from the scheduler (/proc/PID/task/*/schedstat), the resident
// memory, threads and wake-ups (voluntary context switches) from
// /proc/PID/status.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "ChildProcess.h"

using namespace tr::bench;

namespace {

// The machine's load: the first three fields of /proc/loadavg.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll().split(' ').mid(0, 3).join(' '));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    // Two turns each, taken in turn, so that a change of the machine's load
    // falls on both alike; each turn settles for WarmUpS and counts MeasureS.
    constexpr int WarmUpS = 3, MeasureS = 10, Turns = 2;

    const QString loadBefore = loadAverage();
    ChildFolders logger;
    auto sim = startPacedSimulator(bin, logger);
    // The bare loop opens the simulator's pseudo-terminal itself.
    const QString device = QFileInfo(logger.portLink(1)).symLinkTarget();
    QDir().mkpath(logger.dir.path() + QStringLiteral("/bare"));
    Usage program, bare;
    program.ran = bare.ran = true;
    const auto add = [](Usage& sum, const Usage& turn) {
        sum.cpuPerSecond += turn.cpuPerSecond / Turns;
        sum.wakeUpsPerSecond += turn.wakeUpsPerSecond / Turns;
        sum.residentKb = turn.residentKb; // at the end of the last turn
        sum.anonymousKb = turn.anonymousKb;
        sum.threads = turn.threads;
        sum.ran = sum.ran && turn.ran;
    };
    for (int turn = 0; turn < Turns; ++turn) {
        add(program, measureRun(bin + QStringLiteral("/tr8420p-logger"),
                                {QStringLiteral("--port"), QStringLiteral("1"),
                                 QStringLiteral("--address"), QStringLiteral("1")},
                                logger.environment(), WarmUpS, MeasureS));
        add(bare, measureRun(bin + QStringLiteral("/bare_logger"),
                             {device, logger.dir.path() + QStringLiteral("/bare/bare.db")},
                             logger.environment(), WarmUpS, MeasureS));
    }
    sim->terminate();
    sim->waitForFinished(5000);

    std::printf("headless logger against the paced simulator, %d turns of %d s each after %d s, "
                "in turn with the bare loop; load average %s (before) and %s (after)\n",
                Turns, MeasureS, WarmUpS, qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("baseline: bare = a bare C loop over libmodbus and the SQLite C API doing the "
                "same reads and the same commit each second\n");
    std::printf("%-34s %-8s %12s %12s %7s\n", "figure", "baseline", "measured", "baseline",
                "ratio");
    if (!program.ran || !bare.ran) {
        std::printf("a run ended early: logger %s, bare loop %s\n", program.ran ? "ran" : "ended",
                    bare.ran ? "ran" : "ended");
        return 1;
    }
    const auto row = [](const char* figure, double measured, double baseline, const char* note) {
        std::printf("%-34s %-8s %12.3f %12.3f %7.2f%s\n", figure, "bare", measured, baseline,
                    baseline > 0 ? measured / baseline : 0.0, note);
    };
    row("CPU ms per second", program.cpuPerSecond * 1e3, bare.cpuPerSecond * 1e3,
        "   (aim <= 1.3)");
    row("wake-ups per second", program.wakeUpsPerSecond, bare.wakeUpsPerSecond, "");
    row("resident memory kB", double(program.residentKb), double(bare.residentKb), "");
    row("  of it anonymous (heap, stacks) kB", double(program.anonymousKb),
        double(bare.anonymousKb), "");
    row("threads", program.threads, bare.threads, "");
    return 0;
}
