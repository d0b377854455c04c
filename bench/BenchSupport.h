// This file declares the reporter that prints each figure beside its baseline.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace tr::bench {

// Collects the real time of every run and, at the end, prints the ratios of
// the named pairs (measured, baseline) of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : m_pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration)
                m_times[r.run_name.function_name] =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3;
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-62s %10s %10s %7s\n", "figure / baseline", "ms", "base ms", "ratio");
        for (const auto& [a, b] : m_pairs) {
            if (!m_times.count(a) || !m_times.count(b))
                continue;
            const std::string label = a + " / " + b;
            std::printf("%-62s %10.4f %10.4f %7.3f\n", label.c_str(), m_times[a], m_times[b],
                        m_times[a] / m_times[b]);
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, double> m_times; // milliseconds
};

inline int runWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace tr::bench
