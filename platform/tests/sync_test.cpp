// Mutexes, events, threads and waits within one process.
#include <gtest/gtest.h>

#include <vector>

#include "platform/wait_stats.h"
#include "sync_fixture.h"

namespace {

using MutexTest = VirtualTimeTest;

// A mutex counts its owner's takes. Created owned (1) and waited on twice (3), it takes three
// releases to come free, and a fourth fails.
TEST_F(MutexTest, OwnerRecursesAndOthersCannotRelease) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // twice owned
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // three times

    // Ownership belongs to a thread, so the refusals have to be seen from another one. The last
    // error is per thread too, so it is read inside the lambda, straight after the failed release.
    std::function<DWORD()> other = [&] {
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        return WaitForSingleObject(mutex, 0);
    };
    EXPECT_EQ(Join(StartThread(other)), WAIT_TIMEOUT);

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    // Taking the mutex at 0 ms shows that the third release really freed it. The result is kept
    // before releasing, because the thread must give the mutex back before it ends, or it would be
    // left abandoned.
    std::function<DWORD()> taker = [&] {
        DWORD got = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
        return got;
    };
    EXPECT_EQ(Join(StartThread(taker)), WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST_F(MutexTest, ATakeAndAReleaseNobodyWaitsForWakeNobody) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The count is read after the mutex is made, so only the ten take and release pairs can change
    // it.
    uint64_t wakes = platform::WakeCalls();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(mutex));
    }
    EXPECT_EQ(platform::WakeCalls(), wakes);
    CloseHandle(mutex);
}

TEST_F(MutexTest, WaitTimesOutOnTheClockAtNoRealCost) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    DWORD waited = 0;
    // The main thread owns the mutex and blocks in Join, so this wait can end only by its timeout.
    // On virtual time the clock moves to the deadline, which is why exactly 5000 ms can be
    // expected below.
    std::function<DWORD()> waiter = [&] {
        DWORD before = GetTickCount();
        DWORD got = WaitForSingleObject(mutex, 5000);
        waited = GetTickCount() - before;
        return got;
    };
    EXPECT_EQ(Join(StartThread(waiter)), WAIT_TIMEOUT);
    EXPECT_EQ(waited, 5000u);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(MutexTest, ThreadEndingWhileOwningAbandonsIt) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The thread ends without a release. Its exit code is the wait's result, so Join also shows
    // that it did own the mutex.
    std::function<DWORD()> owner = [&] { return WaitForSingleObject(mutex, 0); };
    EXPECT_EQ(Join(StartThread(owner)), WAIT_OBJECT_0);

    // The next waiter owns it, told that it was abandoned, once.
    EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
    // Releasing after WAIT_ABANDONED clears the mark: the next wait gets a plain WAIT_OBJECT_0.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));

    // So does ExitThread.
    std::function<DWORD()> exiting = [&]() -> DWORD {
        WaitForSingleObject(mutex, 0);
        // ExitThread does not return, so the lambda has no return statement and needs its DWORD
        // result type spelled out.
        ExitThread(7);
    };
    EXPECT_EQ(Join(StartThread(exiting)), 7u);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(NamedObjectTest, NamesAreSharedUntilTheLastHandleCloses) {
    HANDLE first = CreateMutexA(nullptr, TRUE, "Shared name/with blanks");
    ASSERT_NE(first, nullptr);
    // The handle alone does not tell a new object from one already there; the last error does, so
    // it is read before any other call can change it.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexA(nullptr, FALSE, "Shared name/with blanks");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Shared name/with blanks");
    ASSERT_NE(opened, nullptr);

    // One object: the owner's release through another handle counts.
    std::function<DWORD()> other = [&] { return WaitForSingleObject(second, 0); };
    EXPECT_EQ(Join(StartThread(other)), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(opened));
    // The same body runs again, now that the mutex is free: it takes it and ends as its owner,
    // which sets up the abandoned result below.
    EXPECT_EQ(Join(StartThread(other)), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_ABANDONED);  // that thread ended owning it
    EXPECT_TRUE(ReleaseMutex(first));

    // Mutexes and events share one set of names. A name held by the other kind gives no handle and
    // ERROR_INVALID_HANDLE, not ERROR_ALREADY_EXISTS.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Shared name/with blanks"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    for (HANDLE h : {first, second, opened}) {
        CloseHandle(h);
    }
    // Opening never creates, so this finds nothing once all three handles are closed.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Shared name/with blanks"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A wait that succeeds clears an auto-reset event, while a manual one stays set until ResetEvent.
// So an auto-reset event made signalled satisfies the first wait and times out on the second.
TEST(EventTest, ResetModesAndInitialStates) {
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first, second;  // two waits of 0 ms
    } cases[] = {
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.second);
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // For the auto-reset cases the last successful wait has already cleared the event;
        // resetting it again still succeeds.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_FALSE(SetEvent(mutex));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(mutex);
}

