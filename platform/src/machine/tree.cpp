// The device-node tree and the device namespace: adding and deleting
// nodes (plug and unplug), interfaces and names, removal with vetoes,
// disable and enable, and the device-change events these raise.
#include <cctype>
#include <cstdio>

#include "platform/text.h"
#include "state.h"
#include "win32/dbt.h"

namespace platform::machine {

// Owns the single machine state and carries out the changes to it. A change locks the state, edits
// nodes, interfaces and names together, collects the resulting events, then releases the lock and
// passes them to Raise, which calls the listeners and rewrites the registry tables. Removing or
// disabling a node only hides its subtree, while deleting it erases the nodes and what they own
// but keeps their numbers for a return. Lookups go through VisibleNode where hidden devices must
// seem gone.
State& TheState() {
    static State* state = [] {
        auto* s = new State;  // outlives static destructors
        Node root;
        // Numbering starts at 1, so the root is 1 and the first device added is 2. That leaves 0
        // free as the failure result of AddNode.
        root.id = s->root = s->next++;
        root.instanceId = kRootId;
        s->numbers[Upper(kRootId)] = root.id;
        s->nodes[root.id] = root;
        return s;
    }();
    return *state;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The pointer goes into the map and stays good until that node is erased, so it must not be kept
// after the lock is released.
Node* VisibleNode(State& s, DEVINST node) {
    auto it = s.nodes.find(node);
    return it != s.nodes.end() && it->second.Visible() ? &it->second : nullptr;
}

// Call without the state's lock: PublishTables takes it, and listeners may call back into the
// model. An empty batch returns early, so a call that changed nothing does not rewrite the tables.
// Otherwise they are written once per batch, after the last listener.
void Raise(const Changes& changes) {
    if (changes.empty()) {
        return;
    }
    State& s = TheState();
    for (const DeviceChange& change : changes) {
        s.listeners.CallEach(change);
    }
    PublishTables();
}

namespace {

DeviceChange InterfaceChange(DWORD event, const Interface& i) {
    return DeviceChange{event, DBT_DEVTYP_DEVICEINTERFACE, i.interfaceClass, i.path, 0};
}

DeviceChange NodesChanged() {
    return DeviceChange{DBT_DEVNODES_CHANGED, 0, {}, {}, 0};
}

// The node and every node below it, parents first.
std::vector<DEVINST> Subtree(State& s, DEVINST node) {
    std::vector<DEVINST> all{node};
    // The list grows while it is walked, hence the index instead of iterators. If A has children B
    // and C, and B has D, the result is A, B, C, D. Child lists must name existing nodes only,
    // because operator[] would create an empty node for an unknown number.
    for (size_t i = 0; i < all.size(); ++i) {
        auto& children = s.nodes[all[i]].children;
        all.insert(all.end(), children.begin(), children.end());
    }
    return all;
}

// Sets the endpoints of a subtree online or offline and gathers the
// interface events that go with it.
void SetSubtreeOnline(State& s, const std::vector<DEVINST>& subtree, bool online,
                      Changes* changes) {
    // Volume events come first, then one event per interface, then a single node change for the
    // whole subtree. Device names switch their endpoints but raise no event.
    MountChanges(s, subtree, online ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, changes);
    for (Interface& i : s.interfaces) {
        if (!InSubtree(subtree, i.node)) {
            continue;
        }
        i.endpoint->SetOnline(online);
        changes->push_back(
            InterfaceChange(online ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, i));
    }
    for (auto& [name, owner] : s.names) {
        if (InSubtree(subtree, owner.first)) {
            owner.second->SetOnline(online);
        }
    }
    changes->push_back(NodesChanged());
}

std::string PathKey(const Interface& i) {
    return Upper(i.path.substr(std::min<size_t>(4, i.path.size())));
}

// The path index anew from the interfaces that remain, in arrival order.
void IndexInterfacePaths(State& s) {
    s.interfacePaths.clear();
    for (const Interface& i : s.interfaces) {
        // emplace keeps an existing entry, so the earliest interface wins a shared path. Once it
        // is deleted, this rebuild lets the next one in arrival order take over the path.
        s.interfacePaths.emplace(PathKey(i), std::make_pair(i.node, i.endpoint));
    }
}

// The first veto in a subtree: one set on a node, or an open handle.
std::optional<Veto> FindVeto(State& s, const std::vector<DEVINST>& subtree) {
    // Vetoes set on nodes are looked for in the whole subtree before open handles are, so a veto
    // on a deep child is reported ahead of a handle open on the top node.
    for (DEVINST n : subtree) {
        if (s.nodes[n].veto) {
            return s.nodes[n].veto;
        }
    }
    for (const Interface& i : s.interfaces) {
        if (InSubtree(subtree, i.node) && i.endpoint->OpenHandles() > 0) {
            return Veto{PNP_VetoOutstandingOpen, s.nodes[i.node].instanceId, true};
        }
    }
    for (auto& [name, owner] : s.names) {
        if (InSubtree(subtree, owner.first) && owner.second->OpenHandles() > 0) {
            return Veto{PNP_VetoOutstandingOpen, s.nodes[owner.first].instanceId, true};
        }
    }
    return std::nullopt;
}

}  // namespace

bool InSubtree(const std::vector<DEVINST>& subtree, DEVINST node) {
    for (DEVINST n : subtree) {
        if (n == node) {
            return true;
        }
    }
    return false;
}

DEVINST Root() {
    return TheState().root;
}

DEVINST AddNode(DEVINST parent, const NodeSpec& spec) {
    State& s = TheState();
    DEVINST id = 0;
    {
        std::lock_guard guard(s.lock);
        Node* p = VisibleNode(s, parent);
        std::string key = Upper(spec.instanceId);
        // A hidden parent counts as missing, so nothing can be added below a removed or disabled
        // node.
        if (p == nullptr || spec.instanceId.empty()) {
            return 0;
        }
        auto number = s.numbers.find(key);
        // An instance id is refused while its node exists, even hidden. After a removal request
        // the node must be deleted before the same device can be added again.
        if (number != s.numbers.end() && s.nodes.count(number->second)) {
            return 0;
        }
        // A device numbered 5, deleted and added again is 5 once more, while an unknown one takes
        // the next free number. The node itself starts fresh, visible and without a veto.
        id = number != s.numbers.end() ? number->second : s.next++;
        s.numbers[key] = id;
        p->children.push_back(id);
        Node& n = s.nodes[id];
        n.id = id;
        n.instanceId = spec.instanceId;
        n.properties = spec.properties;
        n.parent = parent;
    }
    Raise({NodesChanged()});
    return id;
}

void DeleteNode(DEVINST node) {
    State& s = TheState();
    Changes changes;
    {
        std::lock_guard guard(s.lock);
        if (!s.nodes.count(node) || node == s.root) {
            return;
        }
        // Collected first, because the child links it follows are erased further down.
        std::vector<DEVINST> subtree = Subtree(s, node);
        DropMounts(s, subtree, &changes);
        for (const Interface& i : s.interfaces) {
            if (!InSubtree(subtree, i.node)) {
                continue;
            }
            i.endpoint->SetOnline(false);
            // Hidden nodes had their removal announced when they were hidden, so a second event
            // for the same interface is avoided. The endpoint is still set offline either way.
            if (s.nodes[i.node].Visible()) {
                changes.push_back(InterfaceChange(DBT_DEVICEREMOVECOMPLETE, i));
            }
        }
        std::erase_if(s.interfaces, [&](const Interface& i) { return InSubtree(subtree, i.node); });
        // Must follow the erase above, or the index would keep entries for the deleted interfaces
        // and hold on to their endpoints.
        IndexInterfacePaths(s);
        std::erase_if(s.names, [&](auto& entry) {
            if (!InSubtree(subtree, entry.second.first)) {
                return false;
            }
            entry.second.second->SetOnline(false);
            return true;
        });
        // The node is unlinked while its parent number can still be read. Left in the parent's
        // list, its number would make the next Subtree walk recreate it as an empty node.
        auto& siblings = s.nodes[s.nodes[node].parent].children;
        std::erase(siblings, node);
        for (DEVINST n : subtree) {
            s.nodes.erase(n);
        }
        changes.push_back(NodesChanged());
    }
    Raise(changes);
}

bool NodePresent(DEVINST node) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    return VisibleNode(s, node) != nullptr;
}

// Works for hidden nodes as well; only an unknown number gives an empty string.
std::string InstanceId(DEVINST node) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    auto it = s.nodes.find(node);
    return it == s.nodes.end() ? std::string() : it->second.instanceId;
}

