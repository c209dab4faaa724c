// The machine model's state, shared by the files that implement its calls.
// One lock guards it; endpoints and listeners are never called under it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "platform/machine.h"
#include "platform/modules.h"
#include "platform/volume.h"

namespace platform::machine {

struct Interface {
    DEVINST node;
    GUID interfaceClass;
    std::string path;  // as published, "\\?\..."
    std::shared_ptr<DeviceEndpoint> endpoint;
};

struct Node {
    DEVINST id = 0;
    std::string instanceId;
    std::map<ULONG, std::string> properties;
    DEVINST parent = 0;
    std::vector<DEVINST> children;
    bool removed = false;   // by a removal request, until plugged again
    bool disabled = false;  // by CM_Disable_DevNode (9x)
    std::optional<Veto> veto;
    bool Visible() const { return !removed && !disabled; }
};

struct State {
    std::mutex lock;
    std::map<DEVINST, Node> nodes;
    // Instance id (upper case) to DEVINST, kept after a node goes so the
    // same device gets the same number when it comes back.
    std::map<std::string, DEVINST> numbers;
    DEVINST next = 1;
    DEVINST root = 0;
    std::vector<Interface> interfaces;  // in arrival order
    // Interface path (upper case, no "\\?\" prefix) to the first interface
    // that arrived with it, so opening a path does not walk every interface.
    std::map<std::string, std::pair<DEVINST, std::shared_ptr<DeviceEndpoint>>> interfacePaths;
    // Device-namespace name (upper case, no prefix) to its owner.
    std::map<std::string, std::pair<DEVINST, std::shared_ptr<DeviceEndpoint>>> names;
    bool windows9x = false;
    std::vector<GUID> failingClasses;
    Callbacks<const DeviceChange&> listeners{lock};
    Callbacks<> refreshHooks{lock};
    // Drive letter ('A'..'Z') to the node that mounted it and the mount.
    std::map<char, std::pair<DEVINST, Mount>> mounts;
};

State& TheState();

// The node if it exists and is visible, else null. Caller holds the lock.
Node* VisibleNode(State& s, DEVINST node);
std::string Upper(std::string text);

// The device-removal modules (setupapi.dll, cfgmgr32.dll) and their entry
// points, which the module table holds from its first use.
std::vector<std::pair<std::string, std::vector<ModuleEntry>>> RemovalModules();

// Events gathered under the lock and raised after it is released.
using Changes = std::vector<DeviceChange>;
void Raise(const Changes& changes);

bool InSubtree(const std::vector<DEVINST>& subtree, DEVINST node);
// The ParentIdPrefix of a node with this instance id.
std::string PrefixOf(const std::string& instanceId);

// Volume events of the mounts of a subtree that comes or goes. Caller
// holds the lock.
void MountChanges(State& s, const std::vector<DEVINST>& subtree, DWORD dbtEvent, Changes* changes);
// Drops the mounts of a subtree being deleted, with their events.
void DropMounts(State& s, const std::vector<DEVINST>& subtree, Changes* changes);

}  // namespace platform::machine
