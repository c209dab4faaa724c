// The machine's volatile registry tables, rewritten after every change:
// HKLM "SYSTEM\MountedDevices" with one "\DosDevices\X:" value per present
// volume, and "SYSTEM\CurrentControlSet\Enum\<instance id>" for every
// present node, with "ParentIdPrefix" on the nodes that have children.
// Windows 9x keeps neither table.
#include <cstring>
#include <mutex>

#include "../registry_store.h"
#include "platform/registry_volatile.h"
#include "state.h"

namespace platform::machine {
namespace {

constexpr const char* kMountTable = "SYSTEM\\MountedDevices";
constexpr const char* kEnumTable = "SYSTEM\\CurrentControlSet\\Enum";

std::vector<BYTE> MountData(const Mount& m) {
    if (!m.devicePath.empty()) {
        return registry::WideData(m.devicePath);  // no terminator, as Windows writes it
    }
    MountedDiskSignature entry{m.signature, m.offset};
    std::vector<BYTE> data(sizeof entry);
    std::memcpy(data.data(), &entry, sizeof entry);
    return data;
}

}  // namespace

void PublishTables() {
    // One publisher at a time, from snapshot to write, so an older snapshot
    // never overwrites a newer one.
    static std::mutex publishing;
    std::lock_guard publish(publishing);

    VolatileTableKey mounts{kMountTable, {}};
    std::vector<std::pair<std::string, bool>> nodes;  // instance id, has children
    bool windows9x = false;
    {
        State& s = TheState();
        std::lock_guard guard(s.lock);
        windows9x = s.windows9x;
        for (auto& [letter, held] : s.mounts) {
            if (VisibleNode(s, held.first)) {
                mounts.values.push_back({std::string("\\DosDevices\\") + letter + ":", REG_BINARY,
                                         MountData(held.second)});
            }
        }
        for (auto& [id, node] : s.nodes) {
            if (id == s.root || !VisibleNode(s, id)) {
                continue;
            }
            bool parent = false;
            for (DEVINST child : node.children) {
                parent = parent || VisibleNode(s, child) != nullptr;
            }
            nodes.emplace_back(node.instanceId, parent);
        }
    }
    if (windows9x) {
        ClearVolatileKey(HKEY_LOCAL_MACHINE, kMountTable);
        ClearVolatileKey(HKEY_LOCAL_MACHINE, kEnumTable);
        return;
    }
    std::vector<VolatileTableKey> enumKeys;
    for (auto& [instanceId, parent] : nodes) {
        VolatileTableKey key{std::string(kEnumTable) + "\\" + instanceId, {}};
        if (parent) {
            key.values.push_back(
                {"ParentIdPrefix", REG_SZ, registry::WideData(PrefixOf(instanceId) + '\0')});
        }
        enumKeys.push_back(std::move(key));
    }
    ReplaceVolatileKey(HKEY_LOCAL_MACHINE, kMountTable, {mounts});
    ReplaceVolatileKey(HKEY_LOCAL_MACHINE, kEnumTable, enumKeys);
}

}  // namespace platform::machine
