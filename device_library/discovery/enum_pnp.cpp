// Discovery on Windows NT: the disk and CD-ROM interfaces, the bus by the
// id, the device opened and asked who it is; the maker's bridges become
// records of the device table.
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "chip/gpio_channel.h"
#include "core/library_state.h"
#include "discovery/devnode.h"
#include "discovery/drive_letters.h"
#include "discovery/interface_steps.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/service_client.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/setupapi.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// Skip can be returned with the device still open: the identify routines return without closing,
// and Discover closes the handle for them.
enum class Outcome { Keep, Skip };

void TakeIdentityIds(DeviceRecord& record, const uint8_t* identity) {
    record.bridgeVendor = BigEndian16(identity + wire::kIdentityVendor);
    record.bridgeModel = BigEndian16(identity + wire::kIdentityModel);
}

// The id text picks the test. A disk must show the maker's vendor id in its identity data, a
// CD-ROM is turned away, and an id naming neither is kept because it opened, with deviceClass and
// the bridge ids still zero.
Outcome IdentifyIdeOrScsi(DeviceRecord& record) {
    // ATA and SMART identity requests go to the system itself, never to the service.
    if (!OpenRecordDevice(record, record.interfacePath, CommandRoute::NtDirect)) {
        return Outcome::Skip;
    }
    if (ContainsNoCase(record.pathId, "DISK")) {
        uint8_t buffer[1024] = {};
        bool ok = ReadBelievedIdentity(buffer, sizeof buffer, [&](uint8_t* into) {
            if (record.busType == kBusIde) {
                return AtaIdentifyDevice(record, into, 1) != 0;
            }
            // Tried in this order until one answers. GpioIdentifyHelper comes last and reports
            // success as 0, where the other two return nonzero.
            if (SmartRcvIdentify(record, into) || MiniportIdentifyDevice(record, into)) {
                return true;
            }
            // Discover presets this to 1. It is cleared before the GPIO attempt, so it stays 0
            // even when that attempt succeeds.
            record.smartAccessible = 0;
            return GpioIdentifyHelper(record, into) == 0;
        });
        if (record.busType == kBusIde) {
            std::memcpy(record.identity, buffer, sizeof record.identity);
        }
        if (ok) {
            TakeIdentityIds(record, buffer);
        }
        // Without a believed answer bridgeVendor still holds the zero of the fresh record, so both
        // conditions have to hold before the disk counts as one of the maker's.
        if (!ok || record.bridgeVendor != wire::kVendorId) {
            return Outcome::Skip;
        }
        record.deviceClass = kClassDisk;
        return Outcome::Keep;
    }
    if (ContainsNoCase(record.pathId, "CDROM")) {
        return Outcome::Skip;
    }
    return Outcome::Keep;
}

Outcome IdentifyStorageUnit(DeviceRecord& record) {
    if (!OpenRecordDevice(record, record.interfacePath, CommandRoute::ServicePipe)) {
        return Outcome::Skip;
    }
    uint8_t info[wire::kChipInfoSize] = {};
    if (ReadBelievedChipInfo(record, info, 5) != kZorvexOk) {
        return Outcome::Skip;
    }
    // This drops the disk unit only: an id with "AUTO-RUN" and "CDROM" but no "DISK" passes on to
    // the class choice below.
    if (ContainsNoCase(record.pathId, "AUTO-RUN") && ContainsNoCase(record.pathId, "DISK")) {
        return Outcome::Skip;
    }
    // "DISK" wins if an id holds both words. With neither, deviceClass stays zero and the unit is
    // still kept.
    if (ContainsNoCase(record.pathId, "DISK")) {
        record.deviceClass = kClassDisk;
    } else if (ContainsNoCase(record.pathId, "CDROM")) {
        record.deviceClass = kClassCdRom;
    }
    TakeChipFields(record, info);
    return Outcome::Keep;
}

// No record holds another unit of the device: the unit gets a record of its own.
constexpr int kNoFoldTarget = -1;

