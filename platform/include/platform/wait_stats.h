// How the platform's waits went, for tests and benchmarks.
#pragma once

#include <cstdint>

namespace platform {

// Wake calls this process has made since it started: a change nobody
// waits for makes none.
uint64_t WakeCalls();
// How far past their ends the calling thread's Sleeps on the real clock
// have run, in microseconds: the host's lateness in waking it, which a
// benchmark counts apart from the software's own time.
int64_t ThreadSleepLateMicros();

}  // namespace platform
