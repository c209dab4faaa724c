// Window messages: posting order across threads, SendMessage's wait and its
// release when the window goes, broadcast, registered message numbers, and
// the progress bar's reading of its messages.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "child_process.h"
#include "platform/test_window.h"
#include "win32/error.h"
#include "win32/message.h"

namespace {

using platform::TestWindow;

// Only the low and high words of wParam are checked: the low word carries the sequence number, so
// message 199 must arrive with LOWORD 199 and HIWORD 3.
TEST(MessageTest, PostsFromAWorkerArriveInOrderOnTheWindowsThread) {
    TestWindow window;
    constexpr int kCount = 200;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i) {
            PostMessage(window.Handle(), WM_USER + 7, MAKEWPARAM(i, 3), MAKELPARAM(i % 100, 0));
        }
    });
    // The join only proves that the posts were made. Their handling happens on the window's
    // thread, so the test still has to wait for all 200 before it reads the record.
    worker.join();
    ASSERT_TRUE(window.WaitForMessages(kCount));
    auto messages = window.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(messages[i].message, WM_USER + 7);
        EXPECT_EQ(LOWORD(messages[i].wParam), i);
        EXPECT_EQ(HIWORD(messages[i].wParam), 3);
        EXPECT_EQ(messages[i].thread, window.ThreadId());
    }
}

TEST(MessageTest, SendReturnsTheAnswerOnlyOnceTheHandlerHasRun) {
    TestWindow window;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    window.SetAnswer([&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        // Only the outer message may take this branch, since a promise can be set just once. The
        // nested send uses WM_USER + 1 and so falls through to the multiplication below.
        if (message == WM_USER) {
            started.set_value();
            released.wait();
            // On its own thread a window's send runs at once.
            return SendMessage(window.Handle(), WM_USER + 1, wParam, 0) + 1;
        }
        return static_cast<LRESULT>(wParam) * 10;
    });
    std::atomic<bool> returned{false};
    LRESULT answer = 0;
    std::thread sender([&] {
        answer = SendMessage(window.Handle(), WM_USER, 4, 0);
        returned = true;
    });
    // Once the handler has started it cannot finish before the release, so the check that the
    // sender has not returned does not depend on timing.
    started.get_future().wait();
    EXPECT_FALSE(returned);  // the handler is still held
    release.set_value();
    sender.join();
    // The outer send passes 4, the nested one answers 4 * 10 = 40, and the outer handler adds 1.
    // The plain variable is read only after the join, which orders it after the sender's write.
    EXPECT_EQ(answer, 41);
    EXPECT_EQ(window.Messages().size(), 2u);
}

// A dispatcher whose thread never gets round to its jobs (a hung window).
class StuckDispatcher : public platform::MessageDispatcher {
public:
    void Dispatch(std::function<void()> job) override {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
    }
    // False on every thread, the sender's included, so no caller counts as being on the window's
    // own thread.
    bool OnTargetThread() const override { return false; }
    // Destroys the queued jobs without running them, which must be enough to release a sender
    // waiting on one. Their destructors run with the lock held, so they must not call back into
    // this dispatcher.
    void DropJobs() {
        std::lock_guard guard(lock_);
        jobs_.clear();
    }

private:
    std::mutex lock_;
    std::vector<std::function<void()>> jobs_;
};

struct NeverCalled : platform::MessageTarget {
    // Differs from the 0 that a released sender gets, so a handler that did run would show in the
    // answer.
    LRESULT HandleMessage(UINT, WPARAM, LPARAM) override { return 99; }
};

