// The bench as data: which controllers, hubs and devices a station has and
// where each sits, built into the machine model in one go; and what a
// person does at the bench: plug, unplug, power-cycle, replug at another
// speed. Devices keep their state (disk content) across these operations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/aspi_layer.h"
#include "emulator/bridge/latency.h"
#include "emulator/simple_disk.h"
#include "emulator/usb.h"
#include "win32/types.h"

namespace emulator {

class UsbMassStorage;

struct ControllerSpec {
    std::string rootHub = "root";  // the name devices and hubs address its root hub by
    UsbHostController::Options options;
};

struct HubSpec {
    std::string name;
    std::string upstream;  // the hub whose port it plugs into
    int port = 1;
    UsbHub::Options options;
};

struct DeviceSpec {
    std::string name;  // how bench operations address it
    std::string hub;
    int port = 1;
    UsbSpeed speed = UsbSpeed::Super;
    bool plugged = true;
    std::function<std::shared_ptr<UsbDevice>()> make;
    std::string driveLetters;  // the letters its volumes are mounted at
    uint8_t int13Unit = 0xFF;  // Windows 9x: the BIOS unit of its first disk (the next
                               // units follow it); 0xFF: none
};

struct BenchSpec {
    std::vector<ControllerSpec> controllers;
    std::vector<HubSpec> hubs;  // each after the hub it plugs into
    std::vector<DeviceSpec> devices;
    // A Windows 9x machine: its ASPI layer has one port-driver adapter per
    // plugged USB storage device (target 0, a unit per logical unit) and
    // one adapter whose disk is no bridge.
    bool windows9x = false;
};

struct UsbDiskSpec {
    uint16_t vendorId = 0x3E15;
    uint16_t productId = 0x0001;
    std::string serial;  // USB serial number; empty: none
    DiskIdentity identity;
    uint64_t sectors = uint64_t{1} << 21;  // 1 GiB
};
// A USB mass-storage device with one SimpleDisk unit.
std::shared_ptr<UsbDevice> MakeUsbDisk(const UsbDiskSpec& spec);

// A station: one USB 3.0 controller ("\\.\HCD0"), an 8-port USB 3.0 hub
// named "hub" on root port 1, and one device per given maker on hub ports
// 1, 2, ..., named "port1", "port2", ...
BenchSpec StationBench(std::vector<std::function<std::shared_ptr<UsbDevice>()>> devices);

// The default bench: the station with eight flash-fitted bridges of the
// default model, each with its serial number in memory and a drive letter
// (E: to L:), timed by the given latency profile: by default data take
// the time their link allows and nothing else costs time. Built by the bridge
// emulation (bridge/bridge_device.h).
BenchSpec DefaultBench(LatencyProfile latency = LatencyProfile::Transfers());

class Bench {
public:
    // Builds the description into the machine. A description that does
    // not hold together (unknown hub, port out of range or taken, a name
    // used twice, no maker) throws std::invalid_argument naming the fault.
    explicit Bench(const BenchSpec& spec);
    ~Bench();  // takes everything it built out of the machine
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Each returns false for an unknown device or one already in that state.
    // During a power cycle's off time Plug, Unplug and Replug take the
    // place of the device's own return: it does not come back by itself.
    bool Plug(const std::string& device);
    bool Unplug(const std::string& device);
    // Off at once; on again on the same port when the platform clock has
    // moved offMicros on (0: at once), as a device comes back by itself:
    // the bench's timer plugs it, with the usual device-change events,
    // whether or not anybody looks at the machine.
    bool PowerCycle(const std::string& device, int64_t offMicros = 0);
    // Out, and in again on the same port at another speed; a device in its
    // off time goes in at once.
    bool Replug(const std::string& device, UsbSpeed speed);
    // Out, and in again on another hub's or the same hub's port at a speed,
    // where later operations find it; false for an unknown hub, a port it
    // has not or one another device holds.
    bool Move(const std::string& device, const std::string& hub, int port, UsbSpeed speed);
    bool IsPlugged(const std::string& device) const;

    std::shared_ptr<UsbDevice> Device(const std::string& name) const;
    UsbHub* Hub(const std::string& name) const;

private:
    struct Placed {
        DeviceSpec spec;
        std::shared_ptr<UsbDevice> device;
        UsbHub* hub;
        int64_t dueMicros = -1;  // a power-cycled device waiting to come back (monotonic)
    };
    Placed* Find(const std::string& name);
    // With lock_ held: false when the device was not waiting to come back.
    static bool CancelReturn(Placed& p);
    // The Windows 9x machine's view: the plugged storage devices, their
    // ASPI adapters, registry tables and BIOS units.
    struct PluggedStorage {
        DeviceSpec spec;
        std::shared_ptr<UsbMassStorage> storage;
    };
    std::vector<PluggedStorage> Storage();
    std::vector<AspiAdapter> AspiAdapters();
    void Publish9xTables();
    bool Int13Unit(char letter, uint8_t* unit);
    const Placed* Find(const std::string& name) const;
    // Plugs the devices whose off time has passed; the earliest return
    // still to come (INT64_MAX: none).
    int64_t CatchUp();
    void StartTimer();
    static DWORD TimerThread(LPVOID self);

    std::vector<std::unique_ptr<UsbHostController>> controllers_;
    std::map<std::string, UsbHub*> hubs_;
    std::vector<std::shared_ptr<UsbHub>> externalHubs_;
    std::vector<Placed> devices_;
    mutable std::mutex lock_;
    // Held by every bench operation and by a return, so a return the timer
    // has claimed is never undone by an unplug made as it plugs.
    std::recursive_mutex operations_;
    // The timer that brings power-cycled devices back: a platform thread,
    // running while a return is to come (timerRunning_, under lock_).
    HANDLE timer_ = nullptr;
    HANDLE timerWake_ = nullptr;
    bool timerRunning_ = false;
    bool stopping_ = false;
    int refreshHook_ = 0;
    bool windows9x_ = false;
    int changes_ = 0;
    std::shared_ptr<SimpleDisk> plainDisk_;  // the 9x machine's disk that is no bridge
};

}  // namespace emulator
