// Emulated USB: host controllers, hubs (root and external, any depth),
// their ports, and the devices that sit on them. A controller answers the
// host-controller requests ("\\.\HCD%d" and its interface path); a hub the
// hub requests, with the two-step name protocol. Plugging a device makes
// its node (and its function nodes) in the machine's tree; unplugging
// deletes them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "win32/cfgmgr.h"
#include "win32/guid.h"
#include "win32/usbioctl.h"

namespace emulator {

enum class UsbSpeed : uint8_t {
    Low = UsbLowSpeed,
    Full = UsbFullSpeed,
    High = UsbHighSpeed,
    Super = UsbSuperSpeed
};

class UsbHub;

// Where a device sits: its hub and the hub's 1-based port.
struct UsbPort {
    std::weak_ptr<UsbHub> hub;
    int number = 0;
};

// Something that sits on a hub port.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual USB_DEVICE_DESCRIPTOR Descriptor() const = 0;
    // The iSerialNumber text; empty when the device has none, and Windows
    // then makes the instance part from the port.
    virtual std::string Serial() const { return {}; }
    // CM_DRP_DEVICEDESC of the device's node; empty leaves it absent.
    virtual std::string Description() const = 0;
    // The endpoints of the open pipes, as the connection query lists them.
    virtual std::vector<USB_ENDPOINT_DESCRIPTOR> Pipes() const { return {}; }
    virtual UsbHub* AsHub() { return nullptr; }
    // The device's node was made: add what hangs below it (function nodes,
    // a hub's own name and ports).
    virtual void Enumerated(DEVINST /*node*/) {}
    // The device left the bus (its nodes are being deleted).
    virtual void Gone() {}
    // The device was plugged into this port and runs at this speed.
    virtual void Connected(const UsbPort& /*port*/, UsbSpeed /*speed*/) {}
    // The drive letters the bench gives the device's volumes ("EF").
    virtual void AssignDriveLetters(const std::string& /*letters*/) {}
};

// Faults a port can be told to show.
struct PortFaults {
    std::optional<DWORD> status;  // a ConnectionStatus other than the true one
    bool noDriverKey = false;     // the driver-key name request fails
};

// A hub: the root hub of a controller or a device on another hub's port.
class UsbHub : public UsbDevice, public std::enable_shared_from_this<UsbHub> {
public:
    struct Options {
        int ports = 4;
        bool superSpeed = true;
        uint16_t vendorId = 0x2109;
        uint16_t productId = 0x0817;
        std::string description;    // of the hub's node
        bool exQueryFails = false;  // an old hub driver without the _EX request
    };
    explicit UsbHub(Options options);

    USB_DEVICE_DESCRIPTOR Descriptor() const override;
    std::string Description() const override { return options_.description; }
    UsbHub* AsHub() override { return this; }
    void Enumerated(DEVINST node) override;
    void Gone() override;

    int PortCount() const { return options_.ports; }
    // The name the hub is opened by ("\\.\" + name), empty until enumerated.
    std::string Name() const;

    // Plugs a device into a 1-based port at a speed (capped by the hub's).
    // False when the port does not exist or is taken.
    bool Plug(int port, std::shared_ptr<UsbDevice> device, UsbSpeed speed);
    // Empties a port; its device's nodes go. False when it was empty.
    bool Unplug(int port);
    // The device on a port drops off the bus by itself, as after its own
    // reset, and comes back on Rejoin: its nodes go now and are made anew
    // then, last in arrival order, from what its descriptor says by then.
    // It keeps its power (it is not told Gone), and meanwhile the port keeps
    // it and reports no connection. Each is false when the port holds no
    // device in the state it needs.
    bool Drop(int port);
    bool Rejoin(int port);
    std::shared_ptr<UsbDevice> DeviceOn(int port) const;
    void SetFaults(int port, PortFaults faults);

    // The hub requests, for the hub's endpoint.
    bool Control(const platform::ControlRequest& request, DWORD* returned, DWORD* error);

private:
    struct Port {
        std::shared_ptr<UsbDevice> device;
        UsbSpeed speed = UsbSpeed::Full;
        USHORT address = 0;
        DEVINST node = 0;
        std::string driverKey;
        PortFaults faults;
        bool dropped = false;  // off the bus until it rejoins
    };
    void EnumeratePort(int port);
    bool ConnectionInformation(const platform::ControlRequest& r, bool extended, DWORD* returned,
                               DWORD* error);

    Options options_;
    mutable std::mutex lock_;
    std::vector<Port> ports_;
    DEVINST node_ = 0;
    std::string name_;
    USHORT nextAddress_ = 1;
};

// A host controller with its root hub.
class UsbHostController {
public:
    struct Options {
        int hcdNumber = 0;         // "\\.\HCD%d"; -1 for none
        bool hasInterface = true;  // reachable by its interface path too
        int rootPorts = 4;
        bool superSpeed = true;
    };
    // Adds the controller's node under the machine's root, and its root hub.
    explicit UsbHostController(Options options);
    ~UsbHostController();  // deletes its nodes

    UsbHub& RootHub() { return *root_; }
    DEVINST Node() const { return node_; }

private:
    DEVINST node_ = 0;
    std::shared_ptr<UsbHub> root_;
};

// The driver key Windows gives a node of a setup class: the class GUID and
// a number, the same again for the same instance id.
std::string DriverKey(const std::string& classGuid, const std::string& instanceId);
constexpr const char* kUsbClass = "{36FC9E60-C465-11CF-8056-444553540000}";
constexpr const char* kDiskClass = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kCdromClass = "{4D36E965-E325-11CE-BFC1-08002BE10318}";

// Answers a name request: lengthOffset is where ActualLength sits, the
// name follows it. A buffer too small for the name gets ActualLength alone.
bool NameReply(const platform::ControlRequest& request, size_t lengthOffset,
               const std::string& name, DWORD* returned, DWORD* error);

// "\\?\" + the instance id with "#" for "\" + "#" + the class GUID text.
std::string InterfacePath(const std::string& instanceId, const GUID& interfaceClass);

}  // namespace emulator
