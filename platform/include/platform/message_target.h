// How a window handle reaches the object behind it. The dialog layer binds a
// Qt window to a handle with a dispatcher that runs jobs on the GUI thread;
// tests bind a TestWindow (platform/test_window.h). The device library
// only posts and sends (win32/message.h) and never sees either.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "win32/types.h"

namespace platform {

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Runs on the target's thread; the answer is SendMessage's result.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Gets work onto a target's thread.
class MessageDispatcher {
public:
    virtual ~MessageDispatcher() = default;
    // Runs job on the target's thread after every job dispatched before it.
    // A dispatcher that will never run a job must destroy it (a sender
    // waiting on it is then released with 0).
    virtual void Dispatch(std::function<void()> job) = 0;
    // True when the calling thread is the target's thread.
    virtual bool OnTargetThread() const = 0;
};

// Gives target a window handle. A top-level target receives HWND_BROADCAST.
// The handle stays valid until UnregisterMessageTarget.
HWND RegisterMessageTarget(std::shared_ptr<MessageTarget> target,
                           std::shared_ptr<MessageDispatcher> dispatcher, bool topLevel = true);
// From now on the handle names nothing: messages still queued for it are
// dropped and senders waiting on it return 0.
void UnregisterMessageTarget(HWND window);

// A dispatcher with a thread of its own, for targets outside a GUI. Its
// destructor drops the jobs not yet run and joins the thread, so it must
// not run inside one of its own jobs.
class ThreadDispatcher : public MessageDispatcher {
public:
    ThreadDispatcher();
    ~ThreadDispatcher() override;
    ThreadDispatcher(const ThreadDispatcher&) = delete;
    ThreadDispatcher& operator=(const ThreadDispatcher&) = delete;

    void Dispatch(std::function<void()> job) override;
    bool OnTargetThread() const override;
    std::thread::id ThreadId() const { return thread_.get_id(); }

private:
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
