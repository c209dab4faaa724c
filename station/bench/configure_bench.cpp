// The station's own configure worker on one emulated bridge with realistic
// timing: chip information, unlock, erase, image and firmware (the large
// area) written, read back and compared, the marker, the relock. Runs on the host's real clock,
// the emulator waiting each command to its exact end, so the time taken counts the software's own
// work as well as the device's; prints it beside the bridge's physical floor (the time the bridge
// is busy with a command or a flash operation) and their ratio, each as the median of several runs
// with the smallest and largest. A loaded host wakes the emulator and the
// library's sleeps late; that lateness is printed too, and the ratio
// without it (on a free host the two ratios agree).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "spread.h"
#include "station_configure.h"

namespace {

void ConfigureSequence(benchmark::State& state) {
    platform::UseRealClock();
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

    std::vector<double> taken, physical, ratio, late, ownRatio;
    for (auto _ : state) {
        int64_t floor = bridge.PhysicalMicros();
        int64_t lateBefore = bench_support::HostLateMicros(bridge);
        int64_t start = platform::MonotonicMicros();
        bool ok = ports.Configure(0);
        int64_t micros = platform::MonotonicMicros() - start;
        int64_t busy = bridge.PhysicalMicros() - floor;
        int64_t hostLate = bench_support::HostLateMicros(bridge) - lateBefore;
        if (!ok || busy <= 0) {
            state.SkipWithError("configure sequence failed");
            break;
        }
        taken.push_back(micros / 1000.0);
        physical.push_back(busy / 1000.0);
        ratio.push_back(static_cast<double>(micros) / busy);
        late.push_back(hostLate / 1000.0);
        ownRatio.push_back(static_cast<double>(micros - hostLate) / busy);
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "station_ms", taken);
    bench_support::ReportSpread(state, "physical_ms", physical);
    bench_support::ReportSpread(state, "ratio", ratio);
    bench_support::ReportSpread(state, "host_late_ms", late);
    bench_support::ReportSpread(state, "ratio_less_host_late", ownRatio);
}
BENCHMARK(ConfigureSequence)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
