// The Configuration Manager calls over the device-node tree, and the
// removal entry points that "setupapi.dll" and "cfgmgr32.dll" export.
#include <cstring>

#include "platform/modules.h"
#include "state.h"

using namespace platform::machine;

namespace {

// Steps from a visible node to a visible relative.
template <class Step>
CONFIGRET Relative(DEVINST* out, DEVINST node, Step step) {
    // Shared by the parent, child and sibling calls. The step runs with the machine's lock held
    // and returns 0 for no relative; *out is written only on success.
    if (out == nullptr) {
        return CR_INVALID_POINTER;
    }
    State& s = TheState();
    std::lock_guard guard(s.lock);
    Node* n = VisibleNode(s, node);
    if (n == nullptr) {
        return CR_INVALID_DEVNODE;
    }
    DEVINST found = step(s, *n);
    if (found == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    *out = found;
    return CR_SUCCESS;
}

// The caller holds s.lock. Hidden nodes are stepped over and don't end the search; 0 means no
// visible node from that index on.
DEVINST FirstVisible(State& s, const std::vector<DEVINST>& nodes, size_t from) {
    for (size_t i = from; i < nodes.size(); ++i) {
        if (VisibleNode(s, nodes[i])) {
            return nodes[i];
        }
    }
    return 0;
}

void CopyVetoName(const std::string& name, char* vetoName, ULONG nameLength) {
    if (vetoName == nullptr || nameLength == 0) {
        return;
    }
    // Cuts the name to fit and always ends it: "DISK1" with a nameLength of 4 becomes "DIS" and a
    // terminator. The zero test above keeps nameLength - 1 from wrapping.
    size_t n = std::min<size_t>(name.size(), nameLength - 1);
    std::memcpy(vetoName, name.data(), n);
    vetoName[n] = '\0';
}

CONFIGRET EjectOrRemove(DEVINST node, PNP_VETO_TYPE* vetoType, char* vetoName, ULONG nameLength) {
    std::string name;
    PNP_VETO_TYPE type = PNP_VetoTypeUnknown;
    CONFIGRET result = RemoveSubtree(node, Removal::Remove, &type, &name);
    // The veto outputs are filled only when the removal named something. Otherwise the caller's
    // variables keep what they held, so they mean nothing without a failing result.
    if (!name.empty()) {
        if (vetoType) {
            *vetoType = type;
        }
        CopyVetoName(name, vetoName, nameLength);
    }
    return result;
}

CONFIGRET RequestDeviceEject(DEVINST node, PNP_VETO_TYPE* vetoType, char* vetoName,
                             ULONG nameLength, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    return EjectOrRemove(node, vetoType, vetoName, nameLength);
}

CONFIGRET QueryAndRemoveSubTree(DEVINST node, PNP_VETO_TYPE* vetoType, char* vetoName,
                                ULONG nameLength, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    return EjectOrRemove(node, vetoType, vetoName, nameLength);
}

CONFIGRET QueryRemoveSubTree(DEVINST node, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    // This call has no veto parameters, so there is nowhere to put a veto's type or name; the
    // caller gets only the result code.
    return RemoveSubtree(node, Removal::QueryOnly, nullptr, nullptr);
}

CONFIGRET RemoveSubTree(DEVINST node, ULONG flags) {
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    return RemoveSubtree(node, Removal::Remove, nullptr, nullptr);
}

// Flags are accepted and ignored here and in EnableDevNode, unlike in the removal calls, which
// refuse any flag.
CONFIGRET DisableDevNode(DEVINST node, ULONG) {
    return SetSubtreeEnabled(node, false);
}
CONFIGRET EnableDevNode(DEVINST node, ULONG) {
    return SetSubtreeEnabled(node, true);
}

}  // namespace

// NT finds the removal calls in setupapi.dll, 9x in cfgmgr32.dll, which
// alone has the 9x disable and enable.
std::vector<std::pair<std::string, std::vector<platform::ModuleEntry>>>
platform::machine::RemovalModules() {
    using platform::Entry;
    // Each pair ties an exported name to a function, and nothing checks that the two belong
    // together. The four removal calls stand in both lists, so a change to one of them usually
    // concerns both modules.
    return {{"setupapi.dll",
             {{"CM_Request_Device_EjectA", Entry(&RequestDeviceEject)},
              {"CM_Query_And_Remove_SubTreeA", Entry(&QueryAndRemoveSubTree)},
              {"CM_Query_Remove_SubTree", Entry(&QueryRemoveSubTree)},
              {"CM_Remove_SubTree", Entry(&RemoveSubTree)}}},
            {"cfgmgr32.dll",
             {{"CM_Request_Device_EjectA", Entry(&RequestDeviceEject)},
              {"CM_Query_And_Remove_SubTreeA", Entry(&QueryAndRemoveSubTree)},
              {"CM_Query_Remove_SubTree", Entry(&QueryRemoveSubTree)},
              {"CM_Remove_SubTree", Entry(&RemoveSubTree)},
              {"CM_Disable_DevNode", Entry(&DisableDevNode)},
              {"CM_Enable_DevNode", Entry(&EnableDevNode)}}}};
}

CONFIGRET CM_Locate_DevNodeA(DEVINST* node, const char* instanceId, ULONG flags) {
    if (node == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != CM_LOCATE_DEVNODE_NORMAL) {
        return CR_INVALID_FLAG;
    }
    // Brings the tree up to date before the lookup. It comes before the lock because refresh hooks
    // are called outside the machine's lock, and the lock must not be taken twice by one thread.
    Refresh();
    State& s = TheState();
    std::lock_guard guard(s.lock);
    // No instance ID means the root of the tree, which is where a walk with CM_Get_Child starts.
    if (instanceId == nullptr || *instanceId == '\0') {
        *node = s.root;
        return CR_SUCCESS;
    }
    if (std::strlen(instanceId) > MAX_DEVICE_ID_LEN) {
        return CR_INVALID_DEVICE_ID;
    }
    // The ID is upper-cased for the lookup, so spellings that differ only in case find the same
    // node. A node that is known but not visible is reported just like one that doesn't exist.
    auto it = s.numbers.find(Upper(instanceId));
    if (it == s.numbers.end() || !VisibleNode(s, it->second)) {
        return CR_NO_SUCH_DEVNODE;
    }
    *node = it->second;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST node, ULONG) {
    return Relative(parent, node, [](State& s, Node& n) {
        // A parent of 0 marks a node without one. That and a hidden parent both end as
        // CR_NO_SUCH_DEVNODE in Relative.
        return n.parent != 0 && VisibleNode(s, n.parent) ? n.parent : 0;
    });
}

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST node, ULONG) {
    return Relative(child, node, [](State& s, Node& n) { return FirstVisible(s, n.children, 0); });
}

CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST node, ULONG) {
    // Finds the node's own place in its parent's list and takes the next visible entry after it.
    // With children 5, 7 and 9, where 7 is hidden, the sibling of 5 is 9, and 9 has none. A caller
    // can thus list all visible children with one CM_Get_Child and repeated calls here.
    return Relative(sibling, node, [node](State& s, Node& n) -> DEVINST {
        if (n.parent == 0) {
            return 0;
        }
        const auto& all = s.nodes[n.parent].children;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == node) {
                return FirstVisible(s, all, i + 1);
            }
        }
        return 0;
    });
}

CONFIGRET CM_Get_Device_IDA(DEVINST node, char* buffer, ULONG length, ULONG) {
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    State& s = TheState();
    std::lock_guard guard(s.lock);
    Node* n = VisibleNode(s, node);
    if (n == nullptr) {
        return CR_INVALID_DEVNODE;
    }
    // The length must cover the terminator too: an ID of 10 characters needs 11. A short buffer is
    // left untouched.
    if (n->instanceId.size() + 1 > length) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, n->instanceId.c_str(), n->instanceId.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST node, ULONG property, ULONG* dataType,
                                            void* buffer, ULONG* length, ULONG) {
    // A null buffer is allowed with a length of 0, which is how a caller asks for the size alone.
    if (length == nullptr || (buffer == nullptr && *length != 0)) {
        return CR_INVALID_POINTER;
    }
    // A number out of range is CR_INVALID_PROPERTY; one in range that this node doesn't have is
    // CR_NO_SUCH_VALUE further down.
    if (property == 0 || property > 0x25) {
        return CR_INVALID_PROPERTY;
    }
    State& s = TheState();
    std::lock_guard guard(s.lock);
    Node* n = VisibleNode(s, node);
    if (n == nullptr) {
        return CR_INVALID_DEVNODE;
    }
    auto it = n->properties.find(property);
    if (it == n->properties.end()) {
        return CR_NO_SUCH_VALUE;
    }
    ULONG needed = static_cast<ULONG>(it->second.size() + 1);
    // The caller's room is saved before *length is overwritten with the size needed, so a caller
    // whose buffer is too small learns what to allocate. For the value "abc" and a length of 0,
    // the call returns CR_BUFFER_SMALL and sets the length to 4.
    ULONG room = *length;
    *length = needed;
    if (room < needed) {
        return CR_BUFFER_SMALL;
    }
    // The buffer can't be null here: needed is at least 1, and a null buffer was let through only
    // with a length of 0.
    std::memcpy(buffer, it->second.c_str(), needed);
    if (dataType) {
        *dataType = REG_SZ;
    }
    return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST node, ULONG flags) {
    if (flags != CM_REENUMERATE_NORMAL) {
        return CR_INVALID_FLAG;
    }
    Refresh();
    // Checked after the refresh, which may have changed whether the node is there.
    return NodePresent(node) ? CR_SUCCESS : CR_INVALID_DEVNODE;
}

CONFIGRET CM_Setup_DevNode(DEVINST node, ULONG flags) {
    if (flags != CM_SETUP_DEVNODE_RESET) {
        return CR_INVALID_FLAG;
    }
    return NodePresent(node) ? CR_SUCCESS : CR_INVALID_DEVNODE;
}
