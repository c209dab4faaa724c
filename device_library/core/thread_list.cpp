// The list of background threads and its stop.
#include "core/thread_list.h"

#include <algorithm>
#include <new>

#include "win32/file.h"
#include "win32/sync.h"

namespace zorvex {

bool ThreadList::Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
    std::lock_guard guard(lock_);
    if (stopping_) {
        return false;
    }
    // Threads that have ended leave the list as new ones join it.
    std::erase_if(threads_, [](HANDLE thread) {
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
            return false;
        }
        CloseHandle(thread);
        return true;
    });
    try {
        threads_.reserve(threads_.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
    if (!thread) {
        return false;
    }
    threads_.push_back(thread);
    return true;
}

void ThreadList::StopAll(const std::function<void()>& signal) {
    std::vector<HANDLE> threads;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        threads.swap(threads_);
    }
    if (signal) {
        signal();
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

}  // namespace zorvex
