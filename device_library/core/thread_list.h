// The library's own background threads of one kind (data writers, polling
// threads): each started under the running start of the library, into a
// list that the stop of that start marks and waits on. A start's mark,
// once set, stays set, even when a later start lets new threads run, so a
// thread that outlived its stop's wait never takes up its work again, and
// no command of it goes out after its current one (StopAsked, checked by
// the transport). A stop reaches the threads of its own start (and of
// older ones still listed), never those of a start made after it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/thread.h"
#include "win32/types.h"

namespace zorvex {

// One start of the library as its threads know it: its stop mark and its
// stop event (manual reset: one signal reaches every polling thread of the
// start). The event is closed with the last holder, the start or a
// thread of it, so no thread waits on a handle a later start reuses.
class StartMark {
public:
    StartMark();
    ~StartMark();
    StartMark(const StartMark&) = delete;
    StartMark& operator=(const StartMark&) = delete;

    // False when the event could not be made.
    bool Made() const { return event_ != nullptr; }
    // The start's stop: marks it and signals its event.
    void Set();
    bool IsSet() const { return set_.load(); }
    HANDLE Event() const { return event_; }

private:
    HANDLE event_;
    std::atomic<bool> set_{false};
};

class ThreadList {
public:
    // Starts routine(parameter) under the allowed start; false when none is
    // allowed, its stop has begun, or the thread cannot start (the
    // parameter stays the caller's then).
    bool Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
    // Waits until the threads of every stopped start have ended or `wait`
    // ms have passed (INFINITE: until they have ended). Returns what is left
    // of `wait`. A thread still running stays listed, for the next StopAll.
    DWORD StopAll(DWORD wait);
    // The unload: marks the start of every listed thread and the allowed
    // one stopped, then waits for every thread until it has ended.
    void StopEvery();
    // Threads start under `start` from now on, until its mark is set.
    void Allow(std::shared_ptr<StartMark> start);
    // For a thread of the list: whether its own start's stop has come; for
    // any other caller: whether the list refuses starts.
    bool Stopping();

private:
    struct Entry {
        std::shared_ptr<void> thread;  // its handle, closed with the last copy
        std::shared_ptr<StartMark> start;
    };
    DWORD Wait(const std::vector<Entry>& threads, DWORD wait);

    std::mutex lock_;
    std::vector<Entry> threads_;
    std::shared_ptr<StartMark> allowed_;
};

// True on a thread of any list once its start's stop has come.
bool StopAsked();
// The stop event of the calling thread's start, on a thread of a list
// (null elsewhere).
HANDLE OwnStopEvent();

}  // namespace zorvex
