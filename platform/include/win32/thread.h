// Threads in the Win32 shape. A thread handle is signalled when the thread
// has ended; closing the handle does not stop the thread.
#pragma once

#include <cstddef>

#include "win32/types.h"

struct SECURITY_ATTRIBUTES;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;

// Starts start(parameter) on a new thread. flags must be 0 (no suspended
// start). threadId, when given, receives the new thread's id. Returns null
// on failure.
HANDLE CreateThread(SECURITY_ATTRIBUTES* security, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
DWORD GetCurrentThreadId();
// STILL_ACTIVE while the thread runs, then its routine's result (or the
// code given to ExitThread).
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the calling thread, running its destructors; mutexes it still owns
// become abandoned.
[[noreturn]] void ExitThread(DWORD exitCode);

namespace platform {
// How many threads started by CreateThread have not yet returned, for
// tests of who waits for its threads.
int RunningThreads();
}  // namespace platform
