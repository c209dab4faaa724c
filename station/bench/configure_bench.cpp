// The station's own configure worker on one emulated bridge with realistic
// timing: chip information, unlock, erase, image and firmware (the large
// area) written, read back and compared, the marker, the relock. Runs on the platform's virtual
// clock and prints the time it took beside the bridge's physical floor (its command round trips and
// flash times), and their ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "station_configure.h"

namespace {

void ConfigureSequence(benchmark::State& state) {
    platform::UseVirtualClock(1700000000000000);
    bench_support::StationPorts ports(1);

    emulator::BridgeOptions options;
    options.serial = "BENCH0001";
    options.latency = emulator::LatencyProfile::Realistic();
    emulator::Bench bench(
        emulator::StationBench({[options] { return emulator::MakeBridge(options); }}));
    if (!ports.ok() || ZorvexEnumDevicePhysical(nullptr, 0) != 1) {
        state.SkipWithError("no bridge found");
        return;
    }
    emulator::Bridge& bridge = *emulator::BridgeOn(bench, "port1");

    int64_t taken = 0;
    int64_t physical = 0;
    for (auto _ : state) {
        int64_t floor = bridge.PhysicalMicros();
        int64_t start = platform::MonotonicMicros();
        bool ok = ports.Configure(0);
        taken += platform::MonotonicMicros() - start;
        physical += bridge.PhysicalMicros() - floor;
        if (!ok) {
            state.SkipWithError("configure sequence failed");
            break;
        }
    }
    ZorvexCloseDevicePhysical();
    platform::UseRealClock();
    double runs = static_cast<double>(state.iterations());
    state.counters["station_ms"] = runs ? taken / runs / 1000.0 : 0;
    state.counters["physical_ms"] = runs ? physical / runs / 1000.0 : 0;
    state.counters["ratio"] = physical ? static_cast<double>(taken) / physical : 0;
}
BENCHMARK(ConfigureSequence)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
