// USB topology over the host-controller and hub requests and the device
// tree. Runs only under the library mutex: its state serves one scan.
#include "usb_topology/usb_topology.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/device_table.h"
#include "win32/cfgmgr.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/setupapi.h"
#include "win32/usbioctl.h"

namespace zorvex {

namespace {

// Names longer than this are no hub or driver key of ours.
constexpr ULONG kNameLimit = 4096;
// Both connection queries use a buffer of this one size, so the fallback answer can be copied over
// the first one whole.
constexpr size_t kConnectionBuffer = 365;
// Lookup buffers are one byte longer than this and zeroed first, so a value that fills the limit
// still ends in a null. A longer value makes the property read fail, and the node counts as having
// none.
constexpr ULONG kLookupLength = 200;

using DriverKeys = std::map<std::string, DEVINST>;

// Lives for one scan and is passed down through every controller and hub. portCounter never
// restarts at a hub or controller, so port numbers are unique across the whole scan.
struct ScanState {
    int portCounter = 0;
    std::vector<std::string> visited;
    std::optional<DriverKeys> driverKeys;  // read at the scan's first lookup
};

void ScanHub(ScanState& state, const std::string& name);

// The caller must test for INVALID_HANDLE_VALUE and close the handle.
HANDLE OpenForScan(const char* path) {
    return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The wide name at `offset` of an answer of `length` bytes as ANSI text.
std::optional<std::string> WideToAnsiCopy(const uint8_t* answer, size_t offset, size_t length) {
    std::string text;
    // Units are little-endian pairs: 41 00 gives 'A'. An odd last byte is ignored, and a length
    // that ends before the offset yields no text, hence nullopt.
    for (size_t i = offset; i + 1 < length; i += 2) {
        uint16_t unit = static_cast<uint16_t>(answer[i] | answer[i + 1] << 8);
        if (unit == 0) {
            break;
        }
        text.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// The two-step name query. `index` 0 means a structure without a
// connection index; `asInput` sends the buffer as input too.
std::optional<std::string> QueryName(HANDLE handle, DWORD code, ULONG port, size_t headerSize,
                                     ULONG minimum, bool asInput) {
    // With a port, the structure starts with the four-byte connection index and the length follows
    // it; without one, the length comes first.
    size_t lengthAt = port ? 4 : 0;
    // Room for the header and one wide character. This first call serves only to learn the full
    // length.
    std::vector<uint8_t> small(headerSize + 2, 0);
    if (port) {
        std::memcpy(small.data(), &port, 4);
    }
    DWORD returned = 0;
    if (!DeviceIoControl(handle, code, asInput ? small.data() : nullptr,
                         asInput ? static_cast<DWORD>(small.size()) : 0, small.data(),
                         static_cast<DWORD>(small.size()), &returned, nullptr)) {
        return std::nullopt;
    }
    ULONG actual = 0;
    std::memcpy(&actual, small.data() + lengthAt, 4);
    // The length counts the header too. For a port query, 10 is the 8-byte header plus a lone
    // terminator, so only more than 10 can hold a name. The headerSize test matters where minimum
    // is 0: a reported length of 2 would otherwise pass and give a buffer smaller than its own
    // header.
    if (actual <= minimum || actual > kNameLimit || actual < headerSize) {
        return std::nullopt;
    }
    std::vector<uint8_t> full(actual, 0);
    if (port) {
        std::memcpy(full.data(), &port, 4);
    }
    if (!DeviceIoControl(handle, code, asInput ? full.data() : nullptr, asInput ? actual : 0,
                         full.data(), actual, &returned, nullptr)) {
        return std::nullopt;
    }
    // Only bytes the driver really returned are read, even if it announced more.
    return WideToAnsiCopy(full.data(), headerSize, std::min<size_t>(actual, returned));
}

std::optional<std::string> QueryControllerDriverKey(HANDLE controller) {
    return QueryName(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, 0, 4, 6, true);
}

std::optional<std::string> QueryRootHubName(HANDLE controller) {
    return QueryName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0, 4, 0, false);
}

std::optional<std::string> QueryPortDriverKey(HANDLE hub, ULONG port) {
    return QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port, 8, 10, true);
}

std::optional<std::string> QueryDownstreamHubName(HANDLE hub, ULONG port) {
    return QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port, 8, 10, true);
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// plain char can hold for non-ASCII letters.
std::string UpperText(const char* text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// The device nodes by driver key (upper case): for each key the first node
// of a depth-first walk of the whole tree that carries it. One walk serves
// every port of a scan; a walk per port made the scan grow with the square
// of the devices.
DriverKeys IndexDriverKeys() {
    DriverKeys keys;
    DEVINST node = 0;
    // A null device ID locates the root of the device tree.
    if (CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
        return keys;
    }
    char lookup[kLookupLength + 1];
    for (;;) {
        std::memset(lookup, 0, sizeof lookup);
        // The call overwrites length with the size it used, so it must be set again for each node.
        ULONG length = kLookupLength;
        if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, lookup, &length, 0) ==
            CR_SUCCESS) {
            // emplace leaves an existing entry alone, which is what makes the first node in walk
            // order win.
            keys.emplace(UpperText(lookup), node);
        }
        DEVINST next = 0;
        if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        // With no child left, climb until some ancestor has a sibling. Only the root has no
        // parent, so a failed CM_Get_Parent means the whole tree has been visited.
        while (CM_Get_Sibling(&next, node, 0) != CR_SUCCESS) {
            if (CM_Get_Parent(&next, node, 0) != CR_SUCCESS) {
                return keys;
            }
            node = next;
        }
        node = next;
    }
}

// The node whose driver key is `key` (without regard to case), when its
// description can be read; else 0.
DEVINST FindDevNodeHandleByDriverKey(ScanState& state, const std::string& key) {
    // The tree is walked only when a port first yields a driver key; a scan that finds none never
    // pays for it.
    if (!state.driverKeys) {
        state.driverKeys = IndexDriverKeys();
    }
    auto found = state.driverKeys->find(UpperText(key.c_str()));
    if (found == state.driverKeys->end()) {
        return 0;
    }
    // The description text itself is dropped; only whether it can be read matters.
    char lookup[kLookupLength + 1] = {};
    ULONG length = kLookupLength;
    return CM_Get_DevNode_Registry_PropertyA(found->second, CM_DRP_DEVICEDESC, nullptr, lookup,
                                             &length, 0) == CR_SUCCESS
               ? found->second
               : 0;
}

void WritePortData(DEVINST device, int counter, int port, int portCount, int speed, int address) {
    // Several records may share one parent node, so the walk goes on after a match and fills them
    // all.
    Table().ForEach([&](int, DeviceRecord& record) {
        if (record.parentDevNode == device) {
            record.usbPortIndex = counter;
            record.usbHubPort = port;
            record.usbHubPortCount = portCount;
            record.usbSpeedCode = speed;
            record.usbAddress = address;
        }
    });
}

void ScanHubPorts(ScanState& state, HANDLE hub, int portCount) {
    for (int port = 1; port <= portCount; ++port) {
        uint8_t buffer[kConnectionBuffer] = {};
        auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer);
        info->ConnectionIndex = static_cast<ULONG>(port);
        DWORD returned = 0;
        // The extended request is tried first because it reports the speed. Should it fail, the
        // older request is sent from a fresh buffer. A port that answers neither is skipped and
        // takes no number.
        if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer,
                             sizeof buffer, buffer, sizeof buffer, &returned, nullptr)) {
            uint8_t older[kConnectionBuffer] = {};
            auto* old = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(older);
            old->ConnectionIndex = static_cast<ULONG>(port);
            if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, older,
                                 sizeof older, older, sizeof older, &returned, nullptr)) {
                continue;
            }
            std::memcpy(buffer, older, sizeof buffer);
            // Both structures have the same layout, except that the older one keeps its LowSpeed
            // flag where the newer has Speed. After the copy that byte is still the flag: a
            // low-speed device's 1 would read as UsbFullSpeed, so it is translated here.
            info->Speed = old->LowSpeed ? UsbLowSpeed : UsbFullSpeed;
        }
        DEVINST device = 0;
        if (info->ConnectionStatus != NoDeviceConnected) {
            if (auto key = QueryPortDriverKey(hub, static_cast<ULONG>(port))) {
                device = FindDevNodeHandleByDriverKey(state, *key);
            }
        }
        // A port holding a hub takes no number itself; the ports below are numbered in its place.
        // With a 4-port hub on port 2 of another 4-port hub, port 1 gets 1, the lower ports 2 to
        // 5, and ports 3 and 4 get 6 and 7.
        if (info->DeviceIsHub) {
            if (auto name = QueryDownstreamHubName(hub, static_cast<ULONG>(port))) {
                ScanHub(state, *name);
            }
            continue;
        }
        // Empty ports count too, so plugging or removing an ordinary device does not shift the
        // numbers of other ports.
        ++state.portCounter;
        if (info->ConnectionStatus == DeviceConnected && device != 0) {
            WritePortData(device, state.portCounter, port, portCount, info->Speed,
                          info->DeviceAddress);
        }
    }
}

