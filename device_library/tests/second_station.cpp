// A second process beside the device-mutex tests: it builds the same bench
// in the same plug order as the test (bridges XDEV01 and YDEV02 at E: and
// F:), enumerates by name bridge Y alone (Y at index 0, where the test's
// table has it at 1), prints "ready <count>", waits for a line on its
// standard input, then calls on Y and prints the call's result and how
// many milliseconds it took. On the real clock: virtual time is per process.
#include <cstdio>

#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "platform/clock.h"
#include "zorvex_library.h"

int main() {
    emulator::BridgeOptions x;
    x.serial = "XDEV01";
    emulator::BridgeOptions y;
    y.serial = "YDEV02";
    emulator::BenchSpec spec = emulator::StationBench(
        {[x] { return emulator::MakeBridge(x); }, [y] { return emulator::MakeBridge(y); }});
    spec.devices[0].driveLetters = "E";
    spec.devices[1].driveLetters = "F";
    emulator::Bench bench(spec);
    testing_support::ZorvexLibrary lib;
    char names[1][260] = {"YDEV02"};
    char letters[4] = {};
    int found = ZORVEX_EXPORT(lib, ZorvexEnumDevice)(names, 1, letters, sizeof letters);
    std::printf("ready %d\n", found);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) {
        return 1;
    }
    BYTE info[16] = {};
    int64_t start = platform::MonotonicMicros();
    int result = ZORVEX_EXPORT(lib, ZorvexGetChipInfoDataPhysical)(0, info);
    std::printf("%d %lld\n", result,
                static_cast<long long>((platform::MonotonicMicros() - start) / 1000));
    std::fflush(stdout);
    ZORVEX_EXPORT(lib, ZorvexCloseDevicePhysical)();
    return 0;
}
