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

// Waits for a device mutex the table's count times 5000 ms; true when it
// is held. A mutex its owner left abandoned counts as not had, as in the
// per-device frame, and is given back at once.
bool TakeDeviceMutex(HANDLE mutex, uint32_t count) {
    DWORD waited = WaitForSingleObject(mutex, count * kDeviceWaitPerDevice);
    if (waited == WAIT_ABANDONED) {
        ReleaseMutex(mutex);  // ours now, though its owner died with it
    }
    return waited == WAIT_OBJECT_0;
}

// Commands some bridges want after an enumeration. Their answers change
// nothing; only a device mutex that cannot be had ends the enumeration.
constexpr uint32_t kIdentifyBytes = 512;

int PostEnumerationCommands() {
    Generation generation = Table().Current();
    uint32_t count = Table().Count(generation);
    for (uint32_t i = 0; i < count; ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, static_cast<int>(i), &record) || record.busType != kBusUsb) {
            continue;
        }
        if (!record.deviceMutex) {
            return kZorvexTimedOut;
        }
        if (!TakeDeviceMutex(record.deviceMutex, count)) {
            return kZorvexTimedOut;
        }
        if (record.hasConfigMemory && record.bridgeModel == 0x6D13 && record.infoWordsMatch) {
            // The drive is asked twice for its identity through the
            // tunnel before the chip is read again; none of the answers
            // is used.
            AtaCommandBlock identify{};
            identify.dataIn = 1;
            identify.transferLength = kIdentifyBytes;
            identify.device = 0xA0;
            identify.command = 0xEC;
            uint8_t identity[kIdentifyBytes];
            for (int i = 0; i < 2; ++i) {
                VendorAtaCommand(record, identify, identity, sizeof identity, 0, 0, 1);
            }
            uint8_t info[wire::kChipInfoSize];
            ReadChipInfoBlock(record, info, sizeof info, 30);
        }
        ReleaseMutex(record.deviceMutex);
    }
    return 0;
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

// An enumeration's drop of the table it replaces. Device mutexes are named
// by index, and the next table may give a device another index: so first
// every old record's mutex is taken, in table order, and held until the old
// table is gone, so no operation runs on it as it goes and none starts on
// it afterwards (the frame then finds its table replaced). On a time-out
// the mutexes taken so far are released and nothing is closed. With
// Handles::Close each record's handle and mutex are closed before the drop.
int DropTableHoldingDevices(Handles handles = Handles::Keep) {
    // Every enumeration starts here: an error stored before it (a full disk
    // since freed) must not be read as this enumeration's.
    State().lastError = 0;
    Generation generation = Table().Current();  // keeps the held handles open
    uint32_t count = Table().Count(generation);
    std::vector<HANDLE> held;
    for (int i = 0; static_cast<uint32_t>(i) < count; ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, i, &record) || !record.deviceMutex) {
            continue;
        }
        if (!TakeDeviceMutex(record.deviceMutex, count)) {
            for (HANDLE mutex : held) {
                ReleaseMutex(mutex);
            }
            return kZorvexTimedOut;
        }
        held.push_back(record.deviceMutex);
    }
    for (int i = 0; handles == Handles::Close && static_cast<uint32_t>(i) < count; ++i) {
        DeviceRecord record;
        if (Table().Copy(generation, i, &record) && record.deviceMutex) {
            CloseRecordHandle(generation, i, record);
            Table().RetireMutex(generation, i);
        }
    }
    CloseAllDevices();
    for (HANDLE mutex : held) {
        ReleaseMutex(mutex);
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

int EnumDeviceByName(char (*names)[260], int nameCount, char* letters, int size) {
    if (int dropped = DropTableHoldingDevices(); dropped < 0) {
        return dropped;
    }
    UnloadAspiLayer();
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
    if (int post = PostEnumerationCommands(); post < 0) {
        return post;
    }
    ScanUsbTopology();
    return written;
}

// The steps of an enumeration by index once the old table is gone: the
// discovery, the port data, the drive-letter rows, the caller's letters by
// index (lettersError, when given, is stored when they do not fit) and the
// post-enumeration commands. The device count, or the failing step's result.
int EnumerateByIndex(int (*discover)(), char* letters, int size,
                     const ZorvexLibraryError* lettersError) {
    UnloadAspiLayer();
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
    if (int post = PostEnumerationCommands(); post < 0) {
        return post;
    }
    return static_cast<int>(DeviceCount());
}

int EnumerateVelmo(char* letters, int size) {
    // The previous table goes first, so a second enumeration without a
    // close builds the same table.
    if (DropTableHoldingDevices(Handles::Close) < 0) {
        SetLibraryError(kZorvexErrorDeviceWait);
        return static_cast<int>(kZorvexErrorDeviceWait);
    }
    static constexpr ZorvexLibraryError kLettersError = kZorvexErrorLettersRoom;
    return EnumerateByIndex(EnumDeviceVariantHelper, letters, size, &kLettersError);
}

int ForceDriveEnumDevice(int letterCount, char* letters, int size) {
    if (int dropped = DropTableHoldingDevices(); dropped < 0) {
        return dropped;
    }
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
    return RunTableWide([&] {
        if (int dropped = DropTableHoldingDevices(); dropped < 0) {
            return dropped;
        }
        return EnumerateByIndex(EnumDevicePhysicalHelper, letters, size, nullptr);
    });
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
    if (!TakeApiMutex(kApiWait)) {
        SetLibraryError(kZorvexErrorApiWait);
        return static_cast<int>(kZorvexErrorApiWait);
    }
    int result = EnumerateVelmo(letters, size);
    ReleaseApiMutex();
    return result;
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
