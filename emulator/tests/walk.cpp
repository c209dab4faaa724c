// The Win32-only walks of walk.h.
#include "walk.h"

#include <cstring>

namespace walk {
namespace {

// Walks the USB tree and the device tree through Win32 calls alone, and sends SCSI commands to an
// opened device. A port scan opens controllers by name and then by interface path, asks each new
// one for its root hub, and recurses through the hubs. One Scan is passed by reference through
// that recursion, so numbering and duplicate checks span all controllers. Names come from a
// two-step request, and a port's driver key is turned into an instance id by searching the device
// tree.
struct Scan {
    std::vector<std::string> visited;
    std::vector<PortRow> rows;
    // Goes up only for ports without a hub, so it runs on across hubs and controllers and the
    // first row has 1.
    int counter = 0;
};

// Searches the device tree in preorder from the root and returns the instance id of the first node
// whose driver property equals the key, ignoring case. The result is empty when nothing matches,
// and also when the matching node has no readable description.
std::string DevNodeOfDriverKey(const std::string& key) {
    DEVINST node = 0;
    if (CM_Locate_DevNodeA(&node, nullptr, 0) != CR_SUCCESS) {
        return {};
    }
    char buffer[200];
    for (;;) {
        // The call overwrites length with the size it used, so it is set back to the full buffer
        // before each query.
        ULONG length = sizeof buffer;
        if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, buffer, &length, 0) ==
                CR_SUCCESS &&
            strcasecmp(buffer, key.c_str()) == 0) {
            length = sizeof buffer;
            if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DEVICEDESC, nullptr, buffer, &length,
                                                  0) != CR_SUCCESS) {
                return {};
            }
            char id[260];
            return CM_Get_Device_IDA(node, id, sizeof id, 0) == CR_SUCCESS ? id : "";
        }
        DEVINST next = 0;
        if (CM_Get_Child(&next, node, 0) == CR_SUCCESS ||
            CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        // At a leaf without a sibling, climb until some ancestor has one. Ancestors were compared
        // on the way down, so the walk goes straight to the sibling. Failing to find a parent
        // means the root is reached and the search is over.
        for (;;) {
            if (CM_Get_Parent(&next, node, 0) != CR_SUCCESS) {
                return {};
            }
            node = next;
            if (CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
                node = next;
                break;
            }
        }
    }
}

void ScanHub(Scan& scan, const std::string& name) {
    HANDLE hub = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (hub == INVALID_HANDLE_VALUE) {
        return;
    }
    USB_NODE_INFORMATION info{};
    DWORD got = 0;
    if (DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info,
                        &got, nullptr)) {
        int ports = info.HubInformation.HubDescriptor.bNumberOfPorts;
        for (int port = 1; port <= ports; ++port) {
            // Room for the 35-byte packed header and 30 pipe entries of 11 bytes: 35 + 330 = 365.
            uint8_t buffer[365] = {};
            auto* c = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION_EX*>(buffer);
            c->ConnectionIndex = port;
            if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, buffer,
                                 sizeof buffer, buffer, sizeof buffer, &got, nullptr)) {
                // The failed request may have left bytes behind, so the older request starts from
                // a cleared buffer with the port set again.
                std::memset(buffer, 0, sizeof buffer);
                c->ConnectionIndex = port;
                if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer,
                                     sizeof buffer, buffer, sizeof buffer, &got, nullptr)) {
                    continue;
                }
                // The older structure has the same layout but holds a low-speed flag at byte 23 (4
                // index + 18 descriptor + 1 configuration), where the newer one has Speed. The
                // flag is rewritten in place so the code below can read either answer.
                c->Speed = buffer[23] ? UsbLowSpeed : UsbFullSpeed;
            }
            std::string device;
            if (c->ConnectionStatus != NoDeviceConnected) {
                if (auto key =
                        QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port, 10)) {
                    device = DevNodeOfDriverKey(*key);
                }
            }
            if (c->DeviceIsHub) {
                // The hub below is scanned before the next port here, which gives its ports the
                // lower numbers. This hub's handle stays open meanwhile.
                if (auto below = QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port, 10)) {
                    ScanHub(scan, *below);
                }
                continue;
            }
            ++scan.counter;
            // A port that reports a device in some failed state still gets a row, but with no
            // instance id.
            if (c->ConnectionStatus != DeviceConnected) {
                device.clear();
            }
            scan.rows.push_back({scan.counter, port, ports, c->Speed, c->DeviceAddress, device});
        }
    }
    CloseHandle(hub);
}

// Uses the driver key as the controller's identity, because the same controller can be reached by
// its HCD name and by its interface path. The key is recorded before the root hub is asked for, so
// a controller without a root hub name is not tried again. The caller keeps ownership of the
// handle.
void ScanController(Scan& scan, HANDLE controller) {
    auto key = QueryName(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, std::nullopt, 6);
    if (!key) {
        return;
    }
    for (const std::string& seen : scan.visited) {
        if (seen == *key) {
            return;
        }
    }
    scan.visited.push_back(*key);
    if (auto root = QueryName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt, 0)) {
        ScanHub(scan, *root);
    }
}

