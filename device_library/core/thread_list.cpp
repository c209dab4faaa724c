// The list of background threads and its stop.
#include "core/thread_list.h"

#include <algorithm>
#include <new>

#include "win32/file.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace zorvex {

namespace {

// The start of the calling thread, when it is one of a list's: a plain
// pointer, so the thread leaves no destructor of the library's to run at
// its exit (its launch keeps the start's mark alive while it runs).
thread_local const StartMark* ownStart = nullptr;

struct Launch {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::shared_ptr<StartMark> start;
};

DWORD Run(LPVOID parameter) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    ownStart = launch->start.get();
    DWORD result = launch->routine(launch->parameter);
    ownStart = nullptr;
    return result;
}

bool Ended(const std::shared_ptr<void>& thread) {
    return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

StartMark::StartMark() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

StartMark::~StartMark() {
    if (event_) {
        CloseHandle(event_);
    }
}

void StartMark::Set() {
    set_ = true;
    if (event_) {
        SetEvent(event_);
    }
}

bool StopAsked() {
    return ownStart && ownStart->IsSet();
}

HANDLE OwnStopEvent() {
    return ownStart ? ownStart->Event() : nullptr;
}

bool ThreadList::Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    std::lock_guard guard(lock_);
    // Tested under the list's lock, as StopAll lists what it waits for: a
    // thread either starts before its start's stop takes the list, or not.
    if (!allowed_ || allowed_->IsSet()) {
        return false;
    }
    // Threads that have ended leave the list as new ones join it.
    std::erase_if(threads_, [](const Entry& entry) { return Ended(entry.thread); });
    std::unique_ptr<Launch> launch(new (std::nothrow) Launch{routine, parameter, allowed_});
    if (!launch) {
        return false;
    }
    try {
        threads_.reserve(threads_.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The thread owns its launch from its first instant, and may be done
    // with it before CreateThread returns.
    Entry entry{nullptr, allowed_};
    HANDLE thread = CreateThread(nullptr, 0, Run, launch.get(), 0, nullptr);
    if (!thread) {
        return false;
    }
    launch.release();
    entry.thread = std::shared_ptr<void>(thread, CloseHandle);
    threads_.push_back(std::move(entry));
    return true;
}

DWORD ThreadList::Wait(const std::vector<Entry>& threads, DWORD wait) {
    DWORD start = GetTickCount();
    DWORD left = wait;
    for (const Entry& entry : threads) {
        WaitForSingleObject(entry.thread.get(), left);
        if (wait != INFINITE) {
            DWORD passed = GetTickCount() - start;
            left = passed < wait ? wait - passed : 0;
        }
    }
    std::lock_guard guard(lock_);
    std::erase_if(threads_, [](const Entry& entry) { return Ended(entry.thread); });
    return left;
}

DWORD ThreadList::StopAll(DWORD wait) {
    std::vector<Entry> stopped;
    {
        std::lock_guard guard(lock_);
        std::copy_if(threads_.begin(), threads_.end(), std::back_inserter(stopped),
                     [](const Entry& entry) { return entry.start->IsSet(); });
    }
    return Wait(stopped, wait);
}

void ThreadList::StopEvery() {
    std::vector<Entry> threads;
    {
        std::lock_guard guard(lock_);
        if (allowed_) {
            allowed_->Set();
        }
        for (const Entry& entry : threads_) {
            entry.start->Set();
        }
        threads = threads_;
    }
    Wait(threads, INFINITE);
}

void ThreadList::Allow(std::shared_ptr<StartMark> start) {
    std::lock_guard guard(lock_);
    allowed_ = std::move(start);
}

bool ThreadList::Stopping() {
    if (ownStart) {
        return ownStart->IsSet();
    }
    std::lock_guard guard(lock_);
    return !allowed_ || allowed_->IsSet();
}

}  // namespace zorvex
