// The handle table: small multiples of four, as Windows hands them out, so
// a handle is never null and never INVALID_HANDLE_VALUE.
#include "platform/handles.h"

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 4;
    uint64_t repeatedCloses = 0;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> dropped;  // destroyed outside the lock
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        if (value >= 4 && value < t.next && value % 4 == 0) {
            ++t.repeatedCloses;
        }
        return false;
    }
    dropped = std::move(it->second);
    t.objects.erase(it);
    return true;
}

uint64_t RepeatedCloses() {
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    return t.repeatedCloses;
}

}  // namespace platform
