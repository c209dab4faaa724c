// The bridge's USB face and the default bench.
#include "emulator/bridge/bridge_device.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/clock.h"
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

struct BridgeDevice::BusPlace {
    std::mutex lock;
    DEVINST node = 0;
    UsbPort port;
    int64_t dueMicros = -1;  // back on the bus then, after a soft reset
    int hook = 0;            // the refresh hook waiting for that moment

    // Forgets a pending return; the hook to remove, or 0.
    int CancelLocked() {
        dueMicros = -1;
        return std::exchange(hook, 0);
    }
};

namespace {

using BusPlace = BridgeDevice::BusPlace;

// Called with place->lock released: removing waits for the hook's running
// calls, which take that lock.
void RemoveHook(int hook) {
    if (hook != 0) {
        platform::machine::RemoveRefreshHook(hook);
    }
}

// The port rejoins once the platform clock has reached the due time.
void RejoinWhenDue(const std::shared_ptr<BusPlace>& place) {
    std::shared_ptr<UsbHub> hub;
    int port = 0;
    int hook = 0;
    {
        std::lock_guard guard(place->lock);
        if (place->dueMicros < 0 || platform::UnixMicros() < place->dueMicros) {
            return;
        }
        hook = place->CancelLocked();
        hub = place->port.hub.lock();
        port = place->port.number;
    }
    RemoveHook(hook);
    if (hub) {
        hub->Rejoin(port);
    }
}

// A soft reset: off the bus now, back after offMicros.
void Restart(const std::shared_ptr<BusPlace>& place, int64_t offMicros) {
    std::shared_ptr<UsbHub> hub;
    int port = 0;
    int hook = 0;
    {
        std::lock_guard guard(place->lock);
        hook = place->CancelLocked();
        place->node = 0;
        hub = place->port.hub.lock();
        port = place->port.number;
    }
    RemoveHook(hook);
    if (!hub || !hub->Drop(port)) {
        return;
    }
    if (offMicros <= 0) {
        hub->Rejoin(port);
        return;
    }
    std::lock_guard guard(place->lock);
    place->dueMicros = platform::UnixMicros() + offMicros;
    std::weak_ptr<BusPlace> weak = place;
    place->hook = platform::machine::AddRefreshHook([weak] {
        if (auto p = weak.lock()) {
            RejoinWhenDue(p);
        }
    });
}

}  // namespace

BridgeDevice::BridgeDevice(std::shared_ptr<Bridge> bridge)
    : UsbMassStorage(StorageOptions(bridge)),
      bridge_(std::move(bridge)),
      place_(std::make_shared<BusPlace>()) {
    // A vanished bridge leaves the bus: its nodes go, as when the cable is
    // pulled, while the port still holds it until the bench unplugs it.
    std::weak_ptr<BusPlace> place = place_;
    bridge_->SetVanishHandler([place] {
        DEVINST node = 0;
        if (auto p = place.lock()) {
            std::lock_guard guard(p->lock);
            node = std::exchange(p->node, 0);
        }
        if (node != 0) {
            platform::machine::DeleteNode(node);
        }
    });
    bridge_->SetResetHandler([place](int64_t offMicros) {
        if (auto p = place.lock()) {
            Restart(p, offMicros);
        }
    });
}

BridgeDevice::~BridgeDevice() {
    int hook = 0;
    {
        std::lock_guard guard(place_->lock);
        hook = place_->CancelLocked();
    }
    RemoveHook(hook);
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

void BridgeDevice::Connected(const UsbPort& port, UsbSpeed speed) {
    {
        std::lock_guard guard(place_->lock);
        place_->port = port;
    }
    bridge_->SetSpeed(speed);
}

void BridgeDevice::Enumerated(DEVINST node) {
    {
        std::lock_guard guard(place_->lock);
        place_->node = node;
    }
    UsbMassStorage::Enumerated(node);
}

void BridgeDevice::Gone() {
    int hook = 0;
    {
        std::lock_guard guard(place_->lock);
        place_->node = 0;
        hook = place_->CancelLocked();  // off the port: no return of its own
    }
    RemoveHook(hook);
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
