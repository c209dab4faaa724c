// The emulated hub: ports, plugging and unplugging, and the hub requests
// (node information, connection information in both forms, the driver key
// and the name of what sits on a port).
#include <algorithm>
#include <cstring>
#include <utility>

#include "emulator/usb.h"
#include "platform/machine.h"
#include "win32/error.h"

namespace emulator {
namespace {

namespace machine = platform::machine;

// Models a hub whose ports hold devices with or without nodes in the device tree. A device gets
// its node from EnumeratePort, which needs it plugged, not dropped, and the hub itself in the
// tree; Plug, Rejoin and the hub's own Enumerated all lead there. Requests come through an
// endpoint that holds the hub weakly, and Control answers them from the port table. lock_ guards
// that table, node_ and name_, and is released before a device's Connected, Enumerated or Gone is
// called and before nodes are added or deleted.
class HubEndpoint : public platform::DeviceEndpoint {
public:
    explicit HubEndpoint(std::weak_ptr<UsbHub> hub) : hub_(std::move(hub)) {}
    bool Control(const platform::ControlRequest& r, DWORD* returned, DWORD* error) override {
        auto hub = hub_.lock();
        if (!hub) {
            *error = ERROR_DEVICE_NOT_CONNECTED;
            return false;
        }
        return hub->Control(r, returned, error);
    }

private:
    std::weak_ptr<UsbHub> hub_;
};

bool Fail(DWORD* error, DWORD code) {
    *error = code;
    return false;
}

}  // namespace

// ports_ is sized from the member options_, because the parameter has been moved from by then.
// This needs options_ to be declared before ports_ in the class.
UsbHub::UsbHub(Options options) : options_(std::move(options)), ports_(options_.ports) {}

USB_DEVICE_DESCRIPTOR UsbHub::Descriptor() const {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = 1;
    d.bcdUSB = options_.superSpeed ? 0x0300 : 0x0200;
    d.bDeviceClass = 9;  // hub
    d.bDeviceProtocol = options_.superSpeed ? 3 : 1;
    d.bMaxPacketSize0 = options_.superSpeed ? 9 : 64;
    d.idVendor = options_.vendorId;
    d.idProduct = options_.productId;
    d.bcdDevice = 0x0100;
    d.bNumConfigurations = 1;
    return d;
}

std::string UsbHub::Name() const {
    std::lock_guard guard(lock_);
    return name_;
}

// The hub must be owned by a shared_ptr, or the endpoint would get an empty reference. node_ is
// set before the loop because EnumeratePort does nothing while it is 0; devices plugged earlier
// get their nodes here.
void UsbHub::Enumerated(DEVINST node) {
    std::string path = InterfacePath(machine::InstanceId(node), GUID_DEVINTERFACE_USB_HUB);
    {
        std::lock_guard guard(lock_);
        node_ = node;
        name_ = path.substr(4);
    }
    auto endpoint = std::make_shared<HubEndpoint>(weak_from_this());
    machine::AddDeviceName(node, path.substr(4), endpoint);
    machine::AddInterface(node, GUID_DEVINTERFACE_USB_HUB, path, endpoint);
    for (int port = 1; port <= options_.ports; ++port) {
        EnumeratePort(port);
    }
}

// Takes the hub out of the tree but leaves its devices plugged: they are copied, not moved, out of
// the ports, so a later Enumerated makes their nodes again. Their Gone runs outside the lock,
// where a call back into this hub would not block.
void UsbHub::Gone() {
    std::vector<std::shared_ptr<UsbDevice>> devices;
    {
        std::lock_guard guard(lock_);
        node_ = 0;
        name_.clear();
        for (Port& p : ports_) {
            p.node = 0;
            p.dropped = false;  // the hub's own power goes, and the device's with it
            if (p.device) {
                devices.push_back(p.device);
            }
        }
    }
    for (auto& device : devices) {
        device->Gone();
    }
}

bool UsbHub::Plug(int port, std::shared_ptr<UsbDevice> device, UsbSpeed speed) {
    if (!device) {
        return false;
    }
    {
        std::lock_guard guard(lock_);
        if (port < 1 || port > options_.ports || ports_[port - 1].device) {
            return false;
        }
        Port& p = ports_[port - 1];
        p.device = device;
        UsbSpeed most = options_.superSpeed ? UsbSpeed::Super : UsbSpeed::High;
        // Super on a hub that is not superSpeed becomes High. The comparison relies on UsbSpeed
        // values rising with speed.
        p.speed = std::min(speed, most);
        p.address = nextAddress_;
        // Addresses stay within 1 to 127: 5 is followed by 6, and 127 % 127 + 1 leads back to 1.
        nextAddress_ = static_cast<USHORT>(nextAddress_ % 127 + 1);
        speed = p.speed;
    }
    device->Connected(UsbPort{weak_from_this(), port}, speed);
    EnumeratePort(port);
    return true;
}

// Makes the node of the device on a port, when the hub itself is in the
// tree. Windows names a device without a serial number after its port, and
// one whose serial number another device present already carries as if it
// had none.
void UsbHub::EnumeratePort(int port) {
    std::shared_ptr<UsbDevice> device;
    DEVINST hubNode;
    {
        std::lock_guard guard(lock_);
        device = ports_[port - 1].dropped ? nullptr : ports_[port - 1].device;
        hubNode = node_;
    }
    if (!device || hubNode == 0) {
        return;
    }
    USB_DEVICE_DESCRIPTOR d = device->Descriptor();
    char id[64];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X\\", d.idVendor, d.idProduct);
    const std::string byPort = machine::ParentIdPrefix(hubNode) + "&" + std::to_string(port);
    const std::string serial = device->Serial();
    machine::NodeSpec spec;
    std::string key;
    DEVINST node = 0;
    // The serial number is tried first, the port second. Serial SN1 on port 2 gives an id ending
    // in \SN1, then one ending in &2. Without a serial number both entries are equal, and the test
    // against byPort ends the loop after one attempt.
    for (const std::string& instance : {serial.empty() ? byPort : serial, byPort}) {
        spec = {id + instance, {}};
        key = DriverKey(kUsbClass, spec.instanceId);
        spec.properties[CM_DRP_DRIVER] = key;
        if (!device->Description().empty()) {
            spec.properties[CM_DRP_DEVICEDESC] = device->Description();
        }
        node = machine::AddNode(hubNode, spec);
        if (node != 0 || instance == byPort) {
            break;
        }
    }
    if (node == 0) {
        return;  // the same device already sits elsewhere in the tree
    }
    {
        // Stored before the device is told, so the port's driver key can already be queried while
        // the device adds nodes of its own.
        std::lock_guard guard(lock_);
        ports_[port - 1].node = node;
        ports_[port - 1].driverKey = key;
    }
    device->Enumerated(node);
}

bool UsbHub::Unplug(int port) {
    std::shared_ptr<UsbDevice> device;
    DEVINST node;
    {
        std::lock_guard guard(lock_);
        if (port < 1 || port > options_.ports || !ports_[port - 1].device) {
            return false;
        }
        Port& p = ports_[port - 1];
        device = std::move(p.device);
        node = p.node;
        // Only the faults are carried over, so what SetFaults set outlives the device. The node
        // was read beforehand because this clears it.
        p = Port{{}, UsbSpeed::Full, 0, 0, {}, p.faults};
    }
    device->Gone();
    if (node != 0) {
        machine::DeleteNode(node);
    }
    return true;
}

// Takes the device off the bus without unplugging it: the port keeps the device, its speed and its
// address but loses node and driver key, and the device's Gone is not called. Plug still finds the
// port occupied, and a second Drop returns false.
bool UsbHub::Drop(int port) {
    DEVINST node;
    {
        std::lock_guard guard(lock_);
        if (port < 1 || port > options_.ports || !ports_[port - 1].device ||
            ports_[port - 1].dropped) {
            return false;
        }
        Port& p = ports_[port - 1];
        p.dropped = true;
        node = std::exchange(p.node, 0);
        p.driverKey.clear();
    }
    if (node != 0) {
        machine::DeleteNode(node);
    }
    return true;
}

bool UsbHub::Rejoin(int port) {
    {
        std::lock_guard guard(lock_);
        if (port < 1 || port > options_.ports || !ports_[port - 1].dropped) {
            return false;
        }
        // Cleared first, because EnumeratePort treats a dropped port as empty. If the hub has no
        // node, the device waits for the hub's Enumerated.
        ports_[port - 1].dropped = false;
    }
    EnumeratePort(port);
    return true;
}

// A dropped device is returned too; null means an empty port or a number out of range.
std::shared_ptr<UsbDevice> UsbHub::DeviceOn(int port) const {
    std::lock_guard guard(lock_);
    return port < 1 || port > options_.ports ? nullptr : ports_[port - 1].device;
}

void UsbHub::SetFaults(int port, PortFaults faults) {
    std::lock_guard guard(lock_);
    if (port >= 1 && port <= options_.ports) {
        ports_[port - 1].faults = faults;
    }
}

bool UsbHub::Control(const platform::ControlRequest& r, DWORD* returned, DWORD* error) {
    switch (r.code) {
        case IOCTL_USB_GET_NODE_INFORMATION: {
            if (r.outSize < sizeof(USB_NODE_INFORMATION)) {
                return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            }
            USB_NODE_INFORMATION info{};
            // The global qualifier picks the enumerator of the Windows header; unqualified, the
            // name means this class.
            info.NodeType = ::UsbHub;
            USB_HUB_DESCRIPTOR& d = info.HubInformation.HubDescriptor;
            d.bDescriptorLength = options_.superSpeed ? 12 : 9;
            d.bDescriptorType = options_.superSpeed ? 0x2A : 0x29;
            d.bNumberOfPorts = static_cast<UCHAR>(options_.ports);
            d.wHubCharacteristics = 0x0009;  // per-port power switching and overcurrent
            d.bPowerOnToPowerGood = 50;      // 100 ms
            d.bHubControlCurrent = 0;
            std::memcpy(r.out, &info, sizeof info);
            *returned = sizeof info;
            return true;
        }
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX:
            if (options_.exQueryFails) {
                return Fail(error, ERROR_INVALID_FUNCTION);
            }
            return ConnectionInformation(r, true, returned, error);
        case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION:
            return ConnectionInformation(r, false, returned, error);
        case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME:
        case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
            ULONG index = 0;
            if (r.inSize < sizeof index) {
                return Fail(error, ERROR_INVALID_PARAMETER);
            }
            std::memcpy(&index, r.in, sizeof index);
            std::string name;
            {
                std::lock_guard guard(lock_);
                if (index < 1 || index > ports_.size()) {
                    return Fail(error, ERROR_INVALID_PARAMETER);
                }
                const Port& p = ports_[index - 1];
                // A device that has no node counts as absent here, though the connection
                // information can still report it as connected.
                if (!p.device || p.node == 0) {
                    return Fail(error, ERROR_DEVICE_NOT_CONNECTED);
                }
                if (r.code == IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME) {
                    if (p.faults.noDriverKey) {
                        return Fail(error, ERROR_INVALID_FUNCTION);
                    }
                    name = p.driverKey;
                } else if (UsbHub* hub = p.device->AsHub()) {
                    // Name takes the lock of the hub it is called on, and this hub's is already
                    // held, so it is not asked. A device that is no hub leaves the name empty,
                    // which still succeeds with 10 bytes: index, length and terminator.
                    name = hub == this ? std::string() : hub->Name();
                }
            }
            return NameReply(r, sizeof(ULONG), name, returned, error);
        }
        default:
            return Fail(error, ERROR_INVALID_FUNCTION);
    }
}

