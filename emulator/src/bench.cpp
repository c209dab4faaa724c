// Building a bench description into the machine, and the bench operations.
#include "emulator/bench.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "emulator/format_library.h"
#include "emulator/usb_storage.h"
#include "emulator/windows9x.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace emulator {

namespace machine = platform::machine;

// Turns a bench description into controllers, hubs and devices in the emulated machine, then
// plugs, moves and power cycles the devices. Operations hold operations_ throughout and lock_ only
// for short steps; they call Plug while holding operations_, so that lock must be recursive. A
// power cycle stores a due time, and CatchUp, run by the timer thread and by looks at the machine,
// plugs the device back. On a Windows 9x bench, Storage() feeds the ASPI adapters, the registry
// tables and the drive map from the devices plugged in at that moment.
std::shared_ptr<UsbDevice> MakeUsbDisk(const UsbDiskSpec& spec) {
    UsbMassStorage::Options options;
    options.vendorId = spec.vendorId;
    options.productId = spec.productId;
    options.serial = spec.serial;
    options.units.push_back(
        {std::make_shared<SimpleDisk>(spec.identity, spec.sectors), UnitKind::Disk});
    return std::make_shared<UsbMassStorage>(std::move(options));
}

// Eight ports behind one hub: the first device becomes "port1" on port 1, and so on. A ninth would
// get port 9, which the Bench constructor refuses with an exception.
BenchSpec StationBench(std::vector<std::function<std::shared_ptr<UsbDevice>()>> devices) {
    BenchSpec spec;
    spec.controllers.push_back({});
    HubSpec hub{"hub", "root", 1, {}};
    hub.options.ports = 8;
    hub.options.description = "Generic SuperSpeed USB Hub";
    spec.hubs.push_back(hub);
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string name = "port" + std::to_string(i + 1);
        spec.devices.push_back(
            {name, "hub", static_cast<int>(i + 1), UsbSpeed::Super, true, devices[i], {}});
    }
    return spec;
}

Bench::Bench(const BenchSpec& spec) {
    auto fault = [](const std::string& what) { throw std::invalid_argument("bench: " + what); };
    auto hubNamed = [&](const std::string& name, const std::string& user) {
        auto it = hubs_.find(name);
        if (it == hubs_.end()) {
            fault(user + " plugs into unknown hub \"" + name + "\"");
        }
        return it->second;
    };
    // Check the whole description before anything enters the machine.
    {
        std::map<std::string, int> hubPorts;
        std::map<std::string, bool> devices;
        std::map<std::pair<std::string, int>, bool> taken;
        std::map<char, bool> letters;
        for (const ControllerSpec& c : spec.controllers) {
            if (!hubPorts.emplace(c.rootHub, c.options.rootPorts).second) {
                fault("hub \"" + c.rootHub + "\" named twice");
            }
        }
        auto place = [&](const std::string& what, const std::string& hub, int port) {
            auto it = hubPorts.find(hub);
            if (it == hubPorts.end()) {
                fault(what + " plugs into unknown hub \"" + hub + "\"");
            }
            if (port < 1 || port > it->second) {
                fault(what + " has no port " + std::to_string(port));
            }
            if (!taken.emplace(std::make_pair(hub, port), true).second) {
                fault(what + " takes a port already taken");
            }
        };
        for (const HubSpec& h : spec.hubs) {
            // The hub is placed before its own name is known, so it can plug neither into itself
            // nor into one listed further down; the build loop below relies on that order.
            place("hub \"" + h.name + "\"", h.upstream, h.port);
            if (!hubPorts.emplace(h.name, h.options.ports).second) {
                fault("hub \"" + h.name + "\" named twice");
            }
        }
        for (const DeviceSpec& d : spec.devices) {
            place("device \"" + d.name + "\"", d.hub, d.port);
            if (!devices.emplace(d.name, true).second) {
                fault("device \"" + d.name + "\" named twice");
            }
            if (!d.make) {
                fault("device \"" + d.name + "\" has no maker");
            }
            for (char letter : d.driveLetters) {
                if (letter < 'A' || letter > 'Z' || !letters.emplace(letter, true).second) {
                    fault("device \"" + d.name + "\" has drive letter \"" + letter +
                          "\" (not A to Z, or taken)");
                }
            }
        }
    }
    // Set before the first controller, so the tree is built on the kind of Windows the bench asks
    // for.
    machine::SetWindows9x(spec.windows9x);
    RegisterFormatLibrary();
    for (const ControllerSpec& c : spec.controllers) {
        controllers_.push_back(std::make_unique<UsbHostController>(c.options));
        hubs_[c.rootHub] = &controllers_.back()->RootHub();
    }
    for (const HubSpec& h : spec.hubs) {
        auto hub = std::make_shared<UsbHub>(h.options);
        UsbHub* upstream = hubNamed(h.upstream, "hub \"" + h.name + "\"");
        externalHubs_.push_back(hub);
        hubs_[h.name] = hub.get();
        upstream->Plug(h.port, hub, h.options.superSpeed ? UsbSpeed::Super : UsbSpeed::High);
    }
    for (const DeviceSpec& d : spec.devices) {
        devices_.push_back({d, d.make(), hubNamed(d.hub, "device \"" + d.name + "\"")});
        // The letters come before the plug, so the device has them when it is enumerated.
        devices_.back().device->AssignDriveLetters(d.driveLetters);
        if (d.plugged) {
            devices_.back().hub->Plug(d.port, devices_.back().device, d.speed);
        }
    }
    refreshHook_ = machine::AddRefreshHook([this] { CatchUp(); });
    windows9x_ = spec.windows9x;
    if (windows9x_) {
        // Made before InstallAspiLayer, which calls AspiAdapters at once when the module is
        // already held. 1 << 16 gives 65536 sectors.
        plainDisk_ = std::make_shared<SimpleDisk>(DiskIdentity{}, uint64_t{1} << 16);
        InstallAspiLayer([this] { return AspiAdapters(); });
        changes_ = machine::AddDeviceChangeListener(
            [this](const machine::DeviceChange&) { Publish9xTables(); });
        // The devices plugged above came before the listener, so the first tables are published by
        // hand.
        Publish9xTables();
        SetVwin32Source([this](char letter, uint8_t* unit) { return Int13Unit(letter, unit); });
    }
}

