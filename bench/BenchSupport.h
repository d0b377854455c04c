// This file declares the reporter that prints each figure beside its baseline.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace tr::bench {

// A figure, its baseline of the same run, and what kind of baseline that is:
// "floor" (the physical floor of the wire or the broker), "bare" (the bare
// libraries doing the same work) or "earlier" (the program's own other way).
// A floor worked out rather than run is a benchmark named BM_...Floor...
// that sets the floor as its manual time.
struct Ratio {
    std::string figure, baseline, kind = "bare";
};

// Collects the real and CPU time of every run and, at the end, prints the
// ratios of the named pairs (measured, baseline) of the same run. The CPU
// time is the process's for benchmarks that measure it, else the thread's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the table is read in logs and notes, not on a terminal.
    explicit RatioReporter(std::vector<Ratio> pairs)
        : ConsoleReporter(OO_Tabular), m_pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                const double ms = 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                m_times[r.run_name.function_name] = r.GetAdjustedRealTime() * ms;
                m_cpu[r.run_name.function_name] = r.GetAdjustedCPUTime() * ms;
            }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nbaseline: floor = the physical floor (wire, broker); bare = the bare "
                    "libraries doing the same work; earlier = the program's own other way\n");
        std::printf("%-62s %-8s %10s %10s %7s %10s %10s %7s\n", "figure / baseline", "baseline",
                    "ms", "base ms", "ratio", "cpu ms", "base cpu", "cpu x");
        for (const auto& [a, b, kind] : m_pairs) {
            if (!m_times.count(a) || !m_times.count(b))
                continue;
            const std::string label = a + " / " + b;
            std::printf("%-62s %-8s %10.4f %10.4f %7.3f", label.c_str(), kind.c_str(), m_times[a],
                        m_times[b], m_times[a] / m_times[b]);
            // A floor named so (BM_...Floor...) is worked out, not run: it has
            // no CPU time of its own to set the figure's beside.
            if (kind == "floor" && b.find("Floor") != std::string::npos)
                std::printf(" %10.4f %10s %7s\n", m_cpu[a], "-", "-");
            else
                std::printf(" %10.4f %10.4f %7.3f\n", m_cpu[a], m_cpu[b],
                            m_cpu[b] > 0 ? m_cpu[a] / m_cpu[b] : 0.0);
        }
    }

private:
    std::vector<Ratio> m_pairs;
    std::map<std::string, double> m_times, m_cpu; // milliseconds
};

inline int runWithRatios(int argc, char** argv, std::vector<Ratio> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace tr::bench
