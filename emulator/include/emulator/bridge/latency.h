// How long the emulated hardware takes: a latency profile per device (zero,
// data transfers only, or realistic for benchmarks), the one function that
// charges a wait to the platform clock, and the per-device "physical time"
// meter: the time the device is busy with a command or a flash operation,
// which a benchmark prints as the floor no software can go below.
#pragma once

#include <cstdint>
#include <mutex>

#include "emulator/usb.h"

namespace emulator {

struct LatencyProfile {
    bool realistic = false;
    // Data moves at its link's rate (realistic implies it).
    bool dataRate = false;

    // Zero latency: commands cost nothing and flash parts are never busy.
    static LatencyProfile Zero() { return {}; }
    // Data takes the time its link allows; nothing else costs time, so a
    // command without data, a flash program and the disk are instant.
    static LatencyProfile Transfers() { return {false, true}; }
    static LatencyProfile Realistic() { return {true, true}; }

    // The round trip of one mass-storage command (command, data and status
    // stages) moving `bytes` of data at a bus speed: the data time, plus
    // the command's overhead when realistic; 0 in the zero profile.
    int64_t CommandMicros(UsbSpeed speed, uint64_t bytes) const;
    // A flash or memory time from a datasheet; 0 unless realistic.
    int64_t DeviceMicros(int64_t typicalMicros) const { return realistic ? typicalMicros : 0; }
};

// Lets time pass for a command: moves the virtual clock on by `micros`, or
// on the real one waits until `dueMicros` (a MonotonicMicros() instant), so
// a late wake-up of one command is not added to the next. The one place
// that waits. Returns how many microseconds past dueMicros the wait ended
// on the real clock (the host's lateness, not the device's time), 0 on the
// virtual one.
int64_t SpendTime(int64_t micros, int64_t dueMicros);

// Physical time of one device: the union of its busy intervals. A flash
// program keeps the part busy while the host releases it and polls its
// status, and that time is counted once. Intervals come in the order the
// device starts them (one device serialises its commands).
class PhysicalMeter {
public:
    // Counts [startMicros, startMicros + micros) where nothing counted yet covers it.
    void Add(int64_t startMicros, int64_t micros);
    int64_t Micros() const;
    // The host's lateness: time the device's waits ran past their ends,
    // which a benchmark must not count as the software's.
    void AddLate(int64_t micros);
    int64_t LateMicros() const;
    void Reset();

private:
    mutable std::mutex lock_;
    int64_t micros_ = 0;
    int64_t end_ = 0;  // where the counted time ends
    int64_t late_ = 0;
};

}  // namespace emulator
