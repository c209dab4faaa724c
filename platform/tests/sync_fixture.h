// Shared by the synchronisation tests: a fixture on virtual time and a way
// to run a lambda on a platform thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"
#include "win32/windows.h"

// 2024-03-01 12:00:00 UTC: a fixed start, so every run sees the same times.
constexpr int64_t kVirtualStart = 1709294400LL * 1000000;

class VirtualTimeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::UseVirtualClock(kVirtualStart); }
    void TearDown() override { platform::UseRealClock(); }
};

// Starts body on a thread made by CreateThread; the handle's thread ends
// with body's result. body must outlive the thread.
inline HANDLE StartThread(std::function<DWORD()>& body) {
    auto run = [](LPVOID p) -> DWORD { return (*static_cast<std::function<DWORD()>*>(p))(); };
    HANDLE thread = CreateThread(nullptr, 0, run, &body, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    return thread;
}

// Waits for the thread to end and returns its exit code.
inline DWORD Join(HANDLE thread) {
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    CloseHandle(thread);
    return code;
}
