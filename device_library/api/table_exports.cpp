// Building, listing and releasing the device table.
#include <cstring>
#include <string>
#include <vector>

#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "transport/aspi.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/device_turn.h"
#include "usb_topology/usb_topology.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

void ClearDriveTable() {
    std::memset(State().driveTable, 0, sizeof State().driveTable);
}

void RefreshDriveTable() {
    Table().ForEach([](int, DeviceRecord& record) {
        if (record.firstLetter >= 'A' && record.firstLetter <= 'Z') {
            CopyField(State().driveTable[record.firstLetter - 'A'], record.driveLetters);
        }
    });
}

// Commands some bridges want after an enumeration. Their answers change
// nothing, so a device that is not had at once (busy, abandoned by its
// owner, or a record without a mutex) is passed over: the table is built
// and the caller's letters written by then, and none of it is undone.
constexpr uint32_t kIdentifyBytes = 512;

void PostEnumerationCommands() {
    Generation generation = Table().Current();
    uint32_t count = Table().Count(generation);
    for (uint32_t i = 0; i < count; ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, static_cast<int>(i), &record) || record.busType != kBusUsb) {
            continue;
        }
        DeviceTurn turn(record, 0, DeviceTurn::Abandoned::Refused);
        if (!turn.Had() ||
            !(record.hasConfigMemory && record.bridgeModel == 0x6D13 && record.infoWordsMatch)) {
            continue;
        }
        // The drive is asked twice for its identity through the tunnel
        // before the chip is read again; none of the answers is used.
        AtaCommandBlock identify{};
        identify.dataIn = 1;
        identify.transferLength = kIdentifyBytes;
        identify.device = 0xA0;
        identify.command = 0xEC;
        uint8_t identity[kIdentifyBytes];
        for (int n = 0; n < 2; ++n) {
            VendorAtaCommand(record, identify, identity, sizeof identity, 0, 0, 1);
        }
        uint8_t info[wire::kChipInfoSize];
        ReadChipInfoBlock(record, info, sizeof info, 30);
    }
}

// Zeroes the caller's letters buffer; false when count letters do not fit
// (a size below 1 holds none).
bool ClearLetters(char* letters, int size, uint32_t count) {
    if (size < 1 || count > static_cast<uint32_t>(size)) {
        return false;
    }
    std::memset(letters, 0, size);
    return true;
}

int WriteLettersByIndex(char* letters, int size) {
    if (!ClearLetters(letters, size, DeviceCount())) {
        return kZorvexNoRoom;
    }
    Table().ForEach([&](int index, DeviceRecord& record) {
        if (record.duplicateCount == 0) {
            letters[index] = record.firstLetter;
        }
    });
    return 0;
}

enum class Handles { Keep, Close };

// A record's device handle closed ahead of the table's drop (marked
// closed, so the drop does not close it again).
void CloseRecordHandle(const Generation& generation, int index, const DeviceRecord& record) {
    if (CloseDeviceHandle(record)) {
        Table().Update(generation, index,
                       [](DeviceRecord& entry) { entry.deviceHandle = INVALID_HANDLE_VALUE; });
    }
}

// The close exports: waits for each device mutex in table order, then
// closes it; with Handles::Close the record's device handle goes first.
int ReleaseDeviceMutexes(Handles handles = Handles::Keep) {
    Generation generation = Table().Current();
    for (int i = 0; static_cast<uint32_t>(i) < Table().Count(generation); ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, i, &record) || !record.deviceMutex) {
            continue;
        }
        DWORD result = WaitForSingleObject(record.deviceMutex,
                                           Table().Count(generation) * kDeviceWaitPerDevice);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
            return kZorvexTimedOut;
        }
        if (handles == Handles::Close) {
            CloseRecordHandle(generation, i, record);
        }
        ReleaseMutex(record.deviceMutex);
        Table().RetireMutex(generation, i);
    }
    return 0;
}

int WriteLettersPacked(char* letters, int size) {
    if (!letters || !ClearLetters(letters, size, DeviceCount())) {
        return kZorvexNoRoom;
    }
    int written = 0;
    Table().ForEach([&](int, DeviceRecord& record) {
        if (record.duplicateCount == 0) {
            letters[written++] = record.firstLetter;
        }
    });
    return written;
}

// Every enumeration starts here: the table it replaces goes (with the ASPI
// layer, unless the enumeration keeps it), and an error stored before it (a
// full disk since freed) must not be read as this enumeration's.
void StartEnumeration(bool releaseLayer) {
    State().lastError = 0;
    if (releaseLayer) {
        CloseAllDevicesAndLayer();
    } else {
        CloseAllDevices();
    }
}

// An enumeration drops the table it replaces without waiting for any
// device: a call in progress keeps its generation (records, handles and
// mutexes) to its end, and one still waiting for its device's mutex finds
// its table gone and sends nothing. The mutexes follow devices, so the
// same device keeps its mutex in the new table, whatever its index.
int EnumDeviceByName(char (*names)[260], int nameCount, char* letters, int size) {
    StartEnumeration(true);
    ClearDriveTable();
    int found = EnumDeviceByDriveHelper(names, nameCount > 0 ? nameCount : 0, 0);
    if (found <= 0) {
        return found;
    }
    RefreshDriveTable();
    int written = WriteLettersPacked(letters, size);
    if (written < 0) {
        return written;
    }
    PostEnumerationCommands();
    ScanUsbTopology();
    return written;
}

