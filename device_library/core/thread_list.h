// The library's own background threads of one kind (data writers, polling
// threads): started into a list that the library's stop marks and waits
// on, so no such thread outlives what it uses.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "win32/thread.h"
#include "win32/types.h"

namespace zorvex {

class ThreadList {
public:
    // Starts routine(parameter); false when the list is stopping or the
    // thread cannot start (the parameter stays the caller's then).
    bool Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
    // Marks the list stopping (no thread starts after this), runs signal,
    // then waits until every thread has ended. Starts stay refused until
    // Allow.
    void StopAll(const std::function<void()>& signal = nullptr);
    void Allow() { stopping_ = false; }
    bool Stopping() const { return stopping_; }

private:
    std::mutex lock_;
    std::vector<HANDLE> threads_;
    std::atomic<bool> stopping_{false};
};

}  // namespace zorvex
