// The enumeration's cost per device on benches of 8 to 127 bridges: the
// wall time of one ZorvexEnumDevicePhysical (the table dropped and built
// again, the port data, the post-enumeration commands) and the process's
// CPU time in it, each divided by the number of bridges. The bridges answer
// at once (zero latency), so the CPU time is the software's own: the
// library's, the platform's and the emulated hardware's. A cost that stays
// flat in N means nothing in discovery walks every device per device.
//
// Each size runs a warm-up enumeration first, then times repeated
// enumerations: re-enumerations (Rescan), as the station's rescans and the
// library's polls make them, and enumerations after the devices were closed
// (AfterClose), which make every device mutex anew.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "spread.h"

namespace {

constexpr int kPortsPerHub = 8;
constexpr int kHubsPerController = 4;  // 32 bridges and 4 hubs: well within USB's 127 addresses
constexpr int kRuns = 15;
constexpr int kSizes[] = {8, 16, 32, 64, 127};
constexpr double kGoalMsPerDevice = 0.1;

// N zero-latency bridges on 8-port hubs, four hubs to a controller.
emulator::BenchSpec ManyBridges(int count) {
    emulator::BenchSpec spec;
    const int hubs = (count + kPortsPerHub - 1) / kPortsPerHub;
    for (int c = 0; c * kHubsPerController < hubs; ++c) {
        emulator::ControllerSpec controller;
        controller.rootHub = "root" + std::to_string(c);
        controller.options.hcdNumber = c;
        controller.options.rootPorts = kHubsPerController;
        spec.controllers.push_back(controller);
    }
    for (int h = 0; h < hubs; ++h) {
        emulator::HubSpec hub{"hub" + std::to_string(h),
                              "root" + std::to_string(h / kHubsPerController),
                              h % kHubsPerController + 1,
                              {}};
        hub.options.ports = kPortsPerHub;
        spec.hubs.push_back(hub);
    }
    for (int i = 0; i < count; ++i) {
        emulator::DeviceSpec device;
        device.name = "bridge" + std::to_string(i);
        device.hub = "hub" + std::to_string(i / kPortsPerHub);
        device.port = i % kPortsPerHub + 1;
        device.make = [i] {
            emulator::BridgeOptions options;
            options.serial = emulator::DefaultBenchSerial(i + 1);
            return emulator::MakeBridge(options);
        };
        spec.devices.push_back(device);
    }
    return spec;
}

int64_t ProcessCpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

double Median(std::vector<double> runs) {
    std::sort(runs.begin(), runs.end());
    size_t middle = runs.size() / 2;
    return runs.size() % 2 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
}

// Runs of one bench size; with closeFirst the devices are closed before
// each enumeration (untimed), so every device mutex is made anew in it.
void Measure(benchmark::State& state, bool closeFirst, double* baseline) {
    platform::UseRealClock();
    const int count = static_cast<int>(state.range(0));
    emulator::Bench bench(ManyBridges(count));
    if (ZorvexEnumDevicePhysical(nullptr, 0) != count) {
        state.SkipWithError("the bench's bridges were not all found");
        return;
    }
    std::vector<double> wallMs, wallPerDevice, cpuPerDevice;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            if (closeFirst) {
                ZorvexCloseDevicePhysical();
            }
            const int64_t wallStart = platform::MonotonicMicros();
            const int64_t cpuStart = ProcessCpuNanos();
            const int found = ZorvexEnumDevicePhysical(nullptr, 0);
            const int64_t cpu = ProcessCpuNanos() - cpuStart;
            const int64_t wall = platform::MonotonicMicros() - wallStart;
            if (found != count) {
                state.SkipWithError("an enumeration missed a bridge");
                return;
            }
            wallMs.push_back(wall / 1000.0);
            wallPerDevice.push_back(wall / 1000.0 / count);
            cpuPerDevice.push_back(cpu / 1e6 / count);
        }
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "wall_ms", wallMs);
    bench_support::ReportSpread(state, "wall_ms_per_device", wallPerDevice);
    bench_support::ReportSpread(state, "cpu_ms_per_device", cpuPerDevice);
    // Flat in N: the per-device CPU cost over that of the smallest bench.
    const double median = Median(cpuPerDevice);
    if (count == kSizes[0]) {
        *baseline = median;
    }
    if (*baseline > 0) {
        state.counters["cpu_per_device_to_8"] = median / *baseline;
    }
    state.counters["cpu_per_device_to_goal"] = median / kGoalMsPerDevice;
}

// Re-enumerations, as rescans and polls make them.
void Rescan(benchmark::State& state) {
    static double baseline = 0;
    Measure(state, false, &baseline);
}

// Enumerations after the devices were closed.
void AfterClose(benchmark::State& state) {
    static double baseline = 0;
    Measure(state, true, &baseline);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes) {
        b->Arg(size);
    }
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(Rescan)->Apply(Sizes);
BENCHMARK(AfterClose)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
