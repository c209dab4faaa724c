// Device-node operations over the Configuration Manager.
#include "discovery/devnode.h"

#include <cstring>

#include "core/device_record.h"
#include "core/library_state.h"
#include "win32/library.h"

namespace zorvex {

namespace {

// Locates a node by instance id, then acts on it or names a relative of it. DevNodeAction is the
// dispatcher: it turns the id into a node once, and its mode picks a relative, whose id is written
// back over the caller's text, or one of the other operations, which leave that text alone.
// Removal and restart bind their Configuration Manager calls at run time through Lookup, so an
// export the system lacks shows up as a null pointer. These pointers are valid only until
// FreeLibrary, so each module is freed after its last call.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int RemoveDevNodeSubTree(DEVINST node) {
    HMODULE module = LoadLibraryA(IsWinNT() ? "setupapi.dll" : "cfgmgr32.dll");
    if (!module) {
        return 0;
    }
    auto queryAndRemove =
        Lookup<CM_Query_And_Remove_SubTreeA_Fn>(module, "CM_Query_And_Remove_SubTreeA");
    auto eject = Lookup<CM_Request_Device_EjectA_Fn>(module, "CM_Request_Device_EjectA");
    auto queryRemove = Lookup<CM_Query_Remove_SubTree_Fn>(module, "CM_Query_Remove_SubTree");
    auto remove = Lookup<CM_Remove_SubTree_Fn>(module, "CM_Remove_SubTree");
    // The query-and-remove branch never writes this name, so it stays empty there and the final
    // test rests on the result code alone.
    char vetoName[kIdLength] = {};
    PNP_VETO_TYPE vetoType = 0;
    CONFIGRET result = CR_FAILURE;
    if (queryAndRemove && eject) {
        result = eject(node, &vetoType, vetoName, kIdLength, 0);
    } else if (queryRemove && remove) {
        // The query comes first so that a refusal ends the attempt before anything in the subtree
        // is removed.
        result = queryRemove(node, CM_QUERY_REMOVE_UI_OK);
        if (result == CR_SUCCESS) {
            result = remove(node, CM_REMOVE_UI_OK);
        }
    }
    FreeLibrary(module);
    // An eject counts as done only when no veto name came back, even if the call itself reported
    // CR_SUCCESS.
    return result == CR_SUCCESS && vetoName[0] == 0 ? 1 : 0;
}

int RestartDevNode(DEVINST node) {
    if (IsWinNT()) {
        return 0;
    }
    HMODULE module = LoadLibraryA("cfgmgr32.dll");
    if (!module) {
        return 0;
    }
    auto enable = Lookup<CM_Enable_DevNode_Fn>(module, "CM_Enable_DevNode");
    auto disable = Lookup<CM_Disable_DevNode_Fn>(module, "CM_Disable_DevNode");
    CONFIGRET result = CR_FAILURE;
    if (enable && disable) {
        // Enable runs only after a successful disable; when the disable is refused, the node is
        // left as it was and the result is 0.
        result = disable(node, CM_DISABLE_POLITE);
        if (result == CR_SUCCESS) {
            result = enable(node, 0);
        }
    }
    FreeLibrary(module);
    return result == CR_SUCCESS ? 1 : 0;
}

int GetDevNodeRelative(unsigned mode, const char* instanceId, DEVINST* node) {
    DEVINST located = 0;
    if (CM_Locate_DevNodeA(&located, instanceId, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        return 0;
    }
    switch (mode) {
        case 1:
            return CM_Get_Parent(node, located, 0) == CR_SUCCESS ? 1 : 0;
        case 2:
            return CM_Get_Sibling(node, located, 0) == CR_SUCCESS ? 1 : 0;
        case 3:
            return CM_Get_Child(node, located, 0) == CR_SUCCESS ? 1 : 0;
        case 6:
            *node = located;
            return 1;
        default:
            return 0;
    }
}

int RescanDevNodes() {
    DEVINST root = 0;
    // A null id locates the root of the device tree, so the re-enumeration below covers every
    // node.
    if (CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        return 0;
    }
    return CM_Reenumerate_DevNode(root, CM_REENUMERATE_NORMAL) == CR_SUCCESS ? 1 : 0;
}

int DevNodeAction(unsigned mode, char* instanceId) {
    if (!instanceId) {
        return 0;
    }
    DEVINST node = 0;
    // The id is resolved before the mode is looked at, so even the rescan, which does not use the
    // node, fails for an id that cannot be located.
    if (CM_Locate_DevNodeA(&node, instanceId, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        return 0;
    }
    DEVINST reached = 0;
    switch (mode) {
        case 1:
            if (CM_Get_Parent(&reached, node, 0) != CR_SUCCESS) {
                return 0;
            }
            break;
        case 2:
            if (CM_Get_Sibling(&reached, node, 0) != CR_SUCCESS) {
                return 0;
            }
            break;
        case 3:
            if (CM_Get_Child(&reached, node, 0) != CR_SUCCESS) {
                return 0;
            }
            break;
        case 4:
            return RemoveDevNodeSubTree(node);
        case 5:
            return RestartDevNode(node);
        case 6:
            reached = node;
            break;
        case 8:
            return CM_Setup_DevNode(node, CM_SETUP_DEVNODE_RESET) == CR_SUCCESS ? 1 : 0;
        case 9:
            return RescanDevNodes();
        default:
            return 0;
    }
    // The relative's id goes into a local buffer first, so a failed read leaves the caller's id
    // intact.
    char id[kIdLength] = {};
    if (CM_Get_Device_IDA(reached, id, kIdLength, 0) != CR_SUCCESS) {
        return 0;
    }
    // The whole kIdLength buffer is cleared and at most kIdLength - 1 characters are copied, so
    // the text always ends in a zero. The caller's buffer must have that full size however short
    // its id is.
    std::memset(instanceId, 0, kIdLength);
    std::memcpy(instanceId, id, strnlen(id, kIdLength - 1));
    return 1;
}

}  // namespace zorvex
