// The enumeration by name: only the USB and IEEE 1394 storage units whose
// USB device's id carries one of the caller's names, each with a drive
// letter unless the caller skips the look-up (a poll whose drive set did
// not change).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "discovery/devnode.h"
#include "discovery/drive_letters.h"
#include "discovery/interface_steps.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/guid.h"
#include "win32/setupapi.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

using Names = std::vector<std::string>;

bool Named(const char* parentId, const Names& names) {
    for (const std::string& name : names) {
        if (ContainsNoCase(parentId, name.c_str())) {
            return true;
        }
    }
    return false;
}

// The device's letters: the mount table's, else those of its disk
// signature. False when it has none; a device whose volumes lie on a
// signature that another disk shares has volumes, but keeps no letter.
bool TakeDriveLetters(DeviceRecord& record) {
    std::memset(record.driveLetters, 0, sizeof record.driveLetters);
    char letter = FindLetterByMountedDevice(record.pathId);
    if (letter >= 'A' && letter <= 'Z') {
        record.firstLetter = letter;
        record.driveLetters[0] = letter;
        return true;
    }
    std::memset(record.driveLetters, 0, sizeof record.driveLetters);
    bool shared = false;
    record.firstLetter = FindLettersBySignature(record.deviceHandle, record.driveLetters,
                                                sizeof record.driveLetters, &shared);
    return shared || (record.firstLetter >= 'A' && record.firstLetter <= 'Z');
}

// Handles one interface; 0 to go on, or the result that ends the scan.
int DiscoverNamed(const char* path, const Names& names, int skipLetters) {
    DeviceRecord record{};
    CopyField(record.interfacePath, path);
    DeriveIdentityText(path, record.pathId, sizeof record.pathId);
    if (!StartsWithNoCase(record.pathId, "USBSTOR\\") &&
        !StartsWithNoCase(record.pathId, "SBP2\\")) {
        return 0;
    }
    record.busType = kBusUsb;
    CopyField(record.instanceId, record.pathId);
    if (!DevNodeAction(6, record.instanceId)) {
        return 0;
    }
    CopyField(record.parentId, record.instanceId);
    if (!DevNodeAction(1, record.parentId)) {
        return 0;
    }
    TakeRelatives(record);
    if (!Named(record.parentId, names)) {
        return 0;
    }
    if (!OpenRecordDevice(record, record.interfacePath, CommandRoute::ServicePipe)) {
        return 0;
    }
    if (!skipLetters && !TakeDriveLetters(record)) {
        CloseDeviceHandle(record);
        return 0;
    }
    uint8_t info[wire::kChipInfoSize] = {};
    if (ReadBelievedChipInfo(record, info, 30) != kZorvexOk) {
        CloseDeviceHandle(record);
        return 0;
    }
    TakeChipFields(record, info);
    if (StartsWithNoCase(record.pathId, "USBSTOR\\")) {
        TakeUsbIds(record);
    }
    record.duplicateCount = CountDuplicates(record.instanceId);
    return AppendRecord(record);
}

int EnumNamedInterfaces(const Names& names, int skipLetters) {
    int result = 0;
    for (const GUID* cls : {&GUID_DEVINTERFACE_DISK, &GUID_DEVINTERFACE_CDROM}) {
        HDEVINFO list =
            SetupDiGetClassDevsA(cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (list == INVALID_HANDLE_VALUE) {
            result = kZorvexFailed;
            break;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        for (DWORD member = 0;
             result == 0 && SetupDiEnumDeviceInterfaces(list, nullptr, cls, member, &data);
             ++member) {
            char path[kIdLength] = {};
            if (ReadInterfacePath(list, &data, path)) {
                result = DiscoverNamed(path, names, skipLetters);
            }
        }
        SetupDiDestroyDeviceInfoList(list);
        if (result != 0) {
            break;
        }
    }
    return result != 0 ? result : static_cast<int>(DeviceCount());
}

}  // namespace

int EnumDeviceByDriveHelper(const char (*names)[kIdLength], uint32_t nameCount, int skipLetters) {
    State().platformIsNT = IsWinNT() ? 1 : 0;
    Names copies;
    try {
        for (uint32_t i = 0; names && i < nameCount; ++i) {
            copies.emplace_back(names[i], strnlen(names[i], kIdLength - 1));
        }
    } catch (const std::bad_alloc&) {
        return kZorvexNoRoom;
    }
    if (!State().platformIsNT) {
        return EnumConfigManagerDrives(copies);
    }
    return EnumNamedInterfaces(copies, skipLetters);
}

}  // namespace zorvex