// Recurses through ScanHubPorts, and each hub's handle stays open until everything below it is
// scanned. A hub that cannot be opened or queried adds no ports to the count.
void ScanHub(ScanState& state, const std::string& name) {
    std::string path = "\\\\.\\" + name;
    HANDLE hub = OpenForScan(path.c_str());
    if (hub == INVALID_HANDLE_VALUE) {
        return;
    }
    USB_NODE_INFORMATION node{};
    DWORD returned = 0;
    if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &node, sizeof node, &node, sizeof node,
                        &returned, nullptr)) {
        ScanHubPorts(state, hub, node.HubInformation.HubDescriptor.bNumberOfPorts);
    }
    CloseHandle(hub);
}

// One controller can be reached both by its HCD name and by its device interface. The driver key
// identifies it; without this check its ports would be counted twice and their records overwritten
// with higher numbers.
void ScanHostController(ScanState& state, HANDLE controller) {
    auto key = QueryControllerDriverKey(controller);
    if (!key) {
        return;
    }
    for (const std::string& seen : state.visited) {
        if (seen == *key) {
            return;
        }
    }
    state.visited.push_back(*key);
    if (auto root = QueryRootHubName(controller)) {
        ScanHub(state, *root);
    }
}

void ScanPath(ScanState& state, const char* path) {
    HANDLE controller = OpenForScan(path);
    if (controller != INVALID_HANDLE_VALUE) {
        ScanHostController(state, controller);
        CloseHandle(controller);
    }
}

