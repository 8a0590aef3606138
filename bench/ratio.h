#pragma once
// Runs the registered benchmarks and then prints named ratios of their mean real times, so a
// benchmark can state "ours against the baseline" as one figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tobrel::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// ratios: (label, numerator benchmark name, denominator benchmark name).
inline int run_with_ratios(int argc, char** argv,
                           const std::vector<std::tuple<std::string, std::string, std::string>>& ratios) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [label, num, den] : ratios) {
        auto a = reporter.times.find(num), b = reporter.times.find(den);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("ratio %s: %.3f\n", label.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace tobrel::bench
