// The machine model: the device-node tree, its device interfaces, the
// device namespace ("\\.\NAME" to endpoint), removal with vetoes, the
// machine's Windows flavour and its device-change events. The Win32-shaped
// calls (CM_*, SetupDi*, CreateFileA on device paths, DeviceIoControl)
// read it; emulated hardware builds and changes it through this header.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "win32/cfgmgr.h"
#include "win32/guid.h"

namespace platform::machine {

// What a node is. A property left empty is absent: reading it gives
// CR_NO_SUCH_VALUE.
struct NodeSpec {
    std::string instanceId;                   // "USB\VID_3E15&PID_0101\SERIAL"
    std::map<ULONG, std::string> properties;  // CM_DRP_DEVICEDESC, CM_DRP_DRIVER, ...
};

// The root node's instance id.
constexpr const char* kRootId = "HTREE\\ROOT\\0";
DEVINST Root();

// Adds a present node as the last child of parent. 0 when the parent does
// not exist or a node with that instance id (compared without case) does.
DEVINST AddNode(DEVINST parent, const NodeSpec& spec);
// Deletes a node and its subtree (the device is unplugged): its names and
// interfaces go, its endpoints go offline for good.
void DeleteNode(DEVINST node);
// The node is in the tree and present (not removed by a removal request).
bool NodePresent(DEVINST node);
// The instance id of a node, empty when there is none.
std::string InstanceId(DEVINST node);
// The prefix Windows gives the ids of a node's children ("7&1a2b3c4d&0");
// derived from the instance id, so the same device always gets the same.
std::string ParentIdPrefix(DEVINST node);

// A device interface of a node: listed by SetupDi* for its class while the
// node is present, and opened by its path ("\\?\usbstor#disk&...#{guid}").
void AddInterface(DEVINST node, const GUID& interfaceClass, const std::string& path,
                  std::shared_ptr<DeviceEndpoint> endpoint);
// A name in the device namespace that belongs to a node ("HCD0", a hub's
// name, later "C:" or "PhysicalDrive1"). CreateFileA("\\.\" + name) opens it.
void AddDeviceName(DEVINST node, const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint);
// The endpoint a device path names ("\\.\NAME" or "\\?\NAME", without
// case), or null when no present device has it.
std::shared_ptr<DeviceEndpoint> FindDevice(const std::string& path);

// A removal request on a node whose subtree holds a veto is refused. The
// veto shows in the call's result when inResult is set, else only in the
// veto name (both happen on Windows). An open handle on any endpoint of the
// subtree vetoes too (PNP_VetoOutstandingOpen, in the result).
struct Veto {
    PNP_VETO_TYPE type = PNP_VetoDevice;
    std::string name;
    bool inResult = true;
};
void SetRemovalVeto(DEVINST node, std::optional<Veto> veto);

// What a removal call asks of the tree.
enum class Removal { QueryOnly, Remove };
// Checks vetoes and, with Remove, takes the subtree out of the tree until
// the device is plugged again (or enabled again on 9x). Returns the
// CONFIGRET and fills the veto when there is one.
CONFIGRET RemoveSubtree(DEVINST node, Removal what, PNP_VETO_TYPE* vetoType, std::string* vetoName);
// Windows 9x's disable and enable: a disabled subtree is absent like a
// removed one; enabling brings it back.
CONFIGRET SetSubtreeEnabled(DEVINST node, bool enabled);

// Windows 9x (GetVersionExA answers 9x) or NT. Its ASPI layer, "\\.\vwin32"
// and HKEY_DYN_DATA tables are registered by the parts that emulate them.
void SetWindows9x(bool windows9x);
bool IsWindows9x();

// A class whose SetupDiGetClassDevsA fails (tests).
void SetClassListFailure(const GUID& interfaceClass, bool fails);

// A device change, raised after the tree has changed. dbtEvent is a DBT_*
// code; an interface change names its class and path.
struct DeviceChange {
    DWORD dbtEvent;
    DWORD deviceType;  // DBT_DEVTYP_DEVICEINTERFACE, DBT_DEVTYP_VOLUME or 0
    GUID interfaceClass;
    std::string name;
    DWORD unitMask;  // volumes: bit 0 is A:
};
using DeviceChangeListener = std::function<void(const DeviceChange&)>;
// Listeners run on the thread that changed the machine, outside its lock.
// Returns an id for RemoveDeviceChangeListener, which removes as
// RemoveRefreshHook does: once it returns, the listener neither runs nor
// starts.
int AddDeviceChangeListener(DeviceChangeListener listener);
void RemoveDeviceChangeListener(int id);
// Raises an event for changes made outside the tree (volumes, later).
void RaiseDeviceChange(const DeviceChange& change);

// Called at the start of the calls that look at the machine afresh
// (SetupDiGetClassDevsA, CM_Locate_DevNodeA, CM_Reenumerate_DevNode and
// opening a device path), so hardware with timed behaviour (a device that
// comes back after a power cycle) can catch up with the platform clock.
int AddRefreshHook(std::function<void()> hook);
// Once this returns, no call of the hook runs or starts: it waits for the
// calls running on other threads (never for one on its own, so a hook may
// remove itself). Call it holding no lock the hook takes.
void RemoveRefreshHook(int id);
void Refresh();

// Writes the machine's volatile registry tables (mounted devices, the
// device-node keys with their ParentIdPrefix). Runs after every change.
void PublishTables();

}  // namespace platform::machine
