// The platform's one clock. Every time-related call (calendar time, Sleep,
// tick counts, the performance counter, timed waits) reads it, so tests can
// run on virtual time.
//
// Virtual time. After UseVirtualClock the clock stands still and moves only
// forward, in three ways:
//  - AdvanceVirtualClock, called by a test;
//  - when every thread the platform counts is blocked in a wait or a Sleep
//    and nothing has changed since each of them last looked, the clock jumps
//    to the earliest deadline among them, which then times out. Threads
//    blocked without a deadline take part but never set the jump;
//  - a timed wait never blocks longer in real time than its time-out: if
//    some counted thread keeps running (or is blocked outside the platform,
//    in a join or a std::mutex) for that long, the wait times out anyway and
//    moves the clock to its deadline. So virtual time is never slower than
//    real time, and a wait cannot hang on it.
// The platform counts a thread from its first platform call among
// CreateThread (both the creator and the new thread), the waits, Sleep, the
// mutex and event calls and UseVirtualClock, until it ends. Waits between
// threads that all go through the platform run in a fixed order: a worker
// that polls an event every 100 ms while another thread sleeps 1050 ms
// times out exactly ten times, at no real cost.
// Virtual time is per process: a timed wait on a mutex held by another
// process times out as soon as this process has nothing else to do.
// Switch modes while no wait is in progress.
#pragma once

#include <cstdint>

namespace platform {

// Microseconds since the Unix epoch, UTC.
int64_t UnixMicros();
// Whole seconds since the Unix epoch, UTC.
int64_t UnixSeconds();
// Microseconds of a clock that never goes back (the host's monotonic clock,
// or virtual time), for intervals, tick counts and deadlines.
int64_t MonotonicMicros();

// Virtual time: from this call on, the clock stands still at unixMicros
// (the monotonic clock goes on from where it was) and moves only as above.
void UseVirtualClock(int64_t unixMicros);
void AdvanceVirtualClock(int64_t micros);
// Back to the host's real clock.
void UseRealClock();
bool ClockIsVirtual();

// On the real clock: returns at the monotonic instant dueMicros (a
// MonotonicMicros() value), on time rather than when the host next wakes
// the thread; how many microseconds past it this returned.
int64_t WaitUntilRealMicros(int64_t dueMicros);

// amount / seconds, and 0 when no time (or a negative or unknown time) has
// passed, so a transfer timed at zero never divides by zero.
double RatePerSecond(double amount, double seconds);
// MB/s (1 MB = 1048576 bytes) of bytes moved in ticks of a counter running
// at frequency ticks per second; 0 when ticks or frequency is not positive.
double MegabytesPerSecond(uint64_t bytes, int64_t ticks, int64_t frequency);

}  // namespace platform