namespace {

// The BIOS numbers a device's disks one after another from its first.
uint8_t UnitInt13(const DeviceSpec& spec, size_t unit) {
    // 0xFF means no BIOS unit and is passed on unchanged, not counted up. From 0x80, the third
    // unit (index 2) gets 0x82.
    return spec.int13Unit == 0xFF ? spec.int13Unit : static_cast<uint8_t>(spec.int13Unit + unit);
}

}  // namespace

// Lists the storage devices that sit in their ports now, in the order of the description; that
// order gives the adapter numbers. The entries are copies with shared pointers, so callers use
// them without lock_.
std::vector<Bench::PluggedStorage> Bench::Storage() {
    std::vector<PluggedStorage> plugged;
    std::lock_guard<std::mutex> hold(lock_);
    for (const Placed& p : devices_) {
        auto storage = std::dynamic_pointer_cast<UsbMassStorage>(p.device);
        if (storage && p.hub->DeviceOn(p.spec.port) == p.device) {
            plugged.push_back({p.spec, storage});
        }
    }
    return plugged;
}

// One adapter per plugged storage device, its units on target 0 with their index as LUN, and the
// fixed ATAPI adapter last. With two devices that one is number 2; unplug one and it is number 1
// for the next load of the module.
std::vector<AspiAdapter> Bench::AspiAdapters() {
    std::vector<AspiAdapter> adapters;
    for (const PluggedStorage& p : Storage()) {
        AspiAdapter adapter{"IBUMSPDR", 1, {}};
        std::vector<std::string> ids = p.storage->UnitIds();
        for (size_t lun = 0; lun < p.storage->Units().size(); ++lun) {
            AspiUnit unit{0, static_cast<uint8_t>(lun), p.storage->Units()[lun].target,
                          UnitInt13(p.spec, lun), lun < ids.size() ? ids[lun] : std::string()};
            adapter.units.push_back(unit);
        }
        adapters.push_back(adapter);
    }
    // HA_Unique byte 3 of 0: eight targets, the disk on the sixth.
    adapters.push_back({"ATAPI", 0, {{5, 0, plainDisk_, 0xFF, std::string()}}});
    return adapters;
}

