// Byte-for-byte conversions and calendar time from the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/text.h"
#include "win32/time.h"

namespace {

TEST(TextTest, ConversionsAreByteForByte) {
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
    }
    std::u16string wide = platform::WidenBytes(all);
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide[0xE8], u'\u00E9');
    EXPECT_EQ(platform::NarrowBytes(wide), all);
    EXPECT_EQ(platform::NarrowBytes(u"a\u4E2Db"), "a?b");
    EXPECT_EQ(platform::NarrowBytes(std::u16string(u"ab\0cd", 5)), "ab");
}

// File paths are UTF-8: every character of a wide path reaches the file
// system encoded so, and a narrow path taken wide comes back byte for byte,
// UTF-8 or not. Registry names keep the bytes they were always stored under.
TEST(TextTest, PathsAreUtf8AndRegistryNamesKeepTheirBytes) {
    EXPECT_EQ(platform::HostPathFromWide(u"x\u00E9\u4E2D\U0001F600"),
              "x\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(platform::WideFromHostPath("caf\xC3\xA9/\xD0\x97"), u"caf\u00E9/\u0417");
    const std::string narrow[] = {
        "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.eep",  // UTF-8
        "d\xE9.txt",                             // a Latin-1 byte
        "\xC3",                                  // a sequence cut short
        "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",  // overlong, a surrogate, past U+10FFFF
        "\xF0\x9F\x98\x80\x80\xFF",              // four bytes, then stray ones
    };
    for (const std::string& path : narrow) {
        EXPECT_EQ(platform::HostPathFromWide(platform::WideFromHostPath(path)), path);
    }
    std::string all;
    for (int c = 1; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(platform::HostPathFromWide(platform::WideFromHostPath(all)), all);
    EXPECT_EQ(platform::RegistryNameFromWide(u"H:T\u00C9X\u4E2D"), "H:T\xC9X\xE4\xB8\xAD");
}

TEST(TimeTest, LocalTimeFollowsTheVirtualClock) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-03-14 23:59:59.500 UTC
    platform::UseVirtualClock(1710460799500000LL);
    SYSTEMTIME t{};
    GetLocalTime(&t);
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 3);
    EXPECT_EQ(t.wDay, 14);
    EXPECT_EQ(t.wDayOfWeek, 4);
    EXPECT_EQ(t.wMilliseconds, 500);
    platform::AdvanceVirtualClock(500000);
    GetLocalTime(&t);
    EXPECT_EQ(t.wDay, 15);
    EXPECT_EQ(t.wHour, 0);
    platform::UseRealClock();
}

}  // namespace
