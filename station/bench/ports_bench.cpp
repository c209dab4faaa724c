// Eight ports against one with no device latency: the station's own
// configure worker on the default bench's bridges, timed by zero-latency
// emulation, so whatever time passes is the software's. With eight free
// cores eight ports that never wait on each other take as long as one, and
// each command costs the same CPU time in both. Prints the batch's wall time
// over one port's, and the CPU time per command (the port threads' own CPU
// time over the bridges' command counts) of the batch over one port's, each
// as the median of several runs with the smallest and largest, and how long
// each of the eight port threads waited for a core (a loaded host's share
// of the batch's wall time, which no change to the software removes), with
// the wall-time ratio as if no port had waited for one. Run twice: with the
// default bench's serial numbers (argument 0), and with one serial number on
// all eight bridges (argument 1), as fresh devices of a batch carry.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "spread.h"
#include "station_configure.h"

namespace {

constexpr int kPorts = 8;

int64_t ThreadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// How long the calling thread has waited, runnable, for a core (the
// scheduler's own count, second field of its schedstat); 0 when the
// kernel keeps none. On a loaded host this is where the wall time goes.
int64_t ThreadQueuedMicros() {
    std::ifstream stat("/proc/thread-self/schedstat");
    uint64_t running = 0, waiting = 0;
    return stat >> running >> waiting ? static_cast<int64_t>(waiting / 1000) : 0;
}

struct Timing {
    int64_t micros = 0;
    int64_t cpuMicros = 0;     // the port threads' own CPU time, summed
    int64_t commands = 0;      // commands the bridges answered
    int64_t queuedMicros = 0;  // the port threads' time waiting for a core, summed
    // How long the ports would have taken had none waited for a core: the
    // longest of each port's time less its own wait.
    int64_t lessQueuedMicros = 0;
    bool ok = true;

    double CpuPerCommand() const { return static_cast<double>(cpuMicros) / commands; }
};

// Configures the first `ports` devices in parallel, each on a thread of its own.
Timing ConfigurePorts(bench_support::StationPorts& station,
                      const std::vector<emulator::Bridge*>& bridges, int ports) {
    int64_t commandsBefore = 0;
    for (const emulator::Bridge* bridge : bridges) {
        commandsBefore += bridge->CommandCount();
    }
    std::atomic<int64_t> cpu{0};
    std::atomic<int64_t> queued{0};
    std::vector<int64_t> began(static_cast<size_t>(ports), 0), ended(began), ownTime(began);
    // The ports start together once every thread is made, so the making
    // of threads (late on a loaded host) is not timed.
    std::latch ready(ports);
    const bool passed = bench_support::RunPortsAtOnce(ports, [&](int index) {
        ready.arrive_and_wait();
        began[index] = platform::MonotonicMicros();
        const int64_t before = ThreadCpuMicros();
        const int64_t queuedBefore = ThreadQueuedMicros();
        bool configured = station.Configure(index);
        cpu += ThreadCpuMicros() - before;
        const int64_t waited = ThreadQueuedMicros() - queuedBefore;
        queued += waited;
        ended[index] = platform::MonotonicMicros();
        ownTime[index] = ended[index] - began[index] - waited;
        return configured;
    });
    Timing timing;
    timing.micros = *std::max_element(ended.begin(), ended.end()) -
                    *std::min_element(began.begin(), began.end());
    timing.cpuMicros = cpu.load();
    timing.queuedMicros = queued.load();
    timing.lessQueuedMicros = *std::max_element(ownTime.begin(), ownTime.end());
    for (const emulator::Bridge* bridge : bridges) {
        timing.commands += bridge->CommandCount();
    }
    timing.commands -= commandsBefore;
    timing.ok = passed && timing.commands > 0;
    return timing;
}

void PortsAgainstOne(benchmark::State& state) {
    platform::UseRealClock();
    bench_support::StationPorts station(kPorts);
    emulator::BenchSpec spec = emulator::DefaultBench(emulator::LatencyProfile::Zero());
    if (state.range(0) != 0) {
        for (emulator::DeviceSpec& device : spec.devices) {
            device.make = [] {
                emulator::BridgeOptions fresh;
                fresh.serial = emulator::DefaultBenchSerial(1);
                return emulator::MakeBridge(fresh);
            };
        }
    }
    emulator::Bench bench(spec);
    const std::vector<emulator::Bridge*> bridges = bench_support::BenchBridges(bench, kPorts);
    if (!station.ok() || bridges.empty()) {
        state.SkipWithError("the bench's bridges were not all found");
        return;
    }

    std::vector<double> oneMs, allMs, wallRatio, oneCpu, allCpu, cpuRatio, queuedMs, lessQueued;
    for (auto _ : state) {
        const Timing one = ConfigurePorts(station, bridges, 1);
        const Timing all = ConfigurePorts(station, bridges, kPorts);
        if (!one.ok || !all.ok || one.micros <= 0 || one.cpuMicros <= 0) {
            state.SkipWithError("configure phase failed");
            break;
        }
        oneMs.push_back(one.micros / 1000.0);
        allMs.push_back(all.micros / 1000.0);
        wallRatio.push_back(static_cast<double>(all.micros) / one.micros);
        oneCpu.push_back(one.CpuPerCommand());
        allCpu.push_back(all.CpuPerCommand());
        cpuRatio.push_back(all.CpuPerCommand() / one.CpuPerCommand());
        queuedMs.push_back(all.queuedMicros / 1000.0 / kPorts);
        lessQueued.push_back(static_cast<double>(all.lessQueuedMicros) / one.lessQueuedMicros);
    }
    ZorvexCloseDevicePhysical();
    bench_support::ReportSpread(state, "one_port_ms", oneMs);
    bench_support::ReportSpread(state, "eight_ports_ms", allMs);
    bench_support::ReportSpread(state, "wall_ratio", wallRatio);
    bench_support::ReportSpread(state, "one_cpu_us_per_cmd", oneCpu);
    bench_support::ReportSpread(state, "eight_cpu_us_per_cmd", allCpu);
    bench_support::ReportSpread(state, "cpu_ratio", cpuRatio);
    bench_support::ReportSpread(state, "eight_ports_queued_ms_per_port", queuedMs);
    bench_support::ReportSpread(state, "wall_ratio_less_queued", lessQueued);
}
BENCHMARK(PortsAgainstOne)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
