// SetupAPI's interface lists: a snapshot of the present interfaces of one
// class, walked by member index and read in the two-step detail query.
#include <cstring>

#include "platform/handles.h"
#include "state.h"
#include "win32/error.h"
#include "win32/setupapi.h"

using namespace platform::machine;

namespace {

// Serves interface queries from a copy taken when the list is created, so later arrivals and
// removals do not shift the indexes a caller is walking. Creation filters the machine's interfaces
// by class and presence and returns a handle; enumeration turns an index into a position stored in
// the caller's record; the detail call uses that position to return the path and owning node. The
// list lives until its handle is removed and no running call still holds it.
struct InterfaceList : platform::KernelObject {
    GUID interfaceClass;
    std::vector<Interface> members;
};

// The shared pointer keeps the list alive for the rest of the calling function even if another
// thread destroys the handle meanwhile. On failure the last error is already set, so callers just
// return FALSE.
std::shared_ptr<InterfaceList> FindList(HDEVINFO list) {
    auto found = platform::FindHandleAs<InterfaceList>(list);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return found;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND, DWORD flags) {
    // Only interface lists of one class are made here.
    if (classGuid == nullptr || enumerator != nullptr || !(flags & DIGCF_DEVICEINTERFACE) ||
        (flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Refresh hooks run before the state lock is taken, since a hook that adds or deletes nodes
    // needs that same lock. Their changes are therefore part of the snapshot.
    Refresh();
    auto list = std::make_shared<InterfaceList>();
    list->interfaceClass = *classGuid;
    {
        State& s = TheState();
        std::lock_guard guard(s.lock);
        for (const GUID& failing : s.failingClasses) {
            if (failing == *classGuid) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return INVALID_HANDLE_VALUE;
            }
        }
        for (const Interface& i : s.interfaces) {
            bool present = VisibleNode(s, i.node) != nullptr;
            // Without DIGCF_PRESENT, interfaces of removed or disabled nodes are listed too. Those
            // of deleted nodes are gone from the state and cannot appear.
            if (i.interfaceClass == *classGuid && (present || !(flags & DIGCF_PRESENT))) {
                list->members.push_back(i);
            }
        }
    }
    // A class with no matches still gives a valid handle to an empty list; the caller learns this
    // from ERROR_NO_MORE_ITEMS at index 0.
    SetLastError(ERROR_SUCCESS);
    return platform::AddHandle(std::move(list));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, SP_DEVINFO_DATA*, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* data) {
    auto l = FindList(list);
    if (!l) {
        return FALSE;
    }
    if (classGuid == nullptr || data == nullptr || data->cbSize != sizeof *data) {
        // A wrong cbSize is reported ahead of a null class, but only if there is a record to read
        // it from.
        SetLastError(data && data->cbSize != sizeof *data ? ERROR_INVALID_USER_BUFFER
                                                          : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Members of the asked class only, counted in list order.
    DWORD seen = 0;
    for (DWORD i = 0; i < l->members.size(); ++i) {
        if (!(l->members[i].interfaceClass == *classGuid)) {
            continue;
        }
        if (seen++ == memberIndex) {
            data->InterfaceClassGuid = l->members[i].interfaceClass;
            data->Flags = SPINT_ACTIVE;
            // Stored one-based, so that 0 can mean a record no enumeration has filled. The first
            // member gets 1, and the detail call subtracts 1 again.
            data->Reserved = i + 1;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* device) {
    auto l = FindList(list);
    if (!l) {
        return FALSE;
    }
    if (data == nullptr || data->Reserved == 0 || data->Reserved > l->members.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Interface& member = l->members[data->Reserved - 1];
    // The size word, the path and its terminator: a path of 40 characters needs 4 + 40 + 1 = 45
    // bytes.
    DWORD needed = static_cast<DWORD>(sizeof(DWORD) + member.path.size() + 1);
    if (requiredSize) {
        *requiredSize = needed;
    }
    // The node is filled in before the buffer checks, so a caller that only asks for the size, or
    // passes too small a buffer, still gets DevInst.
    if (device) {
        if (device->cbSize != sizeof *device) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        device->DevInst = member.node;
    }
    if (detail == nullptr) {
        // The first step of the query, no buffer and size 0, returns FALSE with
        // ERROR_INSUFFICIENT_BUFFER by design; the caller then allocates the required size and
        // calls again.
        SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // cbSize holds the size of the fixed structure, not of the whole buffer, which detailSize
    // gives.
    if (detail->cbSize != sizeof *detail) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, member.path.c_str(), member.path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list) {
    // A handle that does not resolve to an interface list is left in place, with the error set by
    // FindList.
    if (!FindList(list)) {
        return FALSE;
    }
    platform::RemoveHandle(list);
    return TRUE;
}
