// Recording windows for tests.
#include "platform/test_window.h"

namespace platform {

// Messages reach a Recorder registered together with a dispatcher; it works out the answer, then
// appends the message to a list. Test threads copy that list or wait on it through TestWindow,
// under the lock that also guards the answer. The progress bar only installs an answer, which
// feeds its own separately locked state.
struct TestWindow::Recorder : MessageTarget {
    mutable std::mutex lock;
    mutable std::condition_variable recorded;
    std::vector<RecordedMessage> messages;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> answer;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        std::function<LRESULT(UINT, WPARAM, LPARAM)> answerNow;
        {
            std::lock_guard guard(lock);
            // Copied so the answer runs with the lock free: it may itself call Messages or
            // SetAnswer, which take this same non-recursive mutex.
            answerNow = answer;
        }
        LRESULT result = answerNow ? answerNow(message, wParam, lParam) : 0;
        {
            std::lock_guard guard(lock);
            messages.push_back({message, wParam, lParam, std::this_thread::get_id()});
        }
        recorded.notify_all();
        return result;
    }
};

TestWindow::TestWindow(bool topLevel)
    : recorder_(std::make_shared<Recorder>()), dispatcher_(std::make_shared<ThreadDispatcher>()) {
    handle_ = RegisterMessageTarget(recorder_, dispatcher_, topLevel);
}

TestWindow::~TestWindow() {
    UnregisterMessageTarget(handle_);
    dispatcher_.reset();
}

std::thread::id TestWindow::ThreadId() const {
    return dispatcher_->ThreadId();
}

std::vector<RecordedMessage> TestWindow::Messages() const {
    std::lock_guard guard(recorder_->lock);
    return recorder_->messages;
}

bool TestWindow::WaitForMessages(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(recorder_->lock);
    // Counts from construction and tests before sleeping: with 3 recorded, waiting for 2 returns
    // true at once.
    return recorder_->recorded.wait_for(guard, limit,
                                        [&] { return recorder_->messages.size() >= count; });
}

void TestWindow::SetAnswer(std::function<LRESULT(UINT, WPARAM, LPARAM)> answer) {
    std::lock_guard guard(recorder_->lock);
    recorder_->answer = std::move(answer);
}

TestProgressBar::TestProgressBar() {
    // Captures the shared_ptr, not this: shared_ is destroyed before the base destructor
    // unregisters the window, and a message handled in between still needs the state.
    SetAnswer([shared = shared_](UINT message, WPARAM wParam, LPARAM lParam) {
        std::lock_guard guard(shared->lock);
        LRESULT result = 0;
        shared->state.Handle(message, wParam, lParam, &result);
        return result;
    });
}

ProgressBarState TestProgressBar::State() const {
    std::lock_guard guard(shared_->lock);
    return shared_->state;
}

}  // namespace platform