void Bench::Publish9xTables() {
    std::vector<Storage9xDevice> devices;
    for (const PluggedStorage& p : Storage()) {
        USB_DEVICE_DESCRIPTOR descriptor = p.storage->Descriptor();
        char key[300];
        snprintf(key, sizeof key, "USB\\VID_%04X&PID_%04X\\%s", descriptor.idVendor,
                 descriptor.idProduct, p.storage->Serial().c_str());
        Storage9xDevice device{key, {}};
        std::vector<std::string> ids = p.storage->UnitIds();
        for (size_t lun = 0; lun < ids.size(); ++lun) {
            // "USBSTOR\X" gives the tail "X". Without a backslash find returns npos, and npos + 1
            // wraps to 0, so the whole id is used.
            std::string tail = ids[lun].substr(ids[lun].find('\\') + 1);
            // Letters go by position: with "EF" unit 0 has E, unit 1 F, and unit 2 gets 0 for no
            // volume.
            char letter = lun < p.spec.driveLetters.size() ? p.spec.driveLetters[lun] : 0;
            device.units.push_back({ids[lun], "SCSI\\" + tail, 0, static_cast<int>(lun), letter});
        }
        devices.push_back(device);
    }
    PublishWindows9xTables(devices);
}

bool Bench::Int13Unit(char letter, uint8_t* unit) {
    for (const PluggedStorage& p : Storage()) {
        size_t at = p.spec.driveLetters.find(letter);
        if (at != std::string::npos) {
            *unit = UnitInt13(p.spec, at);
            return true;
        }
    }
    return false;
}

Bench::~Bench() {
    {
        std::lock_guard guard(lock_);
        // From here CatchUp plugs nothing back and the timer thread ends at its next check.
        stopping_ = true;
    }
    // Waits for a look at the machine that is catching up on another thread.
    machine::RemoveRefreshHook(refreshHook_);
    if (timer_) {
        SetEvent(timerWake_);
        WaitForSingleObject(timer_, INFINITE);
        CloseHandle(timer_);
        CloseHandle(timerWake_);
    }
    // The drive map source, the listener and the adapter source hold this bench, so they go before
    // the members they read.
    if (windows9x_) {
        SetVwin32Source(nullptr);
        machine::RemoveDeviceChangeListener(changes_);
        UninstallAspiLayer();
        ClearWindows9xTables();
    }
    controllers_.clear();  // their nodes go, and every node below them
    machine::SetWindows9x(false);
}

