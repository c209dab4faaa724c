// The station's configure sequence on one emulated bridge with realistic
// timing: unlock, erase, image and a 0xB800-byte firmware written, read back
// and compared. Runs on the platform's virtual clock and prints the time it
// took beside the bridge's physical floor (its command round trips and
// flash times), and their ratio.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "zorvex_library.h"

namespace {

constexpr DWORD kBlock = 0x100 + 0xB800;

void ConfigureSequence(benchmark::State& state) {
    platform::UseVirtualClock(1700000000000000);
    testing_support::ZorvexLibrary lib;
    auto enumerate = ZORVEX_EXPORT(lib, ZorvexEnumDevicePhysical);
    auto close = ZORVEX_EXPORT(lib, ZorvexCloseDevicePhysical);
    auto lock = ZORVEX_EXPORT(lib, ZorvexChipLockPhysical);
    auto erase = ZORVEX_EXPORT(lib, ZorvexEraseChipPhysical);
    auto write = ZORVEX_EXPORT(lib, ZorvexWriteDirectPhysical);
    auto read = ZORVEX_EXPORT(lib, ZorvexReadDirectPhysical);

    emulator::BridgeOptions options;
    options.serial = "BENCH0001";
    options.latency = emulator::LatencyProfile::Realistic();
    emulator::Bench bench(
        emulator::StationBench({[options] { return emulator::MakeBridge(options); }}));
    if (enumerate(nullptr, 0) != 1) {
        state.SkipWithError("no bridge found");
        return;
    }
    emulator::Bridge& bridge = *emulator::BridgeOn(bench, "port1");

    std::vector<BYTE> block(kBlock);
    for (DWORD i = 0; i < kBlock; ++i) {
        block[i] = static_cast<BYTE>(i * 13 + i / 256);
    }
    std::vector<BYTE> back(kBlock);
    int64_t taken = 0;
    int64_t physical = 0;
    for (auto _ : state) {
        int64_t floor = bridge.PhysicalMicros();
        int64_t start = platform::MonotonicMicros();
        bool ok = lock(0, 0) == 0 && erase(0, nullptr, 0) == 0 &&
                  write(0, block.data(), 0, kBlock, nullptr, 0) == 0 &&
                  read(0, back.data(), 0, kBlock, nullptr, 0) == 0 && back == block;
        taken += platform::MonotonicMicros() - start;
        physical += bridge.PhysicalMicros() - floor;
        if (!ok) {
            state.SkipWithError("configure sequence failed");
            break;
        }
    }
    close();
    platform::UseRealClock();
    double runs = static_cast<double>(state.iterations());
    state.counters["station_ms"] = runs ? taken / runs / 1000.0 : 0;
    state.counters["physical_ms"] = runs ? physical / runs / 1000.0 : 0;
    state.counters["ratio"] = physical ? static_cast<double>(taken) / physical : 0;
}
BENCHMARK(ConfigureSequence)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
