// A batch of eight realistically timed bridges through the station's own
// configure worker, one thread per port as the station runs it, beside one
// bridge configured alone (their ratio shows how much of the batch really
// runs in parallel) and beside the physical floor: the slowest bridge's
// command round trips and flash times, as no bridge waits for another.
//
// Runs on the host's real clock: on the virtual clock every bridge charges
// its time to the one shared clock, so eight bridges would always take
// eight times one, whatever the library and the bus let overlap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "spread.h"
#include "station_configure.h"

namespace {

constexpr int kPorts = 8;

struct Timing {
    int64_t micros = 0;
    int64_t floorMicros = 0;  // the slowest bridge's physical time
    bool ok = true;
};

// Configures the first `ports` devices in parallel.
Timing ConfigurePorts(bench_support::StationPorts& station,
                      const std::vector<emulator::Bridge*>& bridges, int ports) {
    std::vector<int64_t> before;
    for (const emulator::Bridge* bridge : bridges) {
        before.push_back(bridge->PhysicalMicros());
    }
    Timing timing;
    const int64_t start = platform::MonotonicMicros();
    timing.ok =
        bench_support::RunPortsAtOnce(ports, [&](int index) { return station.Configure(index); });
    timing.micros = platform::MonotonicMicros() - start;
    for (size_t i = 0; i < bridges.size(); ++i) {
        timing.floorMicros = std::max(timing.floorMicros, bridges[i]->PhysicalMicros() - before[i]);
    }
    return timing;
}

void ConfigureBatch(benchmark::State& state) {
    platform::UseRealClock();
    bench_support::StationPorts station(kPorts);
    emulator::Bench bench(emulator::DefaultBench(emulator::LatencyProfile::Realistic()));
    const std::vector<emulator::Bridge*> bridges = bench_support::BenchBridges(bench, kPorts);
    if (!station.ok() || bridges.empty()) {
        state.SkipWithError("the bench's bridges were not all found");
        return;
    }

    std::vector<double> batchMs, oneMs, floorMs, toOne, toFloor;
    for (auto _ : state) {
        const Timing alone = ConfigurePorts(station, bridges, 1);
        const Timing all = ConfigurePorts(station, bridges, kPorts);
        if (!alone.ok || !all.ok || alone.micros <= 0 || all.floorMicros <= 0) {
            state.SkipWithError("configure phase failed");
            break;
        }
        batchMs.push_back(all.micros / 1000.0);
        oneMs.push_back(alone.micros / 1000.0);
        floorMs.push_back(all.floorMicros / 1000.0);
        toOne.push_back(static_cast<double>(all.micros) / alone.micros);
        toFloor.push_back(static_cast<double>(all.micros) / all.floorMicros);
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "batch_ms", batchMs);
    bench_support::ReportSpread(state, "one_ms", oneMs);
    bench_support::ReportSpread(state, "batch_to_one", toOne);
    bench_support::ReportSpread(state, "floor_ms", floorMs);
    bench_support::ReportSpread(state, "batch_to_floor", toFloor);
}
BENCHMARK(ConfigureBatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
