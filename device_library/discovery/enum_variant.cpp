// The Velmo enumeration and its building blocks: every storage interface
// that opens and identifies itself, on any bus, assembled step by step
// and appended through the table's grow-and-update routines.
#include "discovery/enum_variant.h"

#include <cstring>

#include "core/library_state.h"
#include "discovery/devnode.h"
#include "discovery/drive_letters.h"
#include "discovery/interface_steps.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/service_client.h"
#include "win32/guid.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// The member index of the walk in progress: one walk at a time, under the
// library mutex.
DWORD walkMember = 0;

// A disk on the IDE or SCSI bus proves itself by the maker's chip vendor
// id in its ATA identity data.
int IdentifyAtaDisk(DeviceRecord* record) {
    if (!OpenRecordDevice(*record, record->interfacePath, CommandRoute::NtDirect)) {
        return 0;
    }
    SetServiceMode(0);
    uint8_t buffer[1024] = {};
    // A SCSI disk is asked through SMART alone here, without the miniport and GPIO attempts that
    // enum_pnp.cpp makes.
    bool ok = ReadBelievedIdentity(buffer, sizeof buffer, [&](uint8_t* into) {
        return record->busType == kBusScsi ? SmartRcvIdentify(*record, into) != 0
                                           : AtaIdentifyDevice(*record, into, 1) != 0;
    });
    if (ok) {
        std::memcpy(record->identity, buffer, sizeof record->identity);
        record->bridgeVendor = BigEndian16(buffer + wire::kIdentityVendor);
        record->bridgeModel = BigEndian16(buffer + wire::kIdentityModel);
    }
    // The ok test matters because bridgeVendor is filled only after a believed answer.
    if (!ok || record->bridgeVendor != wire::kVendorId) {
        CloseDeviceHandle(*record);
        // EnumDeviceVariantHelper does not close a record that failed to identify, so the handle
        // must be closed and cleared here.
        record->deviceHandle = nullptr;
        return 0;
    }
    return 1;
}

// Both requests must succeed. The INQUIRY comes first and its 36 bytes are not examined; a failure
// there saves the chip-information reads.
int IdentifyByChipInfo(DeviceRecord* record) {
    if (!OpenRecordDevice(*record, record->interfacePath, CommandRoute::ServicePipe)) {
        return 0;
    }
    uint8_t buffer[1024] = {};
    uint8_t info[wire::kChipInfoSize] = {};
    if (!InquiryVpd(*record, 0, buffer, 36) ||
        ReadBelievedChipInfo(*record, info, 30) != kZorvexOk) {
        CloseDeviceHandle(*record);
        record->deviceHandle = nullptr;
        return 0;
    }
    // This also sets infoWordsMatch, so the reset below has to come after it.
    TakeChipFields(*record, info);
    record->infoWordsMatch = 0;  // this path does not compare the words
    return FillDeviceNodes(record);
}

}  // namespace

