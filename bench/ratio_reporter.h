#pragma once

// A console reporter that also prints, after the run, the ratio of each
// benchmark's time against a baseline measured in the same run, and of every
// counter the two have in common (rates, latencies). Machines are shared and
// noisy, so only ratios are worth quoting. A benchmark registered more than
// once (interleaved with its baseline) counts with the mean of its runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qxbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each pair: (measured, baseline), by benchmark function name.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string& name = r.run_name.function_name;
                const int n = ++m_runs[name];
                // Running means, of the time and of every counter.
                m_times[name] += (r.GetAdjustedRealTime() - m_times[name]) / n;
                benchmark::UserCounters& counters = m_counters[name];
                for (const auto& [key, counter] : r.counters) {
                    auto it = counters.find(key);
                    if (it == counters.end() || n == 1)
                        counters[key] = counter;
                    else
                        it->second.value += (counter.value - it->second.value) / n;
                }
            }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [measured, baseline] : m_pairs) {
            auto m = m_times.find(measured);
            auto b = m_times.find(baseline);
            if (m == m_times.end() || b == m_times.end() || b->second <= 0)
                continue;
            std::printf("ratio %s / %s = %.2f\n", measured.c_str(), baseline.c_str(), m->second / b->second);
            const auto& mc = m_counters[measured];
            const auto& bc = m_counters[baseline];
            for (const auto& [name, counter] : mc) {
                auto other = bc.find(name);
                if (other == bc.end() || other->second.value == 0)
                    continue;
                std::printf("ratio %s / %s [%s] = %.2f\n", measured.c_str(), baseline.c_str(), name.c_str(),
                            counter.value / other->second.value);
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
    std::map<std::string, double> m_times;
    std::map<std::string, int> m_runs;
    std::map<std::string, benchmark::UserCounters> m_counters;
};

inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace qxbench
