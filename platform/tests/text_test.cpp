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
    EXPECT_EQ(platform::HostPathFromWide(u"x\u00E9\u4E2D"), "x\xE9\xE4\xB8\xAD");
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