// The steps of an enumeration by index: the old table dropped, the
// discovery, the port data, the drive-letter rows, the caller's letters by
// index (lettersError, when given, is stored when they do not fit) and the
// post-enumeration commands. The device count, or the failing step's result.
int EnumerateByIndex(int (*discover)(), char* letters, int size,
                     const ZorvexLibraryError* lettersError) {
    StartEnumeration(true);
    ClearDriveTable();
    int found = discover();
    if (found <= 0) {
        return found;
    }
    ScanUsbTopology();
    RefreshDriveTable();
    if (letters && size > 0) {
        if (int written = WriteLettersByIndex(letters, size); written < 0) {
            if (lettersError) {
                SetLibraryError(*lettersError);
            }
            return written;
        }
    }
    PostEnumerationCommands();
    return static_cast<int>(DeviceCount());
}

int ForceDriveEnumDevice(int letterCount, char* letters, int size) {
    StartEnumeration(false);  // the ASPI layer stays as it is
    if (int built = EnumDrivesByLetter(letterCount, letters); built < 0) {
        return built;
    }
    uint32_t count = DeviceCount();
    if (count == 0) {
        return 0;
    }
    if (!ClearLetters(letters, size, count)) {
        return kZorvexNoRoom;
    }
    Table().ForEach([&](int index, DeviceRecord& record) { letters[index] = record.firstLetter; });
    return static_cast<int>(count);
}

}  // namespace

}  // namespace zorvex

using namespace zorvex;

int ZorvexEnumDevicePhysical(char* letters, int size) {
    return RunTableWide(
        [&] { return EnumerateByIndex(EnumDevicePhysicalHelper, letters, size, nullptr); });
}

int ZorvexCloseDevicePhysical() {
    if (!State().started) {
        return kNotStarted;
    }
    if (int released = ReleaseDeviceMutexes(); released < 0) {
        return released;
    }
    return RunTableWide([] {
        CloseAllDevicesHelper();
        DropDeviceMutexes();
        return 0;
    });
}

int ZorvexCloseDevice() {
    return ZorvexCloseDevicePhysical();
}

int ZorvexEnumDevice(char (*names)[260], int nameCount, char* letters, int size) {
    if (!State().started) {
        return kNotStarted;
    }
    for (int i = 0; names && i < nameCount; ++i) {
        for (char* c = names[i]; c < names[i] + 260 && *c; ++c) {
            if (*c == ' ') {
                *c = '_';
            }
        }
    }
    return RunTableWide([&] { return EnumDeviceByName(names, nameCount, letters, size); });
}

int ZorvexEnumDevicePhysicalVelmo(char* letters, int size) {
    if (!State().started) {
        return kNotStarted;
    }
    static constexpr ZorvexLibraryError kLettersError = kZorvexErrorLettersRoom;
    // The previous table goes first, so a second enumeration without a
    // close builds the same table.
    return RunTableWide(
        [&] { return EnumerateByIndex(EnumDeviceVariantHelper, letters, size, &kLettersError); },
        [] {
            SetLibraryError(kZorvexErrorApiWait);
            return static_cast<int>(kZorvexErrorApiWait);
        });
}

int ZorvexCloseDevicePhysicalVelmo() {
    if (!State().started || !State().apiMutex) {
        SetLibraryError(kZorvexErrorNotStarted);
        return static_cast<int>(kZorvexErrorNotStarted);
    }
    return RunTableWide([] {
        if (int released = ReleaseDeviceMutexes(Handles::Close); released < 0) {
            return released;
        }
        CloseAllDevices();
        DropDeviceMutexes();
        return 0;
    });
}

int ZorvexForceDriveEnumDevice(int letterCount, char* letters, int size) {
    return RunTableWide([&] { return ForceDriveEnumDevice(letterCount, letters, size); });
}

int ZorvexForceEnumDevice(int letterCount, char* letters, int size) {
    return ZorvexForceDriveEnumDevice(letterCount, letters, size);
}

int ZorvexEnumDeviceType(int index, char* text, int size) {
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) -> int {
        if (!text || size <= 0) {
            return kZorvexBadArgument;
        }
        std::memset(text, 0, size);
        static const char* const kBus[] = {"", "ATA", "SCSI", "USB", "1394"};
        static const char* const kClass[] = {"", " DISK", " CDROM", " STORAGE"};
        std::string type;
        if (record.busType >= 1 && record.busType <= 4) {
            type = kBus[record.busType];
        }
        if (record.deviceClass >= 1 && record.deviceClass <= 3) {
            type += kClass[record.deviceClass];
        }
        if (type.size() >= static_cast<size_t>(size)) {
            return kZorvexNoRoom;
        }
        std::memcpy(text, type.c_str(), type.size() + 1);
        return 0;
    });
}