HANDLE OpenForScan(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

std::optional<std::string> QueryName(HANDLE h, DWORD code, std::optional<ULONG> port, DWORD limit) {
    // With a port, the structure begins with a 4-byte connection index, which moves ActualLength
    // to offset 4 and the name to offset 8. Without one they sit at 0 and 4.
    size_t lengthAt = port ? 4 : 0;
    std::vector<uint8_t> first(lengthAt + 6, 0);
    if (port) {
        std::memcpy(first.data(), &*port, 4);
    }
    DWORD got = 0;
    // The root hub request takes no input, while the others are given the buffer as input too.
    bool asInput = code != IOCTL_USB_GET_ROOT_HUB_NAME;
    if (!DeviceIoControl(h, code, asInput ? first.data() : nullptr,
                         asInput ? static_cast<DWORD>(first.size()) : 0, first.data(),
                         static_cast<DWORD>(first.size()), &got, nullptr)) {
        return std::nullopt;
    }
    ULONG actual = 0;
    std::memcpy(&actual, first.data() + lengthAt, 4);
    if (actual <= limit) {
        return std::nullopt;
    }
    // The second request uses exactly the size the first reported, and needs the port written
    // again because this is a new buffer.
    std::vector<uint8_t> full(actual, 0);
    if (port) {
        std::memcpy(full.data(), &*port, 4);
    }
    if (!DeviceIoControl(h, code, asInput ? full.data() : nullptr, asInput ? actual : 0,
                         full.data(), actual, &got, nullptr)) {
        return std::nullopt;
    }
    std::string name;
    // Keeps the low byte of each UTF-16 unit, so only Latin-1 characters survive. Stops at the
    // terminator or the buffer's end; the i + 1 test also covers an odd length.
    for (size_t i = lengthAt + 4; i + 1 < full.size(); i += 2) {
        if (full[i] == 0 && full[i + 1] == 0) {
            break;
        }
        name.push_back(static_cast<char>(full[i]));
    }
    return name;
}

std::vector<PortRow> ScanUsb() {
    Scan scan;
    for (int n = 0; n < 10; ++n) {
        HANDLE h = OpenForScan("\\\\.\\HCD" + std::to_string(n));
        if (h == INVALID_HANDLE_VALUE) {
            continue;
        }
        ScanController(scan, h);
        CloseHandle(h);
    }
    // Controllers already scanned by HCD name are dropped in ScanController, so this pass adds
    // only those the names missed.
    for (const std::string& path : InterfacePaths(GUID_DEVINTERFACE_USB_HOST_CONTROLLER)) {
        HANDLE h = OpenForScan(path);
        if (h == INVALID_HANDLE_VALUE) {
            continue;
        }
        ScanController(scan, h);
        CloseHandle(h);
    }
    return scan.rows;
}

std::vector<std::string> InterfacePaths(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    HDEVINFO list = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
        return paths;
    }
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &interfaceClass, i, &data)) {
            break;
        }
        DWORD size = 0;
        // Called without a buffer only to learn the required size, so its result is ignored.
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
        std::vector<char> block(size, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // The size of the fixed part, a 4-byte cbSize and one path character, not of the whole
        // block.
        detail->cbSize = 5;
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr)) {
            paths.push_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(list);
    return paths;
}

std::string InstanceIdOfPath(const std::string& path) {
    std::string id = path.substr(4);
    id = id.substr(0, id.rfind('#'));
    for (char& c : id) {
        if (c == '#') {
            c = '\\';
        }
    }
    DEVINST node = 0;
    char buffer[260];
    if (CM_Locate_DevNodeA(&node, id.c_str(), 0) != CR_SUCCESS ||
        CM_Get_Device_IDA(node, buffer, sizeof buffer, 0) != CR_SUCCESS) {
        return {};
    }
    return buffer;
}

std::string ParentId(const std::string& instanceId) {
    DEVINST node = 0, parent = 0;
    char buffer[260];
    if (CM_Locate_DevNodeA(&node, instanceId.c_str(), 0) != CR_SUCCESS ||
        CM_Get_Parent(&parent, node, 0) != CR_SUCCESS ||
        CM_Get_Device_IDA(parent, buffer, sizeof buffer, 0) != CR_SUCCESS) {
        return {};
    }
    return buffer;
}

std::optional<std::vector<uint8_t>> Command(HANDLE device, std::vector<uint8_t> cdb, bool dataIn,
                                            std::vector<uint8_t> data, DWORD dataLength) {
    // The sense data takes bytes 48 to 79 and the data starts at 80, so 592 leaves room for one
    // 512-byte sector. A 4096-byte transfer gets 4176.
    std::vector<uint8_t> block(std::max<size_t>(592, 80 + dataLength), 0);
    SCSI_PASS_THROUGH h{};
    h.Length = sizeof h;
    h.TargetId = 1;
    h.CdbLength = static_cast<UCHAR>(cdb.size());
    h.SenseInfoLength = 32;
    h.DataIn = dataIn ? 1 : 0;
    h.DataTransferLength = dataLength;
    h.TimeOutValue = 30;
    h.DataBufferOffset = 80;
    h.SenseInfoOffset = 48;
    // The command must fit the 16-byte Cdb array.
    std::memcpy(h.Cdb, cdb.data(), cdb.size());
    std::memcpy(block.data(), &h, sizeof h);
    if (!data.empty()) {
        std::memcpy(block.data() + 80, data.data(), data.size());
    }
    DWORD got = 0;
    if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, block.data(),
                         static_cast<DWORD>(block.size()), block.data(),
                         static_cast<DWORD>(block.size()), &got, nullptr)) {
        return std::nullopt;
    }
    // Success means only that the request was carried out; the SCSI status and sense bytes in the
    // block tell how the command itself ended.
    return block;
}

// Pass-through requests need both read and write access. The caller checks for
// INVALID_HANDLE_VALUE and closes the handle.
HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace walk
