// The platform's one clock. Every time-related call (calendar time, Sleep,
// tick counts, timed waits) reads it, so tests can run on virtual time.
#pragma once

#include <cstdint>

namespace platform {

// Microseconds since the Unix epoch, UTC.
int64_t UnixMicros();

// Virtual time: from this call on, the clock stands still at unixMicros
// and moves only by AdvanceVirtualClock (and, later, by virtual sleeps).
void UseVirtualClock(int64_t unixMicros);
void AdvanceVirtualClock(int64_t micros);
// Back to the host's real clock.
void UseRealClock();
bool ClockIsVirtual();

}  // namespace platform
