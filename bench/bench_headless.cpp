// The headless logger's steady cost beside a bare C loop doing the same
// work: both read the paced simulator every 500 ms and commit one record
// per second into a WAL file with synchronous=FULL. Each runs for 20 s
// after a settling of 3 s, one after the other in the same run; the CPU
// time comes from the scheduler (/proc/PID/task/*/schedstat), the resident
// memory from /proc/PID/status.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "ChildProcess.h"

using namespace tr::bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    constexpr int WarmUpS = 3, MeasureS = 20;

    ChildFolders logger;
    auto sim = startPacedSimulator(bin, logger);
    const Usage program = measureRun(bin + QStringLiteral("/tr8420p-logger"),
                                     {QStringLiteral("--port"), QStringLiteral("1"),
                                      QStringLiteral("--address"), QStringLiteral("1")},
                                     logger.environment(), WarmUpS, MeasureS);
    // The bare loop opens the simulator's pseudo-terminal itself.
    const QString device = QFileInfo(logger.portLink(1)).symLinkTarget();
    QDir().mkpath(logger.dir.path() + QStringLiteral("/bare"));
    const Usage bare = measureRun(bin + QStringLiteral("/bare_logger"),
                                  {device, logger.dir.path() + QStringLiteral("/bare/bare.db")},
                                  logger.environment(), WarmUpS, MeasureS);
    sim->terminate();
    sim->waitForFinished(5000);

    std::printf("headless logger against the paced simulator, %d s each (baseline: a bare C "
                "loop over libmodbus and the SQLite C API)\n",
                MeasureS);
    std::printf("%-52s %-8s %12s %12s %7s\n", "figure / baseline", "baseline", "measured",
                "baseline", "ratio");
    if (!program.ran || !bare.ran) {
        std::printf("a run ended early: logger %s, bare loop %s\n", program.ran ? "ran" : "ended",
                    bare.ran ? "ran" : "ended");
        return 1;
    }
    std::printf("%-52s %-8s %12.3f %12.3f %7.2f   (aim <= 1.3)\n",
                "CPU ms per second: logger / bare C loop", "bare", program.cpuPerSecond * 1e3,
                bare.cpuPerSecond * 1e3, program.cpuPerSecond / bare.cpuPerSecond);
    std::printf("%-52s %-8s %12ld %12ld %7.2f\n", "resident memory kB: logger / bare C loop",
                "bare", program.residentKb, bare.residentKb,
                double(program.residentKb) / double(bare.residentKb));
    return 0;
}
