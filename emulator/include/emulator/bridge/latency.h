// How long the emulated hardware takes: a latency profile per device (zero
// in tests, realistic for benchmarks and the demo), the one function that
// charges a wait to the platform clock, and the per-device "physical time"
// meter: the sum of command round trips and flash times, which a benchmark
// prints as the floor no software can go below.
#pragma once

#include <atomic>
#include <cstdint>

#include "emulator/usb.h"

namespace emulator {

struct LatencyProfile {
    bool realistic = false;

    // Zero latency: commands cost nothing and flash parts are never busy.
    static LatencyProfile Zero() { return {}; }
    static LatencyProfile Realistic() { return {true}; }

    // The round trip of one mass-storage command (command, data and status
    // stages) moving `bytes` of data at a bus speed; 0 in the zero profile.
    int64_t CommandMicros(UsbSpeed speed, uint64_t bytes) const;
    // A flash or memory time from a datasheet; 0 in the zero profile.
    int64_t DeviceMicros(int64_t typicalMicros) const { return realistic ? typicalMicros : 0; }
};

// Lets time pass for a command: moves the virtual clock on, or sleeps on
// the real one. The one place that waits, so a finer clock can replace it.
void SpendTime(int64_t micros);

// Physical time of one device.
class PhysicalMeter {
public:
    void Add(int64_t micros) { micros_.fetch_add(micros); }
    int64_t Micros() const { return micros_.load(); }
    void Reset() { micros_.store(0); }

private:
    std::atomic<int64_t> micros_{0};
};

}  // namespace emulator
