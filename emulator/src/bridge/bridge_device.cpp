// The bridge's USB face and the default bench.
#include "emulator/bridge/bridge_device.h"

#include <cstdio>

#include "platform/machine.h"

namespace emulator {

namespace wire = zorvex::wire;

namespace {

UsbMassStorage::Options StorageOptions(const std::shared_ptr<Bridge>& bridge) {
    UsbMassStorage::Options options;
    options.bcdUsb = 0x0300;
    options.description = "USB Mass Storage Device";
    options.units.push_back({bridge, UnitKind::Disk});
    options.units.back().fixed = bridge->Options().fixedMedia;
    if (bridge->Options().cdromUnit) {
        options.units.push_back({bridge, UnitKind::CdRom});
    }
    return options;
}

}  // namespace

BridgeDevice::BridgeDevice(std::shared_ptr<Bridge> bridge)
    : UsbMassStorage(StorageOptions(bridge)),
      bridge_(std::move(bridge)),
      node_(std::make_shared<DEVINST>(0)) {
    // A vanished bridge leaves the bus: its nodes go, as when the cable is
    // pulled, while the port still holds it until the bench unplugs it.
    std::weak_ptr<DEVINST> node = node_;
    bridge_->SetVanishHandler([node] {
        if (auto n = node.lock(); n && *n != 0) {
            platform::machine::DeleteNode(*n);
        }
    });
}

USB_DEVICE_DESCRIPTOR BridgeDevice::Descriptor() const {
    USB_DEVICE_DESCRIPTOR d = UsbMassStorage::Descriptor();
    BridgeUsbIdentity id = bridge_->UsbIdentity();
    d.idVendor = id.vendorId;
    d.idProduct = id.productId;
    d.iSerialNumber = id.serial.empty() ? 0 : 3;
    return d;
}

std::string BridgeDevice::Serial() const {
    return bridge_->UsbIdentity().serial;
}

void BridgeDevice::Connected(UsbSpeed speed) {
    bridge_->SetSpeed(speed);
}

void BridgeDevice::Enumerated(DEVINST node) {
    *node_ = node;
    UsbMassStorage::Enumerated(node);
}

void BridgeDevice::Gone() {
    *node_ = 0;
    UsbMassStorage::Gone();
    bridge_->PowerCycle();  // off the port is off the power
}

std::shared_ptr<BridgeDevice> MakeBridge(BridgeOptions options) {
    return std::make_shared<BridgeDevice>(std::make_shared<Bridge>(std::move(options)));
}

Bridge* BridgeOn(const Bench& bench, const std::string& device) {
    auto bridge = std::dynamic_pointer_cast<BridgeDevice>(bench.Device(device));
    return bridge ? &bridge->Chip() : nullptr;
}

bool FreshDevice(Bench& bench, const std::string& device) {
    Bridge* bridge = BridgeOn(bench, device);
    if (bridge == nullptr) {
        return false;
    }
    bool plugged = bench.IsPlugged(device);
    if (plugged) {
        bench.Unplug(device);
    }
    bridge->MakeFresh();
    if (plugged) {
        bench.Plug(device);
    }
    return true;
}

std::string DefaultBenchSerial(int port) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "QUANTRELMP%09X", port);
    return serial;
}

BenchSpec DefaultBench(LatencyProfile latency) {
    std::vector<std::function<std::shared_ptr<UsbDevice>()>> makers;
    for (int port = 1; port <= 8; ++port) {
        makers.push_back([port, latency] {
            BridgeOptions options;
            options.serial = DefaultBenchSerial(port);
            options.latency = latency;
            return MakeBridge(options);
        });
    }
    BenchSpec spec = StationBench(makers);
    for (size_t i = 0; i < spec.devices.size(); ++i) {
        spec.devices[i].driveLetters = std::string(1, static_cast<char>('E' + i));
    }
    return spec;
}

}  // namespace emulator
