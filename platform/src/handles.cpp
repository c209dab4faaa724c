// The handle table: small multiples of four, as Windows hands them out, so
// a handle is never null and never INVALID_HANDLE_VALUE.
//
// Every device command looks its handle up, so the table is split into
// shards, each with its own lock on a cache line of its own: threads that
// work on different handles never wait for one another.
#include "platform/handles.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace platform {
namespace {

constexpr size_t kShards = 64;

struct alignas(64) Shard {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
};

struct HandleTable {
    Shard shards[kShards];
    alignas(64) std::atomic<uintptr_t> next{4};
    std::atomic<uint64_t> repeatedCloses{0};

    // Consecutive handles land in different shards.
    Shard& ShardOf(uintptr_t value) { return shards[(value / 4) % kShards]; }
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors
    return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    uintptr_t value = t.next.fetch_add(4);
    Shard& shard = t.ShardOf(value);
    std::lock_guard guard(shard.lock);
    shard.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = Table().ShardOf(value);
    std::lock_guard guard(shard.lock);
    auto it = shard.objects.find(value);
    return it == shard.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> dropped;  // destroyed outside the lock
    HandleTable& t = Table();
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = t.ShardOf(value);
    std::lock_guard guard(shard.lock);
    auto it = shard.objects.find(value);
    if (it == shard.objects.end()) {
        if (value >= 4 && value < t.next.load() && value % 4 == 0) {
            t.repeatedCloses.fetch_add(1);
        }
        return false;
    }
    dropped = std::move(it->second);
    shard.objects.erase(it);
    return true;
}

uint64_t RepeatedCloses() {
    return Table().repeatedCloses.load();
}

}  // namespace platform
