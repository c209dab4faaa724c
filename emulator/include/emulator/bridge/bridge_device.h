// A bridge on the USB bus: a mass-storage device whose units are the
// bridge's disk (and its CD-ROM when it has one). It enumerates with the
// vendor id, product id and serial number of the image in its memory, as
// the bridge's ROM does at power-up; a bridge that vanishes takes its
// nodes off the bus; a soft reset takes them off and brings them back
// when the platform clock has passed the bridge's reset time (at the next
// look at the machine), with the identity then in its memory and last in
// arrival order. And the bench operations that concern bridges.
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
    ~BridgeDevice() override;

    USB_DEVICE_DESCRIPTOR Descriptor() const override;
    std::string Serial() const override;
    void Connected(const UsbPort& port, UsbSpeed speed) override;
    void Enumerated(DEVINST node) override;
    void Gone() override;

    Bridge& Chip() { return *bridge_; }
    std::shared_ptr<Bridge> SharedChip() { return bridge_; }

    // Where the device sits on the bus, shared with the bridge's handlers
    // and the refresh hook that brings it back after a soft reset.
    struct BusPlace;

private:
    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<BusPlace> place_;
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
