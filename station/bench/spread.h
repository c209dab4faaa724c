// A benchmark figure over several runs: its median with the smallest and
// largest run, so one unlucky run on a shared machine shows as spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace bench_support {

inline void ReportSpread(benchmark::State& state, const std::string& name,
                         std::vector<double> runs) {
    if (runs.empty()) {
        return;
    }
    std::sort(runs.begin(), runs.end());
    size_t middle = runs.size() / 2;
    double median = runs.size() % 2 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
    state.counters[name] = median;
    state.counters[name + "_min"] = runs.front();
    state.counters[name + "_max"] = runs.back();
}

}  // namespace bench_support
