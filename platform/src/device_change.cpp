// The listeners of device-change events.
#include "platform/device_change.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct Listeners {
    // Held while listeners run, so removal waits for a running one; a
    // listener may not add or remove listeners itself.
    std::recursive_mutex lock;
    std::map<int, DeviceChangeListener> byId;
    int next = 1;
};

Listeners& State() {
    static Listeners* listeners = new Listeners;  // outlives static destructors
    return *listeners;
}

}  // namespace

int AddDeviceChangeListener(DeviceChangeListener listener) {
    std::lock_guard guard(State().lock);
    int id = State().next++;
    State().byId.emplace(id, std::move(listener));
    return id;
}

void RemoveDeviceChangeListener(int id) {
    std::lock_guard guard(State().lock);
    State().byId.erase(id);
}

void RaiseDeviceChange(WPARAM event, LPARAM data) {
    std::lock_guard guard(State().lock);
    for (const auto& [id, listener] : State().byId) {
        listener(event, data);
    }
}

}  // namespace platform