bool UsbHub::ConnectionInformation(const platform::ControlRequest& r, bool extended,
                                   DWORD* returned, DWORD* error) {
    ULONG index = 0;
    if (r.inSize < sizeof index) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    std::memcpy(&index, r.in, sizeof index);
    // Both forms of the request reply with the EX layout, so both need room for it.
    if (r.outSize < sizeof(USB_NODE_CONNECTION_INFORMATION_EX)) {
        return Fail(error, ERROR_INSUFFICIENT_BUFFER);
    }
    USB_NODE_CONNECTION_INFORMATION_EX info{};
    std::vector<USB_ENDPOINT_DESCRIPTOR> pipes;
    {
        std::lock_guard guard(lock_);
        if (index < 1 || index > ports_.size()) {
            return Fail(error, ERROR_INVALID_PARAMETER);
        }
        const Port& p = ports_[index - 1];
        info.ConnectionIndex = index;
        const bool connected = p.device && !p.dropped;
        info.ConnectionStatus = connected ? DeviceConnected : NoDeviceConnected;
        if (connected) {
            info.DeviceDescriptor = p.device->Descriptor();
            info.CurrentConfigurationValue = 1;
            // The extended form carries the speed itself, the plain form only whether it is Low: a
            // High device gives the value of High in one and 0 in the other.
            info.Speed = extended ? static_cast<UCHAR>(p.speed) : p.speed == UsbSpeed::Low;
            info.DeviceIsHub = p.device->AsHub() != nullptr;
            info.DeviceAddress = p.address;
            pipes = p.device->Pipes();
        }
        // Applied last, so the fault overrides the real status even on an empty port, while the
        // other fields keep the real state.
        if (p.faults.status) {
            info.ConnectionStatus = *p.faults.status;
        }
    }
    // Pipe entries follow the fixed part, as many as the buffer holds.
    size_t room = (r.outSize - sizeof info) / sizeof(USB_PIPE_INFO);
    size_t shown = std::min(room, pipes.size());
    // Counts all pipes even if they do not all fit: with two pipes and room for one, this says 2,
    // one entry is written, and the returned size covers that one.
    info.NumberOfOpenPipes = static_cast<ULONG>(pipes.size());
    auto* out = static_cast<uint8_t*>(r.out);
    std::memcpy(out, &info, sizeof info);
    for (size_t i = 0; i < shown; ++i) {
        USB_PIPE_INFO pipe{pipes[i], 0};
        std::memcpy(out + sizeof info + i * sizeof pipe, &pipe, sizeof pipe);
    }
    *returned = static_cast<DWORD>(sizeof info + shown * sizeof(USB_PIPE_INFO));
    return true;
}

}  // namespace emulator
