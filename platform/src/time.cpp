// Calendar time, Sleep, tick counts and the performance counter, all from
// the one clock.
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "sync_core.h"
#include "win32/error.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

// QueryPerformanceFrequency's answer: a common Windows value, and a whole
// multiple of the clock's microseconds.
constexpr LONGLONG kCounterHz = 10000000;

void Fill(SYSTEMTIME* out, bool local) {
    int64_t micros = platform::UnixMicros();
    time_t seconds = static_cast<time_t>(platform::UnixSeconds());
    struct tm parts {};
    if (local) {
        localtime_r(&seconds, &parts);
    } else {
        gmtime_r(&seconds, &parts);
    }
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    out->wSecond = static_cast<WORD>(parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(((micros / 1000) % 1000 + 1000) % 1000);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
    Fill(time, true);
}
void GetSystemTime(SYSTEMTIME* time) {
    Fill(time, false);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        // Gives up the rest of the time slice; no time passes on virtual time.
        std::this_thread::yield();
        return;
    }
    platform::sync::Wait({}, false, milliseconds);
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(platform::MonotonicMicros() / 1000);
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = platform::MonotonicMicros() * (kCounterHz / 1000000);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kCounterHz;
    return TRUE;
}
