// The device mutexes the process keeps open by index.
#include "core/device_mutexes.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "core/device_record.h"
#include "core/library_state.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace zorvex {

namespace {

struct KeptMutexes {
    std::mutex lock;
    std::vector<HANDLE> handles;  // by index; null where none is kept
};

KeptMutexes& Kept() {
    // Never destroyed, as the device table: the unload hook still uses it.
    alignas(KeptMutexes) static unsigned char storage[sizeof(KeptMutexes)];
    static auto* kept = new (storage) KeptMutexes;
    return *kept;
}

void CloseFrom(std::vector<HANDLE>& handles, size_t first) {
    for (size_t i = first; i < handles.size(); ++i) {
        if (handles[i]) {
            CloseHandle(handles[i]);
        }
    }
    if (first == 0) {
        // Nothing kept: its memory goes too, as the library may be unloaded
        // next and this table is never destroyed.
        std::vector<HANDLE>().swap(handles);
    } else if (first < handles.size()) {
        handles.resize(first);
    }
}

// The process's own handle of an index's mutex, once a record has one.
void Keep(int index, const char* name) {
    KeptMutexes& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    auto at = static_cast<size_t>(index);
    try {
        if (at >= kept.handles.size()) {
            kept.handles.resize(at + 1, nullptr);
        }
    } catch (const std::bad_alloc&) {
        return;  // not kept: the next table makes it again
    }
    if (!kept.handles[at]) {
        kept.handles[at] = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    }
}

}  // namespace

HANDLE OpenDeviceMutex(int index) {
    char name[kIdLength] = {};
    snprintf(name, sizeof name, "DeviceIndex_%02d", index);
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
    if (!mutex) {
        mutex = CreateMutexA(nullptr, FALSE, name);
    }
    if (!mutex) {
        SetMutexFailure(GetLastError(), 0);
    }
    if (mutex && index >= 0) {
        Keep(index, name);
    }
    return mutex;
}

void KeepDeviceMutexes(uint32_t count) {
    KeptMutexes& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    CloseFrom(kept.handles, count);
}

void DropDeviceMutexes() {
    KeepDeviceMutexes(0);
}

}  // namespace zorvex
