// A batch of eight realistically timed bridges through the station's own
// configure worker, one thread per port as the station runs it, beside one
// bridge configured alone (their ratio shows how much of the batch really
// runs in parallel) and beside the physical floor: the slowest bridge's
// command round trips and flash times, as no bridge waits for another.
//
// Runs on the host's real clock: on the virtual clock every bridge charges
// its time to the one shared clock, so eight bridges would always take
// eight times one, whatever the library and the bus let overlap. A loaded
// host wakes the emulator and the library's sleeps late; the batch's ratio
// to the floor is printed also as if no port had been woken late.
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
    // When the batch would have ended had the host woken no port late:
    // the last port's end less its own lateness.
    int64_t lessLateMicros = 0;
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
    std::vector<int64_t> ends(static_cast<size_t>(ports), 0);
    const int64_t start = platform::MonotonicMicros();
    timing.ok = bench_support::RunPortsAtOnce(ports, [&](int index) {
        const int64_t late = bench_support::HostLateMicros(*bridges[index]);
        bool configured = station.Configure(index);
        ends[index] = platform::MonotonicMicros() - start -
                      (bench_support::HostLateMicros(*bridges[index]) - late);
        return configured;
    });
    timing.micros = platform::MonotonicMicros() - start;
    timing.lessLateMicros = *std::max_element(ends.begin(), ends.end());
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

    std::vector<double> batchMs, oneMs, floorMs, toOne, toFloor, lessLate;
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
        lessLate.push_back(static_cast<double>(all.lessLateMicros) / all.floorMicros);
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "batch_ms", batchMs);
    bench_support::ReportSpread(state, "one_ms", oneMs);
    bench_support::ReportSpread(state, "batch_to_one", toOne);
    bench_support::ReportSpread(state, "floor_ms", floorMs);
    bench_support::ReportSpread(state, "batch_to_floor", toFloor);
    bench_support::ReportSpread(state, "batch_to_floor_less_host_late", lessLate);
}
BENCHMARK(ConfigureBatch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
