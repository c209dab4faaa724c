// Calendar time from the one clock.
#include <ctime>

#include "platform/clock.h"
#include "win32/time.h"

namespace {

void Fill(SYSTEMTIME* out, bool local) {
    int64_t micros = platform::UnixMicros();
    time_t seconds = static_cast<time_t>(micros / 1000000);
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
    out->wMilliseconds = static_cast<WORD>((micros / 1000) % 1000);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* time) { Fill(time, true); }
void GetSystemTime(SYSTEMTIME* time) { Fill(time, false); }
