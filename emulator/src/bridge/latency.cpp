// Round-trip figures of USB mass-storage commands and the clock charge.
//
// A bulk-only command is three bulk stages (31-byte command block, data,
// 13-byte status). The host schedules high-speed bulk traffic in 125 us
// microframes and full-speed traffic in 1 ms frames (Universal Serial Bus Revision 2.0,
// 5.8 and 8.4), so a command costs about three (micro)frames; SuperSpeed
// bulk is not frame-bound (Universal Serial Bus 3.0, chapter 8) and a command costs
// about 100 us of controller and bridge firmware work. Data rates are the
// round figures bulk-only bridges reach in practice: about 1, 40 and 350
// MB/s at full, high and SuperSpeed.
//
// Which figures are measured and which assumed: the frame and microframe
// lengths are the bus's own; "three (micro)frames per command", the 100 us
// SuperSpeed overhead and the data rates are our assumptions, not measured
// on a bridge. Flash times are the parts' datasheet typicals; a page program
// is charged at the part's page time whatever the count of bytes it takes
// (the station writes 32-byte runs), which is an assumption too: parts whose
// datasheets give a per-byte program time would charge less for a short run.
#include "emulator/bridge/latency.h"

#include <algorithm>

#include "platform/clock.h"

namespace emulator {

int64_t LatencyProfile::CommandMicros(UsbSpeed speed, uint64_t bytes) const {
    if (!realistic && !dataRate) {
        return 0;
    }
    int64_t overhead = 0;
    uint64_t bytesPerMilli = 0;
    switch (speed) {
        case UsbSpeed::Low:
        case UsbSpeed::Full:
            overhead = 3000;
            bytesPerMilli = 1000;
            break;
        case UsbSpeed::High:
            overhead = 375;
            bytesPerMilli = 40000;
            break;
        case UsbSpeed::Super:
            overhead = 100;
            bytesPerMilli = 350000;
            break;
    }
    return (realistic ? overhead : 0) + static_cast<int64_t>(bytes * 1000 / bytesPerMilli);
}

int64_t SpendTime(int64_t micros, int64_t dueMicros) {
    if (micros <= 0) {
        return 0;
    }
    if (platform::ClockIsVirtual()) {
        platform::AdvanceVirtualClock(micros);
        return 0;
    }
    return platform::WaitUntilRealMicros(dueMicros);
}

void PhysicalMeter::Add(int64_t startMicros, int64_t micros) {
    if (micros <= 0) {
        return;
    }
    std::lock_guard guard(lock_);
    int64_t end = startMicros + micros;
    if (end > end_) {
        micros_ += end - std::max(startMicros, end_);
        end_ = end;
    }
}

int64_t PhysicalMeter::Micros() const {
    std::lock_guard guard(lock_);
    return micros_;
}

void PhysicalMeter::AddLate(int64_t micros) {
    std::lock_guard guard(lock_);
    late_ += micros;
}

int64_t PhysicalMeter::LateMicros() const {
    std::lock_guard guard(lock_);
    return late_;
}

void PhysicalMeter::Reset() {
    std::lock_guard guard(lock_);
    micros_ = 0;
    end_ = 0;
    late_ = 0;
}

}  // namespace emulator