std::string ParentIdPrefix(DEVINST node) {
    return PrefixOf(InstanceId(node));
}

std::string PrefixOf(const std::string& instanceId) {
    char prefix[32];
    // The hash is taken over the upper-case id, so spellings that differ only in case get the same
    // prefix. It needs no lock, which lets PublishTables call it after releasing the state.
    std::snprintf(prefix, sizeof prefix, "7&%x&0", StableHash(Upper(instanceId)));
    return prefix;
}

// The endpoint must not be null, since it is told its state right away. An unknown node is
// ignored; on a hidden one the interface is stored offline and without an event.
void AddInterface(DEVINST node, const GUID& interfaceClass, const std::string& path,
                  std::shared_ptr<DeviceEndpoint> endpoint) {
    State& s = TheState();
    Changes changes;
    {
        std::lock_guard guard(s.lock);
        auto it = s.nodes.find(node);
        if (it == s.nodes.end()) {
            return;
        }
        Interface i{node, interfaceClass, path, std::move(endpoint)};
        i.endpoint->SetOnline(it->second.Visible());
        if (it->second.Visible()) {
            changes.push_back(InterfaceChange(DBT_DEVICEARRIVAL, i));
        }
        // Indexed before the move on the next line empties the interface. If the path is already
        // indexed, the earlier owner keeps it and this one is only listed.
        s.interfacePaths.emplace(PathKey(i), std::make_pair(node, i.endpoint));
        s.interfaces.push_back(std::move(i));
    }
    Raise(changes);
}