using EventCloseTest = VirtualTimeTest;

TEST_F(EventCloseTest, ClosingWhileAThreadWaitsKeepsTheObjectAlive) {
    // Another handle of the same event still wakes the waiter.
    HANDLE waited = CreateEventA(nullptr, FALSE, FALSE, "Close while waiting");
    HANDLE kept = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Close while waiting");
    std::function<DWORD()> waiter = [&] { return WaitForSingleObject(waited, INFINITE); };
    HANDLE thread = StartThread(waiter);
    Sleep(100);  // on virtual time this returns only once the waiter is blocked
    EXPECT_TRUE(CloseHandle(waited));
    EXPECT_TRUE(SetEvent(kept));
    EXPECT_EQ(Join(thread), WAIT_OBJECT_0);
    CloseHandle(kept);

    // The only handle closed: the wait runs out, the next one fails.
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::function<DWORD()> poller = [&] {
        // The handle is closed about 100 ms into this wait, which still runs its full 1000 ms. The
        // second wait starts with a closed handle and fails at once. The thread checks its own
        // last error and returns 1 when all of it holds.
        DWORD first = WaitForSingleObject(stop, 1000);
        DWORD second = WaitForSingleObject(stop, 1000);
        return first == WAIT_TIMEOUT && second == WAIT_FAILED &&
               GetLastError() == ERROR_INVALID_HANDLE;
    };
    thread = StartThread(poller);
    Sleep(100);
    EXPECT_TRUE(CloseHandle(stop));
    EXPECT_EQ(Join(thread), 1u);
}

TEST(WaitMultipleTest, AnyTakesTheFirstSignalledAndAllTakesAllOrNone) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE c = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE events[] = {a, b, c};

    // Only b and c are set, so the lowest signalled index is 1. That wait clears b, which is
    // auto-reset, and the next one reports c at index 2.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);

    SetEvent(b);
    // Here a is not set, so waiting for all times out although b and c are ready.
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // the failed wait took nothing

    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
    // The wait for all cleared both a and b; c, being manual, is left out here because it is still
    // set.
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_TIMEOUT);

    // An abandoned mutex among them is reported by its index.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    std::function<DWORD()> owner = [&] { return WaitForSingleObject(mutex, 0); };
    Join(StartThread(owner));
    HANDLE mixed[] = {c, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, TRUE, 0), WAIT_ABANDONED_0 + 1);
    ReleaseMutex(mutex);

    HANDLE file = CreateFileA("/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The array holds three handles, so a count above the maximum has to be refused before any
    // handle is read. A file handle is valid but cannot be waited on.
    struct Bad {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } bad[] = {
        {0, events, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, events, FALSE, ERROR_INVALID_PARAMETER},
        {1, &file, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Bad& x : bad) {
        EXPECT_EQ(WaitForMultipleObjects(x.count, x.handles, x.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), x.error);
    }
    // Waiting for all refuses the same handle given twice.
    HANDLE twice[] = {a, a};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    for (HANDLE h : {a, b, c, mutex, file}) {
        CloseHandle(h);
    }
}

TEST(ThreadTest, ExitCodeAndIds) {
    // Holding the thread on this event keeps it running while its exit code is read; otherwise it
    // might already have ended with 42.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD seenId = 0;
    std::function<DWORD()> body = [&] {
        seenId = GetCurrentThreadId();
        WaitForSingleObject(go, INFINITE);
        return 42;
    };
    // CreateThread is called directly because StartThread does not hand back the thread's id.
    auto run = [](LPVOID p) -> DWORD { return (*static_cast<std::function<DWORD()>*>(p))(); };
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, run, &body, 0, &id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_NE(id, GetCurrentThreadId());
    SetEvent(go);
    EXPECT_EQ(Join(thread), 42u);
    EXPECT_EQ(seenId, id);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    CloseHandle(go);
}

TEST(InterlockedTest, ConcurrentIncrementsAreNotLost) {
    volatile LONG counter = 0;
    // Four threads share this one body, each adding 20000, so a single lost update would leave the
    // total below 80000.
    std::function<DWORD()> body = [&] {
        for (int i = 0; i < 20000; ++i) {
            InterlockedIncrement(&counter);
        }
        return 0;
    };
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(StartThread(body));
    }
    EXPECT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE h : threads) {
        CloseHandle(h);
    }
    EXPECT_EQ(counter, 80000);
    // Compare-exchange returns the old value whether or not it stores. Against 1 nothing changes;
    // against 80000 it stores 5. Exchange then returns that 5 and stores 9, and decrement returns
    // the new value, 8.
    EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 1), 80000);
    EXPECT_EQ(InterlockedCompareExchange(&counter, 5, 80000), 80000);
    EXPECT_EQ(InterlockedExchange(&counter, 9), 5);
    EXPECT_EQ(InterlockedDecrement(&counter), 8);
}

}  // namespace
