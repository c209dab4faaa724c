// The emulated host controller: its node under the machine's root, its
// names ("\\.\HCD%d" and the interface path), its driver key and its root
// hub, which it names in answer to the root-hub request.
#include <cstdio>

#include "emulator/usb.h"
#include "platform/machine.h"
#include "win32/error.h"

namespace emulator {
namespace {

namespace machine = platform::machine;

// Puts an emulated USB host controller into the machine's device tree and answers its two name
// requests. The UsbHostController constructor adds the controller's node, creates the root hub,
// gives the endpoint a weak reference to it, and adds the hub's node beneath the controller's.
// Only then is the hub told its node, which sets its name and makes nodes for its devices. Once
// the hub is destroyed, the root-hub request fails as not connected.
class ControllerEndpoint : public platform::DeviceEndpoint {
public:
    ControllerEndpoint(std::string driverKey, std::weak_ptr<UsbHub> root)
        : driverKey_(std::move(driverKey)), root_(std::move(root)) {}

    bool Control(const platform::ControlRequest& r, DWORD* returned, DWORD* error) override {
        switch (r.code) {
            case IOCTL_GET_HCD_DRIVERKEY_NAME:
                return NameReply(r, 0, driverKey_, returned, error);
            case IOCTL_USB_GET_ROOT_HUB_NAME: {
                auto root = root_.lock();
                if (!root) {
                    *error = ERROR_DEVICE_NOT_CONNECTED;
                    return false;
                }
                return NameReply(r, 0, root->Name(), returned, error);
            }
            default:
                *error = ERROR_INVALID_FUNCTION;
                return false;
        }
    }

private:
    std::string driverKey_;
    std::weak_ptr<UsbHub> root_;
};

// Controllers of one machine differ in their PCI function.
int nextFunction = 0;

}  // namespace

UsbHostController::UsbHostController(Options options) {
    // The counter wraps at eight because a PCI device has functions 0 to 7: a counter of 9 gives
    // function 1, and the id ends in A1.
    int function = nextFunction++ % 8;
    char id[96];
    std::snprintf(id, sizeof id, "PCI\\VEN_8086&DEV_%s&SUBSYS_00000000&REV_10\\3&11583659&0&%02X",
                  options.superSpeed ? "A36D" : "A35A", 0xA0 + function);
    machine::NodeSpec spec{id, {}};
    std::string driverKey = DriverKey(kUsbClass, spec.instanceId);
    spec.properties[CM_DRP_DRIVER] = driverKey;
    spec.properties[CM_DRP_DEVICEDESC] =
        options.superSpeed ? "USB eXtensible Host Controller" : "USB Enhanced Host Controller";
    node_ = machine::AddNode(machine::Root(), spec);

    UsbHub::Options hub;
    hub.ports = options.rootPorts;
    hub.superSpeed = options.superSpeed;
    hub.description = options.superSpeed ? "USB Root Hub (USB 3.0)" : "USB Root Hub";
    // Shared ownership is required here, since the hub takes a weak reference to itself when it is
    // enumerated.
    root_ = std::make_shared<UsbHub>(hub);
    auto endpoint = std::make_shared<ControllerEndpoint>(driverKey, root_);
    if (options.hcdNumber >= 0) {
        machine::AddDeviceName(node_, "HCD" + std::to_string(options.hcdNumber), endpoint);
    }
    if (options.hasInterface) {
        machine::AddInterface(node_, GUID_DEVINTERFACE_USB_HOST_CONTROLLER,
                              InterfacePath(spec.instanceId, GUID_DEVINTERFACE_USB_HOST_CONTROLLER),
                              endpoint);
    }

    // The instance part is the controller's prefix with its first two characters replaced by "4&":
    // "3&12ab" becomes "4&12ab". A prefix shorter than two characters would make substr throw.
    machine::NodeSpec rootSpec{
        std::string(options.superSpeed ? "USB\\ROOT_HUB30\\" : "USB\\ROOT_HUB20\\") + "4&" +
            machine::ParentIdPrefix(node_).substr(2),
        {}};
    rootSpec.properties[CM_DRP_DRIVER] = DriverKey(kUsbClass, rootSpec.instanceId);
    rootSpec.properties[CM_DRP_DEVICEDESC] = hub.description;
    DEVINST rootNode = machine::AddNode(node_, rootSpec);
    if (rootNode != 0) {
        root_->Enumerated(rootNode);
    }
}

UsbHostController::~UsbHostController() {
    // The hub goes first, so it has given up its node and name and told its devices before the
    // controller's node is deleted.
    root_->Gone();
    machine::DeleteNode(node_);
}

}  // namespace emulator
