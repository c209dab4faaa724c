// Window handles and the delivery of posted and sent messages to their
// targets' threads.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/message_target.h"
#include "registry_store.h"
#include "win32/error.h"
#include "win32/message.h"

namespace platform {
namespace {

// A sender waiting for its answer. Finished once: by the handler, by the
// job being dropped, or by the target going away.
struct PendingSend {
    // Guards finished and result. It is not held together with the window table's lock.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    LRESULT result = 0;

    void Finish(LRESULT answer) {
        std::lock_guard guard(lock);
        // The first answer wins. A handler that returns after its window was unregistered finds
        // the sender already released with 0, and its result is dropped.
        if (!finished) {
            finished = true;
            result = answer;
            done.notify_all();
        }
    }
};

// Releases the sender when its job is destroyed without having run.
struct SendGuard {
    explicit SendGuard(std::shared_ptr<PendingSend> pending) : send(std::move(pending)) {}
    // Does nothing when the handler has already answered, so it runs harmlessly after a normal
    // delivery too.
    ~SendGuard() { send->Finish(0); }
    SendGuard(const SendGuard&) = delete;
    SendGuard& operator=(const SendGuard&) = delete;
    std::shared_ptr<PendingSend> send;
};

struct Registration {
    std::shared_ptr<MessageTarget> target;
    std::shared_ptr<MessageDispatcher> dispatcher;
    bool topLevel = true;
    // Senders now waiting on this window. The list is guarded by the table's lock, not by one of
    // its own.
    std::vector<std::shared_ptr<PendingSend>> sends;
};

struct WindowTable {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Registration>> windows;
    // Above HWND_BROADCAST, so a window handle is never mistaken for it.
    uintptr_t next = 0x10000;
    std::map<std::string, UINT> registeredNames;  // by folded name
};

WindowTable& Table() {
    static WindowTable* table = new WindowTable;  // outlives static destructors
    return *table;
}

// The shared pointer keeps the registration alive for the caller even if the window is
// unregistered right after the lookup.
std::shared_ptr<Registration> Find(HWND window) {
    WindowTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(window));
    return it == t.windows.end() ? nullptr : it->second;
}

// Returns a snapshot, so a broadcast runs without the table's lock and handlers may register or
// unregister windows meanwhile.
std::vector<HWND> TopLevelWindows() {
    WindowTable& t = Table();
    std::lock_guard guard(t.lock);
    std::vector<HWND> out;
    for (const auto& [value, r] : t.windows) {
        if (r->topLevel) {
            out.push_back(reinterpret_cast<HWND>(value));
        }
    }
    return out;
}

// The target as it is when the job runs: gone if unregistered meanwhile.
std::shared_ptr<MessageTarget> Live(HWND window) {
    auto r = Find(window);
    return r ? r->target : nullptr;
}

bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto r = Find(window);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The job carries the handle, not the target, and looks it up again when it runs. A message to
    // a window unregistered in between is dropped, although Post has returned true.
    r->dispatcher->Dispatch([=] {
        if (auto target = Live(window)) {
            target->HandleMessage(message, wParam, lParam);
        }
    });
    return true;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto r = Find(window);
    if (!r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the target's own thread the handler is called directly; waiting for a queued job would
    // block the very thread that has to run it.
    if (r->dispatcher->OnTargetThread()) {
        return r->target->HandleMessage(message, wParam, lParam);
    }
    auto send = std::make_shared<PendingSend>();
    {
        std::lock_guard guard(Table().lock);
        r->sends.push_back(send);
    }
    // The send is listed first and the window checked afterwards. UnregisterMessageTarget removes
    // the window and copies the list under one lock, so it either sees this send or is noticed
    // here. Checking first would leave a gap in which the sender waits for nobody.
    if (!Find(window)) {
        send->Finish(0);  // unregistered before the send was on its list
    }
    // std::function needs a copyable job and SendGuard cannot be copied, so the copies share one
    // guard, and the last to go releases the sender.
    auto guard = std::make_shared<SendGuard>(send);
    r->dispatcher->Dispatch([=] {
        if (auto target = Live(window)) {
            guard->send->Finish(target->HandleMessage(message, wParam, lParam));
        }
    });
    // Leaves the guard to the job alone. Kept here, it would outlive a discarded job, and the wait
    // below would not end.
    guard.reset();
    std::unique_lock wait(send->lock);
    // The condition also covers an answer given before the wait began.
    send->done.wait(wait, [&] { return send->finished; });
    LRESULT result = send->result;
    wait.unlock();
    std::lock_guard tableGuard(Table().lock);
    r->sends.erase(std::remove(r->sends.begin(), r->sends.end(), send), r->sends.end());
    return result;
}

}  // namespace