void ScanAllHostControllers(ScanState& state) {
    // The order of discovery fixes the port numbers: controllers found as HCD0 to HCD9 come first,
    // and the interface list adds those not yet visited.
    for (int n = 0; n < 10; ++n) {
        char name[16];
        snprintf(name, sizeof name, "\\\\.\\HCD%d", n);
        ScanPath(state, name);
    }
    const GUID* cls = &GUID_DEVINTERFACE_USB_HOST_CONTROLLER;
    HDEVINFO list =
        SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD member = 0; SetupDiEnumDeviceInterfaces(list, nullptr, cls, member, &data);
             ++member) {
            DWORD required = 0;
            // This call is meant to fail: it only reports the size needed. If it reports nothing,
            // required stays 0 and the member is skipped.
            SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr);
            if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
                continue;
            }
            std::vector<uint8_t> block(required + 1, 0);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
            // cbSize must be the size of the fixed structure, not of the block with the path
            // behind it, or the call is refused.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, required, nullptr, nullptr)) {
                ScanPath(state, detail->DevicePath);
            }
        }
        SetupDiDestroyDeviceInfoList(list);
    }
    state.visited.clear();
}

}  // namespace

void ScanUsbTopology() {
    // A new state makes numbering start at 1 and has the device tree read again. Records that
    // match no port keep the values they had.
    ScanState state;
    ScanAllHostControllers(state);
}

}  // namespace zorvex
