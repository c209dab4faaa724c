// Callbacks the machine model calls outside its lock: refresh hooks and
// device-change listeners. Their owners go away (a bench destroyed, a
// window closed) while other threads look at the machine, so a callback
// once removed never runs or starts again: each call looks its callback up
// just before it starts and is counted while it runs, and a removal waits
// for the calls running on other threads, however many times the callback
// is removed. It never waits for its own thread's call, so a callback may
// remove itself; whoever removes one must hold no lock the callback takes.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace platform::machine {

template <class... Args>
class Callbacks {
public:
    // Each call below takes lock, the machine's, which guards the list.
    explicit Callbacks(std::mutex& lock) : lock_(lock) {}

    // The callback's id, never 0.
    int Add(std::function<void(Args...)> call) {
        std::lock_guard guard(lock_);
        entries_[next_] = std::make_shared<Entry>(Entry{std::move(call), {}});
        return next_++;
    }

    void Remove(int id) {
        std::unique_lock guard(lock_);
        std::shared_ptr<Entry> entry;
        if (auto it = entries_.find(id); it != entries_.end()) {
            entry = std::move(it->second);
            entries_.erase(it);
            if (!entry->running.empty()) {
                removed_[id] = entry;  // a later removal waits for these calls too
            }
        } else if (auto kept = removed_.find(id); kept != removed_.end()) {
            entry = kept->second;
        } else {
            return;
        }
        const std::thread::id self = std::this_thread::get_id();
        callEnded_.wait(guard, [&] { return entry->running.size() == entry->running.count(self); });
    }

    // Calls every callback in the order they were added, skipping one
    // removed meanwhile (by a callback called before it, or elsewhere).
    void CallEach(const Args&... args) {
        std::vector<int> ids;
        {
            std::lock_guard guard(lock_);
            for (auto& [id, entry] : entries_) {
                ids.push_back(id);
            }
        }
        const std::thread::id self = std::this_thread::get_id();
        for (int id : ids) {
            std::shared_ptr<Entry> entry;
            {
                std::lock_guard guard(lock_);
                auto it = entries_.find(id);
                if (it == entries_.end()) {
                    continue;
                }
                entry = it->second;
                entry->running.insert(self);
            }
            entry->call(args...);
            {
                std::lock_guard guard(lock_);
                entry->running.erase(entry->running.find(self));
                if (entry->running.empty()) {
                    removed_.erase(id);  // its last call has ended: nobody waits for it now
                }
            }
            callEnded_.notify_all();
        }
    }

private:
    // A callback and the threads inside a call of it now (one thread may be
    // in it more than once, when the callback looks at the machine itself).
    struct Entry {
        std::function<void(Args...)> call;
        std::multiset<std::thread::id> running;
    };
    std::mutex& lock_;
    std::map<int, std::shared_ptr<Entry>> entries_;
    // Removed callbacks whose calls still run, until the last one ends.
    std::map<int, std::shared_ptr<Entry>> removed_;
    int next_ = 1;
    std::condition_variable callEnded_;
};

}  // namespace platform::machine
