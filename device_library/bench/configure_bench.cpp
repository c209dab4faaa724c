// The station's configure sequence on one emulated bridge with realistic
// timing: unlock, erase, image and a 0xB800-byte firmware written, read back
// and compared. Runs on the platform's virtual clock and prints the time it
// took beside the bridge's physical floor (its command round trips and
// flash times), and their ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "configure_steps.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"

namespace {

void ConfigureSequence(benchmark::State& state) {
    platform::UseVirtualClock(1700000000000000);
    testing_support::ZorvexLibrary lib;
    const bench_support::ConfigureSteps steps(lib);

    emulator::BridgeOptions options;
    options.serial = "BENCH0001";
    options.latency = emulator::LatencyProfile::Realistic();
    emulator::Bench bench(
        emulator::StationBench({[options] { return emulator::MakeBridge(options); }}));
    if (steps.enumerate(nullptr, 0) != 1) {
        state.SkipWithError("no bridge found");
        return;
    }
    emulator::Bridge& bridge = *emulator::BridgeOn(bench, "port1");

    const std::vector<BYTE> block = bench_support::PatternBlock();
    int64_t taken = 0;
    int64_t physical = 0;
    for (auto _ : state) {
        int64_t floor = bridge.PhysicalMicros();
        int64_t start = platform::MonotonicMicros();
        bool ok = steps.WriteAndVerify(0, block);
        taken += platform::MonotonicMicros() - start;
        physical += bridge.PhysicalMicros() - floor;
        if (!ok) {
            state.SkipWithError("configure sequence failed");
            break;
        }
    }
    steps.close();
    platform::UseRealClock();
    double runs = static_cast<double>(state.iterations());
    state.counters["station_ms"] = runs ? taken / runs / 1000.0 : 0;
    state.counters["physical_ms"] = runs ? physical / runs / 1000.0 : 0;
    state.counters["ratio"] = physical ? static_cast<double>(taken) / physical : 0;
}
BENCHMARK(ConfigureSequence)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
