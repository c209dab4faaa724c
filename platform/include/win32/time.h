// Time in the Win32 shape, all read from the platform's one clock
// (platform/clock.h), so tests can run it virtually.
#pragma once

#include "win32/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);

// Blocks the calling thread; INFINITE (0xFFFFFFFF) never returns. On
// virtual time a sleep is a timed wait on nothing.
void Sleep(DWORD milliseconds);
// Milliseconds of the monotonic clock; wraps after about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The counter runs at a fixed 10 MHz. Both fail (FALSE,
// ERROR_INVALID_PARAMETER) only for a null pointer.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
