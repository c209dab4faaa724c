// Saving under SIGKILL: a child saves slot 1 over and over, a new day and
// a new counter each time, and is killed at whatever moment. What is left
// must be one whole save: the counter one the child saved, with the date,
// header and text of that same save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "child_process.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tallo/talloerator.h"
#include "win32/windows.h"

namespace {

constexpr int64_t kFirstDay = 19787;  // 2024-03-05
constexpr const char* kKey = "Software\\Quantrel\\Quantrel MFG Kit";

int64_t NoonOf(int64_t day) {
    return (day * 86400 + 43200) * 1000000;
}

// The text save n leaves: station 0, the day's date, n in hexadecimal.
std::string ExpectedText(int64_t n) {
    time_t seconds = static_cast<time_t>(NoonOf(kFirstDay + n) / 1000000);
    struct tm parts {};
    localtime_r(&seconds, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "0%02d%02d%02d%05X", parts.tm_year % 100, parts.tm_mon + 1,
                  parts.tm_mday, static_cast<unsigned>(n));
    return text;
}

// Save n: day kFirstDay + n, counter n, for n from base + 1 on. Each child
// starts past everything an earlier child can have saved, so what the
// parent reads after the kill can only have come from this child.
int SaveForever(int64_t base) {
    CTalloerator generator;
    platform::UseVirtualClock(NoonOf(kFirstDay + base));
    if (generator.CreateQNSN(u"AB") != 1) {
        return 1;
    }
    for (int64_t n = base + 1;; ++n) {
        platform::UseVirtualClock(NoonOf(kFirstDay + n));
        generator.IncreaseQNSN(u"AB");           // the new day
        generator.QNSetSN(static_cast<int>(n));  // the dated form
        if (generator.QNSave(1) != 1) {
            return 2;
        }
    }
}

struct Slot {
    int64_t lastDate = -1;
    int64_t counter = -1;
    std::string header;
    std::string text;
};

Slot ReadSlot() {
    Slot slot;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return slot;
    }
    auto qword = [&](const char* name, int64_t* out) {
        DWORD size = sizeof *out;
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(out), &size);
    };
    auto text = [&](const char* name, std::string* out) {
        char data[80] = {};
        DWORD size = sizeof data - 1;
        RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        *out = data;
    };
    qword("LastDate", &slot.lastDate);
    qword("LastSN1", &slot.counter);
    text("LastSN1-Header", &slot.header);
    text("LastSN1-USB", &slot.text);
    RegCloseKey(key);
    return slot;
}

TEST(GeneratorCrashTest, AKilledSaverLeavesOneWholeSave) {
    setenv("TZ", "UTC", 1);
    tzset();
    HKEY key = nullptr;  // the generator saves only into a key that exists
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    int64_t seen = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int64_t base = attempt * 100000;
        pid_t child = testing_support::Spawn([base] { return SaveForever(base); });
        // Let it make a few saves of its own, then kill it at a moment that
        // moves with each attempt.
        while (ReadSlot().counter < base + 3) {
            ASSERT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the saver stopped";
        }
        usleep(static_cast<useconds_t>(attempt * 900));
        kill(child, SIGKILL);
        ASSERT_EQ(testing_support::Reap(child), 128 + SIGKILL);

        Slot slot = ReadSlot();
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", counter " +
                     std::to_string(slot.counter));
        EXPECT_GE(slot.counter, base + 3);
        EXPECT_EQ(slot.lastDate, kFirstDay + slot.counter);
        EXPECT_EQ(slot.header, "AB");
        EXPECT_EQ(slot.text, ExpectedText(slot.counter));
        seen = slot.counter;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