// The record that already holds another unit of the same USB device.
int FoldTarget(const DeviceRecord& unit) {
    int found = kNoFoldTarget;
    Table().ForEach([&](int index, DeviceRecord& record) {
        // Units of one USB device hang under the same parent node, so equal parent ids mean the
        // same device. The caller must have run TakeRelatives on the unit first.
        if (strcasecmp(record.parentId, unit.parentId) == 0) {
            found = index;  // the last one found counts
        }
    });
    return found;
}

// Adds the second unit to an existing record instead of appending one. The unit's letters go
// behind those already listed: with "EF" in driveLetters n is 2, and a mounted G makes it "EFG".
void FoldUnit(int index, const DeviceRecord& unit) {
    Table().Update(index, [&](DeviceRecord& record) {
        CopyField(record.lun2Letters, record.driveLetters);
        CopyField(record.lun2InterfacePath, unit.interfacePath);
        CopyField(record.lun2InstanceId, unit.instanceId);
        CopyField(record.lun2PathId, unit.pathId);
        record.lun2Present = 1;
        size_t n = strnlen(record.driveLetters, kLetterListLength - 1);
        std::memset(record.driveLetters + n, 0, kLetterListLength - n);
        char letter = FindLetterByMountedDevice(unit.pathId);
        if (letter >= 'A' && letter <= 'Z') {
            // The last byte stays zero as the terminator. When the list is already full, n + 1
            // equals kLetterListLength and the new letter is dropped.
            if (n + 1 < kLetterListLength) {
                record.driveLetters[n] = letter;
            }
        } else {
            FindLettersBySignature(unit.deviceHandle, record.driveLetters + n,
                                   kLetterListLength - n);
        }
    });
    // The unit never enters the table, so nobody else would close its handle. This has to follow
    // the update, because the signature look-up still reads through it.
    CloseDeviceHandle(unit);
}

// USB units ask the mount table first and fall back to the disk signature; the other buses go by
// the MBR signature alone. A device without letters ends up with an empty list and is still
// recorded.
void TakeLetters(DeviceRecord& record) {
    std::memset(record.driveLetters, 0, sizeof record.driveLetters);
    if (record.busType == kBusUsb) {
        char letter = FindLetterByMountedDevice(record.pathId);
        if (letter >= 'A' && letter <= 'Z') {
            record.firstLetter = letter;
            record.driveLetters[0] = letter;
            return;
        }
        std::memset(record.driveLetters, 0, sizeof record.driveLetters);
        record.firstLetter = FindLettersBySignature(record.deviceHandle, record.driveLetters,
                                                    sizeof record.driveLetters);
        return;
    }
    // Nonzero means failure: a partly filled list is wiped, so firstLetter below becomes zero too.
    if (FindLettersByMbrSignature(record) != 0) {
        std::memset(record.driveLetters, 0, sizeof record.driveLetters);
    }
    record.firstLetter = record.driveLetters[0];
}

