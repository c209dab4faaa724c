// The list of background threads and its stop.
#include "core/thread_list.h"

#include <algorithm>
#include <new>

#include "win32/file.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace zorvex {

namespace {

// The stop of the calling thread, when it is one of a list's: a plain
// pointer, so the thread leaves no destructor of the library's to run at
// its exit.
thread_local const std::atomic<bool>* ownStop = nullptr;

struct Launch {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    std::shared_ptr<std::atomic<bool>> stop;
};

DWORD Run(LPVOID parameter) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(parameter));
    ownStop = launch->stop.get();
    DWORD result = launch->routine(launch->parameter);
    ownStop = nullptr;
    return result;
}

bool Ended(const std::shared_ptr<void>& thread) {
    return WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

bool StopAsked() {
    return ownStop && ownStop->load();
}

bool ThreadList::Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    std::lock_guard guard(lock_);
    if (stopping_) {
        return false;
    }
    // Threads that have ended leave the list as new ones join it.
    std::erase_if(threads_, [](const Entry& entry) { return Ended(entry.thread); });
    std::unique_ptr<Launch> launch(new (std::nothrow) Launch{routine, parameter, nullptr});
    Entry entry;
    try {
        threads_.reserve(threads_.size() + 1);
        entry.stop = std::make_shared<std::atomic<bool>>(false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!launch) {
        return false;
    }
    launch->stop = entry.stop;
    HANDLE thread = CreateThread(nullptr, 0, Run, launch.get(), 0, nullptr);
    if (!thread) {
        return false;
    }
    launch.release();
    entry.thread = std::shared_ptr<void>(thread, CloseHandle);
    threads_.push_back(std::move(entry));
    return true;
}

DWORD ThreadList::StopAll(DWORD wait, const std::function<void()>& signal) {
    std::vector<Entry> threads;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        for (Entry& entry : threads_) {
            *entry.stop = true;
        }
        threads = threads_;
    }
    if (signal) {
        signal();
    }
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

bool ThreadList::Stopping() const {
    return stopping_ || StopAsked();
}

}  // namespace zorvex