TEST(MessageTest, ASenderIsReleasedWhenItsWindowGoesOrDropsTheMessage) {
    struct Case {
        const char* what;
        bool unregister;
    } cases[] = {{"window unregistered", true}, {"message dropped", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dispatcher = std::make_shared<StuckDispatcher>();
        HWND window = platform::RegisterMessageTarget(std::make_shared<NeverCalled>(), dispatcher);
        auto answer = std::async(std::launch::async, [&] { return SendMessage(window, 1, 0, 0); });
        // The sender may not have queued its message yet when a pass runs, and dropping from an
        // empty queue achieves nothing, so the action is repeated every millisecond until the send
        // returns.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (c.unregister) {
                platform::UnregisterMessageTarget(window);
            } else {
                dispatcher->DropJobs();
            }
        }
        EXPECT_EQ(answer.get(), 0);
        // In the first case the window is already unregistered by now, so unregistering a second
        // time has to be harmless.
        platform::UnregisterMessageTarget(window);
        EXPECT_FALSE(IsWindow(window));
        SetLastError(0);
        EXPECT_FALSE(PostMessage(window, 1, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_EQ(SendMessage(window, 1, 0, 0), 0);
    }
}

TEST(MessageTest, BroadcastReachesEveryTopLevelWindowOnly) {
    TestWindow first;
    TestWindow second;
    TestWindow control(false);
    ASSERT_TRUE(PostMessage(HWND_BROADCAST, WM_DEVICECHANGE, 7, 0));
    EXPECT_EQ(SendMessage(HWND_BROADCAST, WM_USER + 2, 8, 0), 0);
    for (TestWindow* w : {&first, &second}) {
        ASSERT_TRUE(w->WaitForMessages(2));
        auto got = w->Messages();
        EXPECT_EQ(got[0].message, WM_DEVICECHANGE);
        EXPECT_EQ(got[1].wParam, 8u);
    }
    // Shows that the broadcasts passed the control by: had either reached it, that message would
    // have been recorded ahead of this WM_CLOSE and index 0 would hold it instead.
    PostMessage(control.Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(control.WaitForMessages(1));
    EXPECT_EQ(control.Messages()[0].message, WM_CLOSE);
}

TEST(MessageTest, RegisteredNumbersAreSharedByNameAcrossProcesses) {
    UINT configure = RegisterWindowMessageA("ConfigureMessage");
    EXPECT_GE(configure, kFirstRegisteredMessage);
    EXPECT_LE(configure, kLastRegisteredMessage);
    EXPECT_EQ(RegisterWindowMessageA("configuremessage"), configure);
    UINT other = RegisterWindowMessageA("Another message");
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, configure);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);

    // Expectations that fail in the child would not reach the parent's test, so the child reports
    // through its exit status, 0 only when both names give the parent's numbers.
    pid_t child = testing_support::Spawn([&] {
        return RegisterWindowMessageA("ConfigureMessage") == configure &&
                       RegisterWindowMessageA("Another message") == other
                   ? 0
                   : 1;
    });
    EXPECT_EQ(testing_support::Reap(child), 0);
}

TEST(ProgressBarTest, ReadsItsMessagesAsTheControlDoes) {
    // The rows run in order on one bar, each starting from the state the last one left. The answer
    // is often the old value: PBM_SETRANGE32 returns the former range 0..32 while raising position
    // 1 to the new low limit 10, and PBM_DELTAPOS then returns 10 while moving to 15.
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT answer;
        int low, high, step, position;
    } steps[] = {
        // A new control: 0..100, step 10, position 0.
        {PBM_SETRANGE, 0, MAKELPARAM(0, 32), MAKELRESULT(0, 100), 0, 32, 10, 0},
        {PBM_SETSTEP, 1, 0, 10, 0, 32, 1, 0},
        {PBM_SETPOS, 0, 0, 0, 0, 32, 1, 0},
        {PBM_STEPIT, 0, 0, 0, 0, 32, 1, 1},
        {PBM_SETPOS, 40, 0, 1, 0, 32, 1, 32},  // clamped to the range
        {PBM_STEPIT, 0, 0, 32, 0, 32, 1, 1},   // past the end starts over
        {PBM_SETRANGE32, 10, 70000, MAKELRESULT(0, 32), 10, 70000, 1, 10},
        {PBM_DELTAPOS, 5, 0, 10, 10, 70000, 1, 15},
        {PBM_GETPOS, 0, 0, 15, 10, 70000, 1, 15},
        {PBM_GETRANGE, 1, 0, 10, 10, 70000, 1, 15},
    };
    platform::ProgressBarState bar;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.message - WM_USER);
        // No row expects -1, so a message that is accepted without its answer being written fails
        // the comparison.
        LRESULT answer = -1;
        ASSERT_TRUE(bar.Handle(s.message, s.wParam, s.lParam, &answer));
        EXPECT_EQ(answer, s.answer);
        EXPECT_EQ(bar.Low(), s.low);
        EXPECT_EQ(bar.High(), s.high);
        EXPECT_EQ(bar.Step(), s.step);
        EXPECT_EQ(bar.Position(), s.position);
    }
    // A message that is not the bar's own must be declined with the caller's answer left as it
    // was.
    LRESULT untouched = 5;
    EXPECT_FALSE(bar.Handle(WM_TIMER, 0, 0, &untouched));
    EXPECT_EQ(untouched, 5);
}

TEST(ProgressBarTest, AWorkerDrivesATestProgressBar) {
    platform::TestProgressBar bar;
    std::thread worker([&] {
        // What a 256-byte read in 8-byte chunks posts to a progress bar.
        PostMessage(bar.Handle(), PBM_SETRANGE, 0, MAKELPARAM(0, 32));
        // With a new control's step of 10, the fourth PBM_STEPIT would already pass 32 and start
        // over.
        PostMessage(bar.Handle(), PBM_SETSTEP, 1, 0);
        PostMessage(bar.Handle(), PBM_SETPOS, 0, 0);
        for (int i = 0; i < 32; ++i) {
            PostMessage(bar.Handle(), PBM_STEPIT, 0, 0);
        }
    });
    worker.join();
    // Three set-up messages and 32 steps make 35. The steps end exactly on the upper limit of 32,
    // and one more would wrap the position round.
    ASSERT_TRUE(bar.WaitForMessages(35));
    EXPECT_EQ(bar.State().Position(), 32);
    EXPECT_EQ(SendMessage(bar.Handle(), PBM_GETPOS, 0, 0), 32);
}

}  // namespace
