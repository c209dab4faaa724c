// The library's own background threads of one kind (data writers, polling
// threads): started into a list that the library's stop marks and waits
// on. Each thread has a stop of its own: once set it stays set, even when
// a later start lets new threads run, so a thread that outlived the
// stop's wait never takes up its work again, and no command of it goes
// out after its current one (StopAsked, checked by the transport).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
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
    // Stops every thread of the list and refuses starts until Allow; runs
    // signal, then waits until the threads have ended or `wait` ms have
    // passed (INFINITE: until they have ended). Returns what is left of
    // `wait`. A thread still running stays listed, for the next StopAll.
    DWORD StopAll(DWORD wait, const std::function<void()>& signal = nullptr);
    void Allow() { stopping_ = false; }
    // For a thread of the list: whether its own stop has come; for any
    // other caller: whether the list refuses starts.
    bool Stopping() const;

private:
    struct Entry {
        std::shared_ptr<void> thread;  // its handle, closed with the last copy
        std::shared_ptr<std::atomic<bool>> stop;
    };
    std::mutex lock_;
    std::vector<Entry> threads_;
    std::atomic<bool> stopping_{false};
};

// True on a thread of any list once its stop has come.
bool StopAsked();

}  // namespace zorvex