Bench::Placed* Bench::Find(const std::string& name) {
    for (Placed& p : devices_) {
        if (p.spec.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const Bench::Placed* Bench::Find(const std::string& name) const {
    return const_cast<Bench*>(this)->Find(name);
}

// Callers hold lock_. A dueMicros of -1 means no return is planned; the result tells whether one
// was.
bool Bench::CancelReturn(Placed& p) {
    const bool waiting = p.dueMicros >= 0;
    p.dueMicros = -1;
    return waiting;
}

bool Bench::Plug(const std::string& device) {
    std::lock_guard hold(operations_);
    Placed* p = Find(device);
    if (p == nullptr) {
        return false;
    }
    {
        std::lock_guard guard(lock_);
        // Drops a planned return, or the timer would try to plug the device a second time.
        CancelReturn(*p);
    }
    return p->hub->Plug(p->spec.port, p->device, p->spec.speed);
}

bool Bench::Unplug(const std::string& device) {
    std::lock_guard hold(operations_);
    Placed* p = Find(device);
    if (p == nullptr) {
        return false;
    }
    bool cancelled = false;
    {
        std::lock_guard guard(lock_);
        cancelled = CancelReturn(*p);
    }
    // True as well for a device that was off but due back, since the cancelled return is what now
    // keeps it out.
    return p->hub->Unplug(p->spec.port) || cancelled;
}

bool Bench::PowerCycle(const std::string& device, int64_t offMicros) {
    std::lock_guard hold(operations_);
    Placed* p = Find(device);
    // A device that is already out, even one waiting to return, gives false and keeps its due
    // time.
    if (p == nullptr || !p->hub->Unplug(p->spec.port)) {
        return false;
    }
    if (offMicros <= 0) {
        return Plug(device);
    }
    bool start = false;
    {
        std::lock_guard guard(lock_);
        // The due time and timerRunning_ change under one hold of lock_, which the thread also
        // takes before it ends: either it sees the new time and goes on, or it has cleared the
        // flag and a new one is started.
        p->dueMicros = platform::MonotonicMicros() + offMicros;
        start = !timerRunning_;
        timerRunning_ = true;
    }
    if (start) {
        StartTimer();
    } else {
        SetEvent(timerWake_);
    }
    return true;
}

bool Bench::Replug(const std::string& device, UsbSpeed speed) {
    std::lock_guard hold(operations_);
    Placed* p = Find(device);
    if (p == nullptr) {
        return false;
    }
    bool off = false;
    {
        std::lock_guard guard(lock_);
        off = CancelReturn(*p);
    }
    // A device in its off time is out already, so Unplug, which would fail, is skipped; one that
    // is out with no return planned gives false.
    if (!off && !p->hub->Unplug(p->spec.port)) {
        return false;
    }
    p->spec.speed = speed;
    return Plug(device);
}

bool Bench::Move(const std::string& device, const std::string& hub, int port, UsbSpeed speed) {
    std::lock_guard hold(operations_);
    Placed* p = Find(device);
    UsbHub* target = Hub(hub);
    // Checked before anything changes, so a refused move leaves the device and its planned return
    // alone. Its own present port is accepted as a target.
    if (p == nullptr || target == nullptr || port < 1 || port > target->PortCount() ||
        (target->DeviceOn(port) != nullptr && target->DeviceOn(port) != p->device)) {
        return false;
    }
    bool off = false;
    {
        std::lock_guard guard(lock_);
        off = CancelReturn(*p);
    }
    if (!off) {
        p->hub->Unplug(p->spec.port);
    }
    p->hub = target;
    p->spec.hub = hub;
    p->spec.port = port;
    p->spec.speed = speed;
    return Plug(device);
}

bool Bench::IsPlugged(const std::string& device) const {
    const Placed* p = Find(device);
    return p != nullptr && p->hub->DeviceOn(p->spec.port) == p->device;
}

std::shared_ptr<UsbDevice> Bench::Device(const std::string& name) const {
    const Placed* p = Find(name);
    return p ? p->device : nullptr;
}

UsbHub* Bench::Hub(const std::string& name) const {
    auto it = hubs_.find(name);
    return it == hubs_.end() ? nullptr : it->second;
}

// The timer's one step. A look at the machine takes it too, so that an
// enumeration made as the off time ends finds the device; each return is
// claimed under the lock, so a device comes back once whoever gets there
// first.
int64_t Bench::CatchUp() {
    std::lock_guard hold(operations_);
    std::vector<std::string> due;
    int64_t next = INT64_MAX;
    {
        std::lock_guard guard(lock_);
        if (stopping_) {
            return INT64_MAX;
        }
        const int64_t now = platform::MonotonicMicros();
        for (Placed& p : devices_) {
            if (p.dueMicros >= 0 && p.dueMicros <= now) {
                p.dueMicros = -1;
                // Only the names are gathered here, because Plug takes lock_ itself. At time 500
                // with returns due at 400 and 900, the first is claimed and plugged, and 900 is
                // returned.
                due.push_back(p.spec.name);
            } else if (p.dueMicros >= 0) {
                next = std::min(next, p.dueMicros);
            }
        }
    }
    for (const std::string& name : due) {
        Plug(name);
    }
    return next;
}

// A thread of the platform, so that its waits run on the platform clock
// (virtual time in tests) and it ends once no return is left to come.
void Bench::StartTimer() {
    if (timer_) {
        // timerRunning_ was false, so the old thread is past its last use of the locks and this
        // wait can end though operations_ is held.
        WaitForSingleObject(timer_, INFINITE);  // it has ended, or is ending
        CloseHandle(timer_);
        timer_ = nullptr;
    }
    if (!timerWake_) {
        // Auto-reset and reused by later timers: a signal set before the thread waits is kept and
        // ends its next wait.
        timerWake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    if (timerWake_) {
        timer_ = CreateThread(nullptr, 0, &Bench::TimerThread, this, 0, nullptr);
    }
    if (!timer_) {
        // The devices still come back at the next look at the machine.
        std::lock_guard guard(lock_);
        timerRunning_ = false;
    }
}

DWORD Bench::TimerThread(LPVOID self) {
    auto* bench = static_cast<Bench*>(self);
    for (;;) {
        const int64_t next = bench->CatchUp();
        {
            std::lock_guard guard(bench->lock_);
            const bool waiting = std::any_of(bench->devices_.begin(), bench->devices_.end(),
                                             [](const Placed& p) { return p.dueMicros >= 0; });
            if (bench->stopping_ || !waiting) {
                bench->timerRunning_ = false;
                return 0;
            }
        }
        DWORD wait = 0;
        const int64_t left = next - platform::MonotonicMicros();
        if (next == INT64_MAX) {
            wait = 0;  // one came due since: look again
        } else if (left > 0) {
            // Rounded up to whole milliseconds: 1500 microseconds wait 2 ms. Rounding down would
            // wake early and spin through the last part with waits of 0. The cap stays below
            // INFINITE, which would never time out.
            wait = static_cast<DWORD>(std::min<int64_t>((left + 999) / 1000, INFINITE - 1));
        }
        WaitForSingleObject(bench->timerWake_, wait);
    }
}

}  // namespace emulator
