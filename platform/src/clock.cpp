// The one clock: the host's real time, or a virtual time that tests move.
#include "platform/clock.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

std::atomic<bool> isVirtual{false};
std::atomic<int64_t> virtualNow{0};

}  // namespace

int64_t UnixMicros() {
    if (isVirtual.load()) {
        return virtualNow.load();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void UseVirtualClock(int64_t unixMicros) {
    virtualNow.store(unixMicros);
    isVirtual.store(true);
}

void AdvanceVirtualClock(int64_t micros) { virtualNow.fetch_add(micros); }

void UseRealClock() { isVirtual.store(false); }

bool ClockIsVirtual() { return isVirtual.load(); }

}  // namespace platform
