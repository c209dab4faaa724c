// The table of armed window timers. Each arming gets a serial number, so a
// Qt timer started for an earlier arming of the same id fires nothing.
#include "ui/timer.h"

#include <QTimer>
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "ui/gui_thread.h"
#include "win32/error.h"
#include "win32/message.h"

namespace ui {
namespace {

// Turns SetTimer calls into one-shot WM_TIMER messages posted to the window. Arming stores a due
// time under window and id; on the real clock a Qt timer then fires that entry, while on the
// virtual clock FireDueTimers has to be called after time is moved. Either way the entry is erased
// under the lock before the message is posted.
struct Key {
    uintptr_t window;
    UINT_PTR id;
    // The window is compared first, so one window's timers lie side by side in the map;
    // KillAllTimers erases them as a range.
    bool operator<(const Key& other) const {
        return window != other.window ? window < other.window : id < other.id;
    }
};

struct Armed {
    int64_t due;  // Unix microseconds
    uint64_t serial;
};

struct Timers {
    std::mutex lock;
    std::map<Key, Armed> armed;
    uint64_t nextSerial = 1;
};

Timers& State() {
    static Timers* timers = new Timers;  // outlives static destructors
    return *timers;
}

void Fire(Key key) {
    PostMessageW(reinterpret_cast<HWND>(key.window), WM_TIMER, key.id, 0);
}

// The Qt timer of one arming.
void FireIfStillArmed(Key key, uint64_t serial) {
    {
        // Check and erase share one lock, so an arming fires at most once, and not at all after
        // KillTimer or a newer arming.
        std::lock_guard guard(State().lock);
        auto it = State().armed.find(key);
        if (it == State().armed.end() || it->second.serial != serial) {
            return;
        }
        State().armed.erase(it);
    }
    Fire(key);
}

}  // namespace

int FireDueTimers() {
    std::vector<std::pair<Armed, Key>> due;
    {
        std::lock_guard guard(State().lock);
        int64_t now = platform::UnixMicros();
        for (auto it = State().armed.begin(); it != State().armed.end();) {
            if (it->second.due <= now) {
                due.push_back({it->second, it->first});
                it = State().armed.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The map is in key order, so the expired timers are sorted by due time, and by order of
    // arming where those are equal.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a.first.due != b.first.due ? a.first.due < b.first.due
                                          : a.first.serial < b.first.serial;
    });
    for (const auto& [armed, key] : due) {
        Fire(key);
    }
    // Lets bound windows handle their WM_TIMER before the call returns.
    DrainGuiQueue();
    return static_cast<int>(due.size());
}

std::optional<int64_t> NextTimerDue() {
    std::lock_guard guard(State().lock);
    std::optional<int64_t> next;
    for (const auto& [key, armed] : State().armed) {
        if (!next || armed.due < *next) {
            next = armed.due;
        }
    }
    return next;
}

void KillAllTimers(HWND window) {
    std::lock_guard guard(State().lock);
    auto& armed = State().armed;
    auto value = reinterpret_cast<uintptr_t>(window);
    armed.erase(armed.lower_bound({value, 0}), armed.upper_bound({value, UINTPTR_MAX}));
}

}  // namespace ui

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, void* timerProc) {
    if (timerProc != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    ui::Key key{reinterpret_cast<uintptr_t>(window), id};
    ui::Armed armed{platform::UnixMicros() + int64_t{elapseMs} * 1000, 0};
    {
        std::lock_guard guard(ui::State().lock);
        armed.serial = ui::State().nextSerial++;
        // Arming an id again overwrites its entry, which restarts the wait.
        ui::State().armed[key] = armed;
    }
    if (!platform::ClockIsVirtual()) {
        ui::PostToGuiThread([key, armed] {
            // The wait is worked out on the GUI thread, so time spent in the queue counts. It is
            // rounded up to whole milliseconds: 1 microsecond left gives 1 ms, and an overdue
            // timer gives 0.
            int64_t left = (armed.due - platform::UnixMicros() + 999) / 1000;
            QTimer::singleShot(static_cast<int>(std::max<int64_t>(left, 0)), Qt::PreciseTimer,
                               [key, serial = armed.serial] { ui::FireIfStillArmed(key, serial); });
        });
    }
    // Zero means failure, so arming id 0 answers 1; the entry itself stays under id 0.
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard guard(ui::State().lock);
    return ui::State().armed.erase({reinterpret_cast<uintptr_t>(window), id}) ? TRUE : FALSE;
}