void AddDeviceName(DEVINST node, const std::string& name,
                   std::shared_ptr<DeviceEndpoint> endpoint) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    auto it = s.nodes.find(node);
    if (it == s.nodes.end()) {
        return;
    }
    endpoint->SetOnline(it->second.Visible());
    // Assignment replaces an earlier owner of the same name, so here the latest registration wins,
    // unlike interface paths, where the first one does.
    s.names[Upper(name)] = {node, std::move(endpoint)};
}

std::shared_ptr<DeviceEndpoint> FindDevice(const std::string& path) {
    // Accepts "\\.\" or "\\?\" followed by at least one character, hence the minimum of 5.
    // "\\.\c:" is looked up as "C:".
    if (path.size() < 5 || path[0] != '\\' || path[1] != '\\' || path[3] != '\\' ||
        (path[2] != '.' && path[2] != '?')) {
        return nullptr;
    }
    std::string name = Upper(path.substr(4));
    State& s = TheState();
    std::lock_guard guard(s.lock);
    auto it = s.names.find(name);
    if (it != s.names.end()) {
        // A name takes precedence over an interface path. If its owner is hidden the search ends
        // with null and does not go on to the paths.
        return VisibleNode(s, it->second.first) ? it->second.second : nullptr;
    }
    if (auto found = s.interfacePaths.find(name); found != s.interfacePaths.end()) {
        return VisibleNode(s, found->second.first) ? found->second.second : nullptr;
    }
    return nullptr;
}

// An empty optional clears the veto. A veto also blocks removing or disabling any ancestor,
// because FindVeto searches the whole subtree.
void SetRemovalVeto(DEVINST node, std::optional<Veto> veto) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    auto it = s.nodes.find(node);
    if (it != s.nodes.end()) {
        it->second.veto = std::move(veto);
    }
}