// The member index is shared by all walks. Opening a second list while another is being walked
// would send the first back to member 0.
HDEVINFO OpenInterfaceList(const GUID* interfaceClass) {
    walkMember = 0;
    return SetupDiGetClassDevsA(interfaceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

// The index moves on only after a path was delivered. Once this returns 0 the list is gone and the
// caller must not destroy it again; a caller that leaves the loop early still has to.
int NextInterfacePath(HDEVINFO list, const GUID* interfaceClass, char* path) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (path && SetupDiEnumDeviceInterfaces(list, nullptr, interfaceClass, walkMember, &data) &&
        ReadInterfacePath(list, &data, path)) {
        ++walkMember;
        return 1;
    }
    // A walk ends at its first failure, whatever it was, and takes its
    // list with it.
    SetupDiDestroyDeviceInfoList(list);
    return 0;
}

// On failure only pathId has been written. On success deviceClass can also stay untouched, namely
// for a bus other than USB whose id names neither class, so the caller must preset it.
int ClassifyInterfacePath(const char* path, char* pathId, int32_t* busType, int32_t* deviceClass) {
    std::memset(pathId, 0, kIdLength);
    DeriveIdentityText(path, pathId, kIdLength);
    struct Prefix {
        const char* text;
        BusType bus;
    };
    static const Prefix kPrefixes[] = {
        {"IDE\\", kBusIde}, {"SCSI\\", kBusScsi}, {"SBP2\\", kBusSbp2}, {"USBSTOR\\", kBusUsb}};
    const Prefix* found = nullptr;
    // No break is needed: the prefixes exclude one another, so at most one can match.
    for (const Prefix& prefix : kPrefixes) {
        if (StartsWithNoCase(pathId, prefix.text)) {
            found = &prefix;
        }
    }
    // DevNodeAction works on the text it is given, so it gets a copy and the caller's pathId stays
    // as derived.
    char located[kIdLength];
    CopyField(located, pathId);
    if (!found || !DevNodeAction(6, located)) {
        return 0;
    }
    *busType = found->bus;
    if (ContainsNoCase(pathId, "DISK")) {
        *deviceClass = kClassDisk;
    } else if (ContainsNoCase(pathId, "CDROM")) {
        *deviceClass = kClassCdRom;
    } else if (found->bus == kBusUsb) {
        *deviceClass = kClassStorage;
    }
    return 1;
}

// Bus and class decide together: an IDE disk takes the ATA route, while an IDE CD-ROM falls
// through to INQUIRY and chip information. Both fields must be set before the call.
int OpenAndIdentifyDevice(DeviceRecord* record) {
    if (record->deviceClass == kClassDisk &&
        (record->busType == kBusScsi || record->busType == kBusIde)) {
        return IdentifyAtaDisk(record);
    }
    return IdentifyByChipInfo(record);
}

int FillDeviceNodes(DeviceRecord* record) {
    // Has to run first, because TakeUsbIds parses the parentId filled in here.
    TakeRelatives(*record);
    if (record->busType == kBusUsb) {
        TakeUsbIds(*record);
    } else {
        record->usbVendorId = 0;
        record->usbProductId = 0;
        record->usbSerial[0] = 0;
    }
    return 1;
}

// The 1 only says that the arguments were usable. A device without letters also gives 1, with an
// all-zero list.
int CollectDriveLetters(HANDLE device, const char* pathId, char* letters) {
    if (!letters || !pathId || device == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::memset(letters, 0, kLetterListLength);
    char letter = FindLetterByMountedDevice(pathId);
    if (letter >= 'A' && letter <= 'Z') {
        letters[0] = letter;
    } else {
        FindLettersBySignature(device, letters, kLetterListLength);
    }
    return 1;
}

int EnumDeviceVariantHelper() {
    State().platformIsNT = IsWinNT() ? 1 : 0;
    if (!State().platformIsNT) {
        return EnumAspiDevices();
    }
    for (const GUID* cls : {&GUID_DEVINTERFACE_DISK, &GUID_DEVINTERFACE_CDROM}) {
        HDEVINFO list = OpenInterfaceList(cls);
        if (list == INVALID_HANDLE_VALUE) {
            // A class that cannot be listed is passed over and the other is still tried, whereas
            // ScanInterfaces gives up with kZorvexFailed.
            continue;
        }
        char path[kIdLength] = {};
        while (NextInterfacePath(list, cls, path)) {
            // A fresh record for each path keeps the class and ids of the previous interface from
            // leaking into this one.
            DeviceRecord record{};
            char pathId[kIdLength];
            if (!ClassifyInterfacePath(path, pathId, &record.busType, &record.deviceClass)) {
                continue;
            }
            CopyField(record.interfacePath, path);
            CopyField(record.pathId, pathId);
            CopyField(record.instanceId, pathId);
            if (OpenAndIdentifyDevice(&record) != 1) {
                continue;
            }
            CollectDriveLetters(record.deviceHandle, record.pathId, record.driveLetters);
            record.firstLetter = record.driveLetters[0];
            // Appending takes two steps: the table grows by an empty element, then that last
            // element is filled. With three records before, DeviceCount() is 4 afterwards and the
            // update goes to index 3.
            if (!GrowDeviceTable()) {
                CloseDeviceHandle(record);
                // NextInterfacePath has not ended this walk, so the list is still open and must be
                // destroyed before returning. The record's handle is closed as well, since no
                // element took it over.
                SetupDiDestroyDeviceInfoList(list);
                return kZorvexNoRoom;
            }
            Table().Update(static_cast<int>(DeviceCount()) - 1,
                           [&](DeviceRecord& element) { UpdateRecord(&element, record); });
            if (!OpenLastDeviceMutex(&record)) {  // the element keeps no relatives
                // Dropped again: nothing of it may stay open.
                DeviceRecord dropped;
                // The device is closed through the element just taken out of the table, and the
                // walk continues with the next interface.
                if (Table().RemoveLast(&dropped)) {
                    CloseDeviceHandle(dropped);
                }
            }
        }
    }
    return static_cast<int>(DeviceCount());
}

}  // namespace zorvex