HWND RegisterMessageTarget(std::shared_ptr<MessageTarget> target,
                           std::shared_ptr<MessageDispatcher> dispatcher, bool topLevel) {
    auto r = std::make_shared<Registration>();
    r->target = std::move(target);
    r->dispatcher = std::move(dispatcher);
    r->topLevel = topLevel;
    WindowTable& t = Table();
    std::lock_guard guard(t.lock);
    // Handles rise by 4, from 0x10000 to 0x10004 and so on, and are not handed out again after
    // unregistering, so an old handle does not reach a newer window.
    uintptr_t value = t.next;
    t.next += 4;
    t.windows.emplace(value, std::move(r));
    return reinterpret_cast<HWND>(value);
}

void UnregisterMessageTarget(HWND window) {
    std::shared_ptr<Registration> r;
    std::vector<std::shared_ptr<PendingSend>> sends;
    {
        WindowTable& t = Table();
        std::lock_guard guard(t.lock);
        auto it = t.windows.find(reinterpret_cast<uintptr_t>(window));
        if (it == t.windows.end()) {
            return;
        }
        // Moved out so that, if this is the last reference, the target is destroyed after the
        // table's lock is released and its destructor may use the table.
        r = std::move(it->second);
        t.windows.erase(it);
        sends = r->sends;
    }
    // Wakes the waiting senders with 0, outside the table's lock, which they need to leave the
    // list.
    for (auto& send : sends) {
        send->Finish(0);
    }
}

// Run starts at once and uses the lock, queue, condition and stop flag, so those members must be
// declared before thread_.
ThreadDispatcher::ThreadDispatcher() : thread_([this] { Run(); }) {}

// Waits for the running job to end; jobs still queued are dropped. A job must not destroy its own
// dispatcher, since a thread cannot join itself.
ThreadDispatcher::~ThreadDispatcher() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ThreadDispatcher::Dispatch(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        if (stopping_) {
            return;  // job destroyed here, releasing any sender
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool ThreadDispatcher::OnTargetThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void ThreadDispatcher::Run() {
    std::unique_lock guard(lock_);
    while (true) {
        wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
        // Stopping is tested before the queue, so the remaining jobs are destroyed without
        // running, which releases their senders.
        if (stopping_) {
            jobs_.clear();
            return;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs run without the lock, so a handler may post to its own thread.
        guard.unlock();
        job();
        // Destroys what the job captured before the lock is taken again; otherwise those
        // destructors would run while holding it.
        job = nullptr;
        guard.lock();
    }
}

}  // namespace platform

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        for (HWND w : platform::TopLevelWindows()) {
            platform::Post(w, message, wParam, lParam);
        }
        // Succeeds even if some windows were gone by the time of their post, or if there were
        // none.
        return TRUE;
    }
    return platform::Post(window, message, wParam, lParam) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam);
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) {
        // Each window is waited for in turn, so one slow handler delays the rest. The answers are
        // dropped.
        for (HWND w : platform::TopLevelWindows()) {
            platform::Send(w, message, wParam, lParam);
        }
        return 0;
    }
    return platform::Send(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(window, message, wParam, lParam);
}

UINT RegisterWindowMessageA(LPCSTR name) {
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string folded = platform::registry::Fold(name);
    platform::WindowTable& t = platform::Table();
    {
        std::lock_guard guard(t.lock);
        if (auto it = t.registeredNames.find(folded); it != t.registeredNames.end()) {
            return it->second;
        }
    }
    // The registry database is what every process of the station shares.
    UINT id = 0;
    if (LONG error = platform::registry::DbRegisterName(name, kFirstRegisteredMessage,
                                                        kLastRegisteredMessage, &id)) {
        SetLastError(static_cast<DWORD>(error));
        return 0;
    }
    std::lock_guard guard(t.lock);
    // The lock was free during the database call, so another thread may have entered the name
    // meanwhile; emplace then keeps that entry.
    t.registeredNames.emplace(folded, id);
    return id;
}

BOOL IsWindow(HWND window) {
    return platform::Find(window) ? TRUE : FALSE;
}
