// Windows for tests: each has a thread of its own and records every message
// it handles, in order, so a test can check what a worker posted or sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message_target.h"
#include "platform/progress_bar.h"

namespace platform {

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;  // the thread that handled it
};

class TestWindow {
public:
    explicit TestWindow(bool topLevel = true);
    virtual ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND Handle() const { return handle_; }
    std::thread::id ThreadId() const;
    // Every message handled so far, in order.
    std::vector<RecordedMessage> Messages() const;
    // Waits until at least count messages were handled; false when that
    // takes longer than limit (a safety bound, not a timing check).
    bool WaitForMessages(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // How the window answers a message (runs on its thread before the
    // message is recorded); the default answers 0.
    void SetAnswer(std::function<LRESULT(UINT, WPARAM, LPARAM)> answer);

    struct Recorder;

private:
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<ThreadDispatcher> dispatcher_;
    HWND handle_ = nullptr;
};

// A progress-bar control: answers the PBM_ messages as the real one does.
class TestProgressBar : public TestWindow {
public:
    TestProgressBar();
    ProgressBarState State() const;

private:
    struct Shared {
        mutable std::mutex lock;
        ProgressBarState state;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace platform