CONFIGRET RemoveSubtree(DEVINST node, Removal what, PNP_VETO_TYPE* vetoType,
                        std::string* vetoName) {
    State& s = TheState();
    Changes changes;
    {
        std::lock_guard guard(s.lock);
        if (node == s.root) {
            return CR_INVALID_DEVNODE;
        }
        if (!VisibleNode(s, node)) {
            return CR_NO_SUCH_DEVNODE;
        }
        std::vector<DEVINST> subtree = Subtree(s, node);
        if (std::optional<Veto> veto = FindVeto(s, subtree)) {
            if (vetoType) {
                *vetoType = veto->type;
            }
            if (vetoName) {
                *vetoName = veto->name;
            }
            // A veto with inResult false returns CR_SUCCESS although nothing was removed, so
            // callers must also look at the veto type and name. Both outputs are left untouched
            // when there is no veto.
            return veto->inResult ? CR_REMOVE_VETOED : CR_SUCCESS;
        }
        // A query goes through the same checks as a real removal but stops before changing
        // anything.
        if (what == Removal::QueryOnly) {
            return CR_SUCCESS;
        }
        SetSubtreeOnline(s, subtree, false, &changes);
        for (DEVINST n : subtree) {
            // The nodes stay in the tree, only hidden, so their ids remain taken and InstanceId
            // still answers for them.
            s.nodes[n].removed = true;
        }
    }
    Raise(changes);
    return CR_SUCCESS;
}

CONFIGRET SetSubtreeEnabled(DEVINST node, bool enabled) {
    State& s = TheState();
    Changes changes;
    {
        std::lock_guard guard(s.lock);
        auto it = s.nodes.find(node);
        if (it == s.nodes.end() || it->second.removed || node == s.root) {
            return CR_NO_SUCH_DEVNODE;
        }
        // The two flags have opposite senses, so being different means the node is already in the
        // wanted state: disabled false with enabled true returns here without an event.
        if (it->second.disabled != enabled) {
            return CR_SUCCESS;  // already so
        }
        std::vector<DEVINST> subtree = Subtree(s, node);
        // Only disabling can be refused. The result code is all the caller gets; the veto's type
        // and name are not passed on.
        if (!enabled) {
            if (std::optional<Veto> veto = FindVeto(s, subtree)) {
                return CR_REMOVE_VETOED;
            }
        }
        for (DEVINST n : subtree) {
            s.nodes[n].disabled = !enabled;
        }
        SetSubtreeOnline(s, subtree, enabled, &changes);
    }
    Raise(changes);
    return CR_SUCCESS;
}

void SetWindows9x(bool windows9x) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    // Sets the flag only. The registry tables are cleared or filled to match the next time they
    // are published.
    s.windows9x = windows9x;
}

bool IsWindows9x() {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    return s.windows9x;
}

void SetClassListFailure(const GUID& interfaceClass, bool fails) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    // Erasing first keeps at most one entry per class, so a single call with false clears the
    // failure however often it was set.
    std::erase(s.failingClasses, interfaceClass);
    if (fails) {
        s.failingClasses.push_back(interfaceClass);
    }
}

int AddDeviceChangeListener(DeviceChangeListener listener) {
    return TheState().listeners.Add(std::move(listener));
}

void RemoveDeviceChangeListener(int id) {
    TheState().listeners.Remove(id);
}

void RaiseDeviceChange(const DeviceChange& change) {
    // Sends the event without changing any node, though the registry tables are still rewritten
    // afterwards.
    Raise({change});
}

int AddRefreshHook(std::function<void()> hook) {
    return TheState().refreshHooks.Add(std::move(hook));
}

void RemoveRefreshHook(int id) {
    TheState().refreshHooks.Remove(id);
}

void Refresh() {
    // Call without the state's lock, as hooks may change the tree through the functions above.
    TheState().refreshHooks.CallEach();
}

}  // namespace platform::machine
