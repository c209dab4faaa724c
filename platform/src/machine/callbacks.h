// Callbacks the machine model calls outside its lock: refresh hooks and
// device-change listeners. Their owners go away (a bench destroyed, a
// window closed) while other threads look at the machine, so a callback
// once removed never runs or starts again: each call looks its callback up
// just before it starts and is counted while it runs, and a removal waits
// for the calls running on other threads, however many times the callback
// is removed. It never waits for its own thread's call, so a callback may
// remove itself, nor for a call on a thread that, from inside it, removed
// a callback running on this thread (a callback removing itself on two
// threads at once, or two removing each other): each would wait for the
// other for ever. A removal from outside those calls still waits for every
// call. Whoever removes a callback must hold no lock the callback takes.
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
        if (depth_.count(self) != 0) {
            // Made inside a call: noted until that call ends, so a removal
            // that waits for it sees the circle even once this one returned.
            removals_[self].push_back(entry);
            callEnded_.notify_all();
        }
        callEnded_.wait(guard, [&] { return !MustWait(*entry, self); });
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
                ++depth_[self];
            }
            entry->call(args...);
            {
                std::lock_guard guard(lock_);
                if (--depth_[self] == 0) {
                    depth_.erase(self);
                    removals_.erase(self);
                }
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
    // The threads inside calls (how deep), and the callbacks each removed
    // from inside them, until they end.
    std::map<std::thread::id, int> depth_;
    std::map<std::thread::id, std::vector<std::shared_ptr<Entry>>> removals_;
    int next_ = 1;
    std::condition_variable callEnded_;

    // True while a call of entry runs on a thread other than self that did
    // not itself remove, from inside its calls, a callback whose call runs
    // on self (or on a thread that did, and so on): waiting for that one
    // would close a circle of removals that never ends.
    bool MustWait(const Entry& entry, std::thread::id self) const {
        for (std::thread::id other : entry.running) {
            if (other != self && !WaitsFor(other, self)) {
                return true;
            }
        }
        return false;
    }

    // True when from removed, from inside its calls, a callback whose call
    // runs on target's thread, or on a thread that did, and so on.
    bool WaitsFor(std::thread::id from, std::thread::id target) const {
        std::set<std::thread::id> seen{from};
        std::vector<std::thread::id> next{from};
        while (!next.empty()) {
            auto it = removals_.find(next.back());
            next.pop_back();
            if (it == removals_.end()) {
                continue;
            }
            for (const std::shared_ptr<Entry>& removed : it->second) {
                for (std::thread::id other : removed->running) {
                    if (other == target) {
                        return true;
                    }
                    if (seen.insert(other).second) {
                        next.push_back(other);
                    }
                }
            }
        }
        return false;
    }
};

}  // namespace platform::machine
