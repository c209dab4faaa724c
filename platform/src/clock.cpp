// The one clock: the host's real time, or a virtual time that tests move
// and that blocked waits move (see the scheduling in wait.cpp).
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>

#include "sync_core.h"

namespace platform {
namespace {

std::atomic<bool> isVirtual{false};
std::atomic<int64_t> virtualNow{0};
std::atomic<int64_t> virtualMonotonic{0};

int64_t RealMonotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t UnixMicros() {
    if (isVirtual.load()) {
        return virtualNow.load();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t UnixSeconds() {
    int64_t micros = UnixMicros();
    return micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
}

int64_t MonotonicMicros() {
    return isVirtual.load() ? virtualMonotonic.load() : RealMonotonicMicros();
}

void UseVirtualClock(int64_t unixMicros) {
    sync::CountThisThread();
    if (!isVirtual.load()) {
        virtualMonotonic.store(RealMonotonicMicros());
    }
    virtualNow.store(unixMicros);
    isVirtual.store(true);
    sync::NotifyChange();
}

void AdvanceVirtualClock(int64_t micros) {
    if (micros <= 0) {
        return;
    }
    virtualNow.fetch_add(micros);
    // Only a waiter whose deadline comes needs to look again: a device that
    // charges each command to the clock wakes nobody with it.
    if (virtualMonotonic.fetch_add(micros) + micros >= sync::EarliestDeadline()) {
        sync::NotifyChange();
    }
}

void UseRealClock() {
    isVirtual.store(false);
    sync::NotifyChange();
}

bool ClockIsVirtual() {
    return isVirtual.load();
}

double RatePerSecond(double amount, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        return 0;
    }
    return amount / seconds;
}

double MegabytesPerSecond(uint64_t bytes, int64_t ticks, int64_t frequency) {
    if (ticks <= 0 || frequency <= 0) {
        return 0;
    }
    return RatePerSecond(static_cast<double>(bytes) / 1048576.0,
                         static_cast<double>(ticks) / static_cast<double>(frequency));
}

}  // namespace platform
