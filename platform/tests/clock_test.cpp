// The one clock: virtual time under sleeps and waits, and rates.
#include <gtest/gtest.h>

#include <future>

#include "platform/wait_stats.h"
#include "sync_fixture.h"

namespace {

using ClockTest = VirtualTimeTest;

TEST_F(ClockTest, AMinuteOfSleepsCostsNoRealTime) {
    SYSTEMTIME before{}, after{};
    GetSystemTime(&before);
    DWORD ticks = GetTickCount();
    LARGE_INTEGER count0{}, count1{}, frequency{};
    QueryPerformanceCounter(&count0);
    for (int i = 0; i < 120; ++i) {
        Sleep(500);
    }
    QueryPerformanceCounter(&count1);
    QueryPerformanceFrequency(&frequency);
    GetSystemTime(&after);

    EXPECT_EQ(GetTickCount() - ticks, 60000u);
    EXPECT_EQ((count1.QuadPart - count0.QuadPart) / frequency.QuadPart, 60);
    EXPECT_EQ(before.wHour, 12);
    EXPECT_EQ(before.wMinute, 0);
    EXPECT_EQ(after.wMinute, 1);
    EXPECT_EQ(after.wSecond, 0);
    EXPECT_EQ(platform::UnixSeconds(), kVirtualStart / 1000000 + 60);
}

TEST_F(ClockTest, ThreadsWaitInAFixedOrder) {
    // A poller on a 100 ms period, stopped after 1050 ms: ten time-outs,
    // every run.
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::function<DWORD()> poller = [&] {
        DWORD timeouts = 0;
        while (WaitForSingleObject(stop, 100) == WAIT_TIMEOUT) {
            ++timeouts;
        }
        return timeouts;
    };
    DWORD ticks = GetTickCount();
    HANDLE thread = StartThread(poller);
    Sleep(1050);
    SetEvent(stop);
    EXPECT_EQ(Join(thread), 10u);
    EXPECT_EQ(GetTickCount() - ticks, 1050u);

    // Two sleepers share the time: the clock follows the longer one.
    std::function<DWORD()> sleeper = [] {
        for (int i = 0; i < 30; ++i) {
            Sleep(500);
        }
        return 0;
    };
    ticks = GetTickCount();
    HANDLE sleepers[] = {StartThread(sleeper), StartThread(sleeper)};
    EXPECT_EQ(WaitForMultipleObjects(2, sleepers, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(GetTickCount() - ticks, 15000u);
    for (HANDLE h : sleepers) {
        CloseHandle(h);
    }
    CloseHandle(stop);
}

TEST_F(ClockTest, AWaitDoesNotHangOnAThreadBlockedElsewhere) {
    // The worker is blocked outside the platform, so virtual time cannot
    // tell it is idle; the wait still ends after its real time-out.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::function<DWORD()> blocked = [&] {
        released.wait();
        return 0;
    };
    HANDLE thread = StartThread(blocked);
    HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DWORD ticks = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(never, 200), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - ticks, 200u);
    release.set_value();
    Join(thread);
    CloseHandle(never);
}

TEST_F(ClockTest, MovingTheClockWakesOnlyAWaiterWhoseDeadlineComes) {
    // A device charges every command to the clock; a waiter sleeps on
    // through each charge short of its deadline.
    HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::function<DWORD()> waiter = [&] { return WaitForSingleObject(never, 1000); };
    HANDLE thread = StartThread(waiter);
    Sleep(100);  // returns once the waiter is blocked
    uint64_t wakes = platform::WakeCalls();
    for (int i = 0; i < 100; ++i) {
        platform::AdvanceVirtualClock(1000);
    }
    EXPECT_EQ(platform::WakeCalls(), wakes);
    platform::AdvanceVirtualClock(900000);
    EXPECT_EQ(Join(thread), WAIT_TIMEOUT);
    CloseHandle(never);
}

TEST(RateTest, ZeroElapsedTimeGivesZero) {
    struct Case {
        uint64_t bytes;
        int64_t ticks;
        int64_t frequency;
        double rate;
    } cases[] = {
        {8 << 20, 10000000, 10000000, 8.0},
        {8 << 20, 5000000, 10000000, 16.0},
        {8 << 20, 0, 10000000, 0.0},
        {8 << 20, -1, 10000000, 0.0},
        {8 << 20, 100, 0, 0.0},
        {0, 100, 10000000, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(platform::MegabytesPerSecond(c.bytes, c.ticks, c.frequency), c.rate)
            << c.bytes << " bytes in " << c.ticks << " ticks at " << c.frequency;
    }
    EXPECT_EQ(platform::RatePerSecond(5, 0.0), 0.0);
    EXPECT_EQ(platform::RatePerSecond(5, 0.0 / 0.0), 0.0);
}

}  // namespace
