// The Windows 9x device tree in the registry and the VWIN32 device.
#include "emulator/windows9x.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/device.h"
#include "platform/machine.h"
#include "platform/registry_volatile.h"
#include "win32/cfgmgr.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/vwin32.h"

namespace emulator {

namespace {

// Publishes storage devices the way Windows 9x programs look them up: a tree of linked nodes under
// HKEY_DYN_DATA and disk entries under HKEY_LOCAL_MACHINE, tied together by the disk's hardware
// key. Separately, the vwin32 device tells which INT 13h unit a drive letter has, asking the
// source given to SetVwin32Source. That source and the failing letter share one state behind a
// mutex, which publishing or clearing the tables does not touch.
constexpr const char* kConfigManager = "Config Manager\\Enum";
constexpr const char* kEnum = "Enum";
constexpr DWORD kFirstNode = 0x00C29000;  // where the tree's node handles start

// Registry text is kept as UTF-16, each narrow byte widened as it is.
platform::VolatileTableValue Text(const std::string& name, const std::string& text) {
    std::vector<BYTE> data;
    // The appended zero becomes two bytes, the UTF-16 terminator: "AB" is stored as 41 00 42 00 00
    // 00.
    for (char c : text + '\0') {
        data.push_back(static_cast<BYTE>(c));
        data.push_back(0);
    }
    return {name, REG_SZ, data};
}

platform::VolatileTableValue Word(const std::string& name, DWORD value) {
    std::vector<BYTE> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return {name, REG_DWORD, data};
}

std::string NodeKey(DWORD node) {
    char key[16];
    snprintf(key, sizeof key, "%08X", node);
    return key;
}

platform::VolatileTableKey Node(DWORD node, const std::string& hardwareKey, DWORD child,
                                DWORD sibling, DWORD parent) {
    return {std::string(kConfigManager) + "\\" + NodeKey(node),
            {Text("HardWareKey", hardwareKey), Word("Child", child), Word("Sibling", sibling),
             Word("Parent", parent)}};
}

struct Vwin32State {
    std::mutex lock;
    Int13Source source;
    char failing = 0;
    bool registered = false;
};

Vwin32State& Vwin32() {
    // Allocated once and never deleted, so the endpoint can still use it while static objects are
    // being destroyed at exit.
    static Vwin32State* state = new Vwin32State;
    return *state;
}

// The MS-DOS drive map request: the registers, and the map at the offset
// reg_EDX gives within the same buffer. An unknown drive sets the carry.
class Vwin32Endpoint : public platform::DeviceEndpoint {
public:
    bool Control(const platform::ControlRequest& request, DWORD* returned, DWORD* error) override {
        if (request.code != VWIN32_DIOC_DOS_IOCTL || request.inSize < sizeof(DIOC_REGISTERS) ||
            request.outSize < request.inSize) {
            *error = ERROR_INVALID_FUNCTION;
            return false;
        }
        // The whole input is copied first, so bytes not changed below return as sent. This is why
        // the output must be at least as long as the input.
        std::memcpy(request.out, request.in, request.inSize);
        auto* bytes = static_cast<BYTE*>(request.out);
        DIOC_REGISTERS registers;
        std::memcpy(&registers, bytes, sizeof registers);
        *returned = request.inSize;
        bool known = false;
        uint8_t unit = kNoInt13Unit;
        if (registers.reg_EAX == kDosIoctl && registers.reg_ECX == kGetDriveMapInfo &&
            registers.reg_EBX >= 1 && registers.reg_EBX <= 26 &&
            registers.reg_EDX + sizeof(DRIVE_MAP_INFO) <= request.inSize) {
            // The source is called with this lock held, so it must not call SetDriveMapFailure or
            // SetVwin32Source, which take the same mutex.
            std::lock_guard<std::mutex> hold(Vwin32().lock);
            char letter = static_cast<char>('A' + registers.reg_EBX - 1);
            // The failing letter is tested first, so the source is not asked about it. Without a
            // source no drive is known.
            known = letter != Vwin32().failing && Vwin32().source && Vwin32().source(letter, &unit);
        }
        if (!known) {
            registers.reg_Flags |= kCarryFlag;
        } else {
            DRIVE_MAP_INFO map{};
            map.dmiAllocationLength = sizeof map;
            map.dmiInfoLength = sizeof map;
            map.dmiInt13Unit = unit;
            std::memcpy(bytes + registers.reg_EDX, &map, sizeof map);
            registers.reg_Flags &= ~kCarryFlag;
        }
        // The registers were changed in a copy and go back last. The request itself succeeds even
        // for an unknown drive; only the carry flag tells.
        std::memcpy(bytes, &registers, sizeof registers);
        return true;
    }
};

}  // namespace

void PublishWindows9xTables(const std::vector<Storage9xDevice>& devices) {
    std::vector<platform::VolatileTableKey> nodes;
    std::vector<platform::VolatileTableKey> disks;
    DWORD next = kFirstNode;
    for (size_t d = 0; d < devices.size(); ++d) {
        const Storage9xDevice& device = devices[d];
        DWORD deviceNode = next;
        size_t units = device.units.size();
        // One handle goes to the device and two to each unit. A first device with two units takes
        // 0x00C29000 to 0x00C29004, its units at 0x00C29001 and 0x00C29003 with each disk right
        // after its unit, and the next device starts at 0x00C29005.
        next += static_cast<DWORD>(1 + 2 * units);
        // next already lies past this device's units, which is where the following device will
        // start; the last device gets 0.
        DWORD sibling = d + 1 < devices.size() ? next : 0;
        nodes.push_back(Node(deviceNode, device.deviceKey, units ? deviceNode + 1 : 0, sibling, 0));
        for (size_t u = 0; u < units; ++u) {
            const Storage9xUnit& unit = device.units[u];
            DWORD unitNode = deviceNode + 1 + static_cast<DWORD>(2 * u);
            DWORD diskNode = unitNode + 1;
            DWORD unitSibling = u + 1 < units ? unitNode + 2 : 0;
            nodes.push_back(Node(unitNode, unit.unitKey, diskNode, unitSibling, deviceNode));
            nodes.push_back(Node(diskNode, unit.diskKey, 0, 0, unitNode));
            platform::VolatileTableKey disk{std::string(kEnum) + "\\" + unit.diskKey,
                                            {Text("SCSITargetID", std::to_string(unit.target)),
                                             Text("SCSILUN", std::to_string(unit.lun))}};
            if (unit.letter) {
                disk.values.push_back(
                    Text("CurrentDriveLetterAssignment", std::string(1, unit.letter)));
            }
            disks.push_back(disk);
        }
    }
    platform::ReplaceVolatileKey(HKEY_DYN_DATA, kConfigManager, nodes);
    platform::ReplaceVolatileKey(HKEY_LOCAL_MACHINE, kEnum, disks);
}

void ClearWindows9xTables() {
    platform::ClearVolatileKey(HKEY_DYN_DATA, kConfigManager);
    platform::ClearVolatileKey(HKEY_LOCAL_MACHINE, kEnum);
}

// A letter of 0 matches no drive and so ends the failure; setting a new source does the same.
void SetDriveMapFailure(char letter) {
    std::lock_guard<std::mutex> hold(Vwin32().lock);
    Vwin32().failing = letter;
}

void SetVwin32Source(Int13Source source) {
    Vwin32State& state = Vwin32();
    bool registering = false;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.source = std::move(source);
        state.failing = 0;
        // Tested and set under the lock, so one call alone adds the device name and later calls
        // just replace the source.
        registering = !state.registered;
        state.registered = true;
    }
    if (registering) {
        // The device belongs to the machine itself: the root node never goes.
        DEVINST root = 0;
        CM_Locate_DevNodeA(&root, nullptr, 0);
        platform::machine::AddDeviceName(root, "vwin32", std::make_shared<Vwin32Endpoint>());
    }
}

}  // namespace emulator