// Handles one interface; 0 to go on, or the result that ends the scan.
int Discover(const char* path) {
    DeviceRecord record{};
    record.smartAccessible = 1;
    CopyField(record.interfacePath, path);
    DeriveIdentityText(path, record.pathId, sizeof record.pathId);
    CopyField(record.instanceId, record.pathId);
    // The node look-up gets the copy in instanceId, so pathId keeps the derived text that the
    // prefix, class and mount table tests rely on.
    if (!DevNodeAction(6, record.instanceId)) {
        return 0;
    }
    // The backslash is part of each prefix, so only a whole enumerator name matches. SBP2 units
    // are filed as kBusUsb here, which sends them through IdentifyStorageUnit;
    // ClassifyInterfacePath gives them a bus of their own.
    if (StartsWithNoCase(record.pathId, "IDE\\")) {
        record.busType = kBusIde;
    } else if (StartsWithNoCase(record.pathId, "SCSI\\")) {
        record.busType = kBusScsi;
    } else if (StartsWithNoCase(record.pathId, "USBSTOR\\") ||
               StartsWithNoCase(record.pathId, "SBP2\\")) {
        record.busType = kBusUsb;
    } else {
        return 0;
    }
    Outcome outcome =
        record.busType == kBusUsb ? IdentifyStorageUnit(record) : IdentifyIdeOrScsi(record);
    if (outcome == Outcome::Skip) {
        CloseDeviceHandle(record);
        return 0;
    }
    // Must come before TakeUsbIds and FoldTarget, since both read parentId.
    TakeRelatives(record);
    if (StartsWithNoCase(record.pathId, "USBSTOR\\")) {
        TakeUsbIds(record);
        // Only USBSTOR units are folded; an SBP2 unit gets a record of its own. FoldUnit has
        // closed the handle by the time this returns.
        if (int target = FoldTarget(record); target != kNoFoldTarget) {
            FoldUnit(target, record);
            return 0;
        }
    }
    TakeLetters(record);
    // Counted before the append, so the record does not count itself: the first with an id gets 0,
    // the second gets 1.
    record.duplicateCount = CountDuplicates(record.instanceId);
    // The identity data is needed only while the device is examined; the appended record carries
    // none.
    std::memset(record.identity, 0, sizeof record.identity);
    return AppendRecord(record);
}

// Every disk and CD-ROM interface, in class order; 0, or the result that
// ended the scan.
int ScanInterfaces() {
    // Disks come first, so a CD-ROM unit of the same USB device normally finds the disk's record
    // in place and is folded into it.
    for (const GUID* cls : {&GUID_DEVINTERFACE_DISK, &GUID_DEVINTERFACE_CDROM}) {
        HDEVINFO list =
            SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (list == INVALID_HANDLE_VALUE) {
            return kZorvexFailed;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD member = 0; SetupDiEnumDeviceInterfaces(list, nullptr, cls, member, &data);
             ++member) {
            char path[kIdLength] = {};
            if (!ReadInterfacePath(list, &data, path)) {
                // One unreadable path costs only that member; the walk goes on with the next.
                continue;
            }
            if (int result = Discover(path); result != 0) {
                SetupDiDestroyDeviceInfoList(list);
                return result;
            }
        }
        SetupDiDestroyDeviceInfoList(list);
    }
    return 0;
}

}  // namespace

void TakeChipFields(DeviceRecord& record, const uint8_t* info) {
    uint8_t kind = info[wire::kInfoMemoryKind];
    bool flash = info[wire::kInfoFlashFitted] != 0;
    record.bridgeVendor = BigEndian16(info + wire::kInfoVendor);
    record.bridgeModel = BigEndian16(info + wire::kInfoModel);
    record.firmwareVersion = BigEndian32(info + wire::kInfoFirmware);
    record.firmwareAreaSize = wire::FamilyFirmwareAreaSize(record.bridgeModel);
    // Either a memory kind or a flash part counts. A nonzero kind that the size choice below does
    // not know therefore gives hasConfigMemory 1 with memorySize 0.
    record.hasConfigMemory = kind || flash ? 1 : 0;
    record.hasFlashPart = flash ? 1 : 0;
    record.infoWordsMatch = info[wire::kInfoFirmwareMajor] == info[wire::kInfoRomMajor] &&
                                    info[wire::kInfoFirmwareMinor] == info[wire::kInfoRomMinor]
                                ? 1
                                : 0;
    // A flash part decides the size whatever the kind says: kind 0 with flash fitted still yields
    // 0x10000, that is 65536 bytes.
    if (flash || kind == wire::kMemory64K) {
        record.memorySize = 0x10000;
    } else if (kind == wire::kMemory256) {
        record.memorySize = wire::kImageSize;
    } else {
        record.memorySize = 0;
    }
}

// The count covers the whole table, including records that were there before the scan; a nonzero
// scan result replaces it.
int EnumPnpDisks() {
    int result = ScanInterfaces();
    return result != 0 ? result : static_cast<int>(DeviceCount());
}

}  // namespace zorvex
