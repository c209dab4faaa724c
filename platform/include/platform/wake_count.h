// How often the platform woke sleeping waiters with a system call, for
// tests that a change nobody waits for wakes nobody.
#pragma once

#include <cstdint>

namespace platform {

// Wake calls this process has made since it started.
uint64_t WakeCalls();

}  // namespace platform
