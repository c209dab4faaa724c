// The device mutexes by device, and the handles the process keeps by name.
#include "core/device_mutexes.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace zorvex {

namespace {

constexpr size_t kNameLimit = 260;  // the platform refuses longer object names
constexpr size_t kHashDigits = 16;

struct KeptMutexes {
    std::mutex lock;
    std::map<std::string, HANDLE> handles;
    std::set<std::string> listed;  // names given to records since the last drop
};

KeptMutexes& Kept() {
    // Never destroyed, as the device table: the unload hook still uses it.
    alignas(KeptMutexes) static unsigned char storage[sizeof(KeptMutexes)];
    static auto* kept = new (storage) KeptMutexes;
    return *kept;
}

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// A name no other record shares, for a record whose device cannot be
// found: this process's own mark (its clock at first use and where the
// library lies) and a count.
std::string UniqueIdentity() {
    static std::atomic<uint32_t> made{0};
    static const uint64_t mark = [] {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        static const int here = 0;
        return static_cast<uint64_t>(now.QuadPart) ^ reinterpret_cast<uintptr_t>(&here);
    }();
    char text[64];
    snprintf(text, sizeof text, "UNFOUND\\%016llX\\%u", static_cast<unsigned long long>(mark),
             static_cast<unsigned>(++made));
    return text;
}

// The process's own handle of a device's mutex, once a record has one.
void Keep(const std::string& name) {
    KeptMutexes& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    try {
        kept.listed.insert(name);
        auto [at, added] = kept.handles.emplace(name, nullptr);
        if (added) {
            at->second = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
        }
    } catch (const std::bad_alloc&) {
        // Not kept: the next table makes it again.
    }
}

}  // namespace

std::string DeviceMutexName(const char* identity) {
    std::string name = ZORVEX_DEVICE_MUTEX_PREFIX;
    for (const char* c = identity; c && *c; ++c) {
        name.push_back(
            *c == '\\' ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    }
    if (name.size() > kNameLimit) {
        char hash[kHashDigits + 2];
        snprintf(hash, sizeof hash, "~%016llX", static_cast<unsigned long long>(Fnv1a(name)));
        name.resize(kNameLimit - kHashDigits - 1);
        name += hash;
    }
    return name;
}

std::string DeviceIdentity(const DeviceRecord& record) {
    if (record.commandRoute == CommandRoute::Aspi) {
        // The layer numbers adapters at its load and keeps them while
        // loaded; a bridge's units share its adapter and target.
        char address[32];
        snprintf(address, sizeof address, "ASPI\\%u\\%u", record.aspiHostAdapter,
                 record.aspiTarget);
        return address;
    }
    bool unit = record.busType == kBusUsb || record.busType == kBusSbp2;
    if (unit && record.parentId[0]) {
        return record.parentId;  // the bridge, whichever of its units this is
    }
    return record.instanceId;
}

HANDLE OpenDeviceMutex(const DeviceRecord& record, const std::string& identity) {
    std::string id = identity.empty() ? DeviceIdentity(record) : identity;
    std::string name = DeviceMutexName((id.empty() ? UniqueIdentity() : id).c_str());
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    if (!mutex) {
        mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    }
    if (!mutex) {
        SetMutexFailure(GetLastError(), 0);
        return nullptr;
    }
    Keep(name);
    return mutex;
}

void KeepDeviceMutexes() {
    KeptMutexes& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    for (auto at = kept.handles.begin(); at != kept.handles.end();) {
        if (kept.listed.count(at->first)) {
            ++at;
            continue;
        }
        if (at->second) {
            CloseHandle(at->second);
        }
        at = kept.handles.erase(at);
    }
    kept.listed.clear();
}

void DropDeviceMutexes() {
    KeptMutexes& kept = Kept();
    std::lock_guard<std::mutex> hold(kept.lock);
    for (auto& [name, handle] : kept.handles) {
        if (handle) {
            CloseHandle(handle);
        }
    }
    // Nothing kept: its memory goes too, as the library may be unloaded
    // next and this table is never destroyed.
    std::map<std::string, HANDLE>().swap(kept.handles);
    std::set<std::string>().swap(kept.listed);
}

}  // namespace zorvex
