// Getting work onto the GUI thread: jobs are queued as Qt meta-call events
// to one context object that lives on that thread, so they run in order
// from its event loop, and deleting the context destroys the jobs not yet
// run (which releases whoever waits for them).
#include "ui/gui_thread.h"

#include <QThread>
#include <condition_variable>
#include <mutex>

#include "gui_state.h"

namespace ui {
namespace {

// A caller waiting for its job. Finished once: when the job ran, or when
// the job was destroyed without running.
struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;
    std::exception_ptr error;

    void Finish(bool hasRun, std::exception_ptr thrown) {
        std::lock_guard guard(lock);
        if (!finished) {
            finished = true;
            ran = hasRun;
            error = thrown;
            done.notify_all();
        }
    }
};

// Destroyed with the job, run or not.
struct CompletionGuard {
    explicit CompletionGuard(std::shared_ptr<Completion> c) : completion(std::move(c)) {}
    ~CompletionGuard() { completion->Finish(false, nullptr); }
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;
    std::shared_ptr<Completion> completion;
};

class QtDispatcher : public platform::MessageDispatcher {
public:
    void Dispatch(std::function<void()> job) override { PostToGuiThread(std::move(job)); }
    bool OnTargetThread() const override { return OnGuiThread(); }
};

}  // namespace

bool OnGuiThread() {
    std::lock_guard guard(detail::Gui().lock);
    QObject* context = detail::Gui().context;
    return context != nullptr && context->thread() == QThread::currentThread();
}

void PostToGuiThread(std::function<void()> job) {
    std::lock_guard guard(detail::Gui().lock);
    if (QObject* context = detail::Gui().context) {
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
    }
}

bool RunOnGuiThread(const std::function<void()>& job) {
    bool haveGui = false;
    {
        std::lock_guard guard(detail::Gui().lock);
        haveGui = detail::Gui().context != nullptr;
    }
    if (!haveGui || OnGuiThread()) {
        job();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    auto guard = std::make_shared<CompletionGuard>(completion);
    PostToGuiThread([guard, &job] {
        try {
            job();
            guard->completion->Finish(true, nullptr);
        } catch (...) {
            guard->completion->Finish(true, std::current_exception());
        }
    });
    guard.reset();
    std::unique_lock wait(completion->lock);
    completion->done.wait(wait, [&] { return completion->finished; });
    if (completion->error) {
        std::rethrow_exception(completion->error);
    }
    return completion->ran;
}

void DrainGuiQueue() {
    QObject* context = nullptr;
    {
        std::lock_guard guard(detail::Gui().lock);
        context = detail::Gui().context;
    }
    if (context != nullptr && context->thread() == QThread::currentThread()) {
        QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
    }
}

std::shared_ptr<platform::MessageDispatcher> GuiDispatcher() {
    static auto dispatcher = std::make_shared<QtDispatcher>();
    return dispatcher;
}

}  // namespace ui
