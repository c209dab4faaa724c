// Exports beside a storm of starts and stops: threads call a table-wide
// export (the enumeration) and a per-device one (the chip information)
// one call after another while another thread stops the load's start and
// then starts and stops the library in nested pairs, so every last exit
// stops it. Reported per run of a fixed wall time: the calls each caller
// thread had served per second (those not refused with -2 by a stopped
// library), and the share of served calls that answered -4 (the library
// mutex not had in 5 s, or a stop overtaking the call). Without the storm
// (argument 0) the same calls give the rate to keep; with it (argument 1)
// -4 stays rare and the served rate of the order the stops leave: a call
// left waiting on a mutex some stopped start never let go shows as a rate
// that falls to a handful of calls a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "platform/clock.h"
#include "spread.h"

namespace {

constexpr int kRuns = 5;
constexpr int64_t kRunMicros = 2000000;

struct Tally {
    std::atomic<int64_t> served{0};
    std::atomic<int64_t> timedOut{0};
};

void CallUntil(const std::atomic<bool>& done, Tally& tally, int (*call)()) {
    while (!done) {
        int answer = call();
        tally.timedOut += answer == -4;
        tally.served += answer != -2;
    }
}

int Enumerate() {
    return ZorvexEnumDevicePhysical(nullptr, 0);
}

int ChipInformation() {
    DWORD chip = 0;
    DWORD firmware = 0;
    return ZorvexGetChipInfoPhysical(0, &chip, &firmware);
}

void ExportsBesideStarts(benchmark::State& state) {
    platform::UseRealClock();
    const bool storm = state.range(0) != 0;
    emulator::Bench bench(emulator::DefaultBench());
    if (Enumerate() <= 0) {
        state.SkipWithError("the bench's bridges were not found");
        return;
    }
    std::vector<double> rate;
    std::vector<double> timedOutShare;
    std::vector<double> pairs;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            std::atomic<bool> done{false};
            Tally tally;
            std::atomic<int64_t> pairCount{0};
            std::vector<std::thread> threads;
            threads.emplace_back([&] { CallUntil(done, tally, Enumerate); });
            threads.emplace_back([&] { CallUntil(done, tally, ChipInformation); });
            if (storm) {
                threads.emplace_back([&] {
                    ZorvexExit();
                    while (!done) {
                        ZorvexInit();
                        ZorvexInit();
                        ZorvexExit();
                        ZorvexExit();
                        ++pairCount;
                    }
                    ZorvexInit();
                });
            }
            const int64_t start = platform::MonotonicMicros();
            std::this_thread::sleep_for(std::chrono::microseconds(kRunMicros));
            done = true;
            for (std::thread& thread : threads) {
                thread.join();
            }
            const double seconds = (platform::MonotonicMicros() - start) / 1e6;
            rate.push_back(platform::RatePerSecond(tally.served / 2.0, seconds));
            timedOutShare.push_back(tally.served ? double(tally.timedOut) / double(tally.served)
                                                 : 0);
            pairs.push_back(platform::RatePerSecond(double(pairCount), seconds));
        }
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "served_calls_per_s_per_thread", rate);
    bench_support::ReportSpread(state, "minus_four_share", timedOutShare);
    if (storm) {
        bench_support::ReportSpread(state, "start_stop_pairs_per_s", pairs);
    }
}

BENCHMARK(ExportsBesideStarts)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
