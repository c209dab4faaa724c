// A bridge on the USB bus: a mass-storage device whose units are the
// bridge's disk (and its CD-ROM when it has one). It enumerates with the
// vendor id, product id and serial number of the image in its memory, as
// the bridge's ROM does at power-up; a bridge that vanishes takes its
// nodes off the bus. And the bench operations that concern bridges.
#pragma once

#include <memory>
#include <string>

#include "emulator/bench.h"
#include "emulator/bridge/bridge.h"
#include "emulator/usb_storage.h"

namespace emulator {

class BridgeDevice : public UsbMassStorage {
public:
    explicit BridgeDevice(std::shared_ptr<Bridge> bridge);

    USB_DEVICE_DESCRIPTOR Descriptor() const override;
    std::string Serial() const override;
    void Connected(UsbSpeed speed) override;
    void Enumerated(DEVINST node) override;
    void Gone() override;

    Bridge& Chip() { return *bridge_; }
    std::shared_ptr<Bridge> SharedChip() { return bridge_; }

private:
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<DEVINST> node_;  // shared with the vanish handler
};

std::shared_ptr<BridgeDevice> MakeBridge(BridgeOptions options);

// The bridge of a bench device, or null when it is not a bridge.
Bridge* BridgeOn(const Bench& bench, const std::string& device);
// Puts a fresh device of the same build in the device's place: memory and
// disk as they left the factory, then a power cycle. False for a device
// that is not a bridge.
bool FreshDevice(Bench& bench, const std::string& device);

// The serial number the default bench's bridge on hub port `port` carries.
std::string DefaultBenchSerial(int port);

}  // namespace emulator
