// Building, listing and releasing the device table.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/device_turn.h"
#include "usb_topology/usb_topology.h"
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
// by then, and none of it is undone.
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
        ReadBelievedChipInfo(record, info, 30);
    }
}

// The caller's letters, kept here until the enumeration's answer is known
// and written last (zeros after them, to the buffer's size), so an answer
// of -4 leaves the caller's buffer as it was.
class StagedLetters {
public:
    StagedLetters(char* buffer, int size) : buffer_(buffer), size_(size) {}

    // Letters for count records, zero until set; false (-2) when they do
    // not fit the caller's buffer (none, or a size below 1, holds none).
    bool Fit(uint32_t count) {
        if (!buffer_ || size_ < 1 || count > static_cast<uint32_t>(size_)) {
            return false;
        }
        try {
            letters_.assign(count, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ready_ = true;
        return true;
    }
    char& operator[](uint32_t index) { return letters_[index]; }
    // Within the library mutex, once no stop came.
    void CopyOut() const {
        if (ready_) {
            std::memset(buffer_, 0, size_);
            std::memcpy(buffer_, letters_.data(), letters_.size());
        }
    }

private:
    char* buffer_;
    int size_;
    std::string letters_;
    bool ready_ = false;
};

int StageLettersByIndex(StagedLetters& out) {
    if (!out.Fit(DeviceCount())) {
        return kZorvexNoRoom;
    }
    Table().ForEach([&](int index, DeviceRecord& record) {
        if (record.duplicateCount == 0) {
            out[index] = record.firstLetter;
        }
    });
    return 0;
}

// The letters of the records that repeat no device, from element 0: how
// many, or -2.
int StageLettersPacked(StagedLetters& out) {
    if (!out.Fit(DeviceCount())) {
        return kZorvexNoRoom;
    }
    uint32_t written = 0;
    Table().ForEach([&](int, DeviceRecord& record) {
        if (record.duplicateCount == 0) {
            out[written++] = record.firstLetter;
        }
    });
    return static_cast<int>(written);
}

// The close exports' device waits: each device mutex of the table in turn,
// for the table's count x 5000 ms, released at once, so an idle device is
// never held through another's wait. Nothing is retired or closed here:
// true when every one was had.
bool EveryDeviceHad() {
    Generation generation = Table().Current();
    uint32_t count = Table().Count(generation);
    for (int i = 0; static_cast<uint32_t>(i) < count; ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, i, &record) || !record.deviceMutex) {
            continue;
        }
        DWORD result = WaitForSingleObject(record.deviceMutex, count * kDeviceWaitPerDevice);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
            return false;
        }
        ReleaseMutex(record.deviceMutex);
    }
    return true;
}

// Both closes, once every device was had and with the library mutex held.
// A call still running keeps its generation, handles and all.
int DropTable() {
    CloseAllDevices();
    DropDeviceMutexes();
    return 0;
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
int EnumDeviceByName(char (*names)[260], int nameCount, StagedLetters& letters) {
    StartEnumeration(true);
    ClearDriveTable();
    int found = EnumDeviceByDriveHelper(names, nameCount > 0 ? nameCount : 0, 0);
    if (found <= 0) {
        return found;
    }
    RefreshDriveTable();
    int written = StageLettersPacked(letters);
    if (written < 0) {
        return written;
    }
    PostEnumerationCommands();
    ScanUsbTopology();
    return written;
}

// The steps of an enumeration by index: the old table dropped, the
// discovery, the port data, the drive-letter rows, the caller's letters by
// index when it gave a buffer (lettersError, when given, is stored when
// they do not fit) and the post-enumeration commands. The device count, or
// the failing step's result.
int EnumerateByIndex(int (*discover)(), char* buffer, int size, StagedLetters& letters,
                     const ZorvexLibraryError* lettersError) {
    StartEnumeration(true);
    ClearDriveTable();
    int found = discover();
    if (found <= 0) {
        return found;
    }
    ScanUsbTopology();
    RefreshDriveTable();
    if (buffer && size > 0) {
        if (int staged = StageLettersByIndex(letters); staged < 0) {
            if (lettersError) {
                SetLibraryError(*lettersError);
            }
            return staged;
        }
    }
    PostEnumerationCommands();
    return static_cast<int>(DeviceCount());
}

// The letters asked for are read from the buffer the table's letters go
// to, before anything is staged.
int ForceDriveEnumDevice(int letterCount, const char* asked, StagedLetters& letters) {
    StartEnumeration(false);  // the ASPI layer stays as it is
    if (int built = EnumDrivesByLetter(letterCount, asked); built < 0) {
        return built;
    }
    uint32_t count = DeviceCount();
    if (count == 0) {
        return 0;
    }
    if (!letters.Fit(count)) {
        return kZorvexNoRoom;
    }
    Table().ForEach([&](int index, DeviceRecord& record) { letters[index] = record.firstLetter; });
    return static_cast<int>(count);
}

}  // namespace

}  // namespace zorvex

using namespace zorvex;

int ZorvexEnumDevicePhysical(char* letters, int size) {
    StagedLetters out(letters, size);
    return RunTableWide({
        .work =
            [&] { return EnumerateByIndex(EnumDevicePhysicalHelper, letters, size, out, nullptr); },
        .publish = [&] { out.CopyOut(); },
    });
}

// Its device waits come before the library mutex's, and hold no device
// while it waits for that mutex.
int ZorvexCloseDevicePhysical() {
    return RunTableWide({
        .work = DropTable,
        .before = [] { return EveryDeviceHad() ? 0 : static_cast<int>(kZorvexTimedOut); },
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
    StagedLetters out(letters, size);
    return RunTableWide({
        .work = [&] { return EnumDeviceByName(names, nameCount, out); },
        .publish = [&] { out.CopyOut(); },
    });
}

int ZorvexEnumDevicePhysicalVelmo(char* letters, int size) {
    static constexpr ZorvexLibraryError kLettersError = kZorvexErrorLettersRoom;
    StagedLetters out(letters, size);
    // The previous table goes first, so a second enumeration without a
    // close builds the same table.
    return RunTableWide({
        .work =
            [&] {
                return EnumerateByIndex(EnumDeviceVariantHelper, letters, size, out,
                                        &kLettersError);
            },
        .publish = [&] { out.CopyOut(); },
        .timedOut =
            [] {
                SetLibraryError(kZorvexErrorApiWait);
                return static_cast<int>(kZorvexErrorApiWait);
            },
    });
}

// The library mutex first, then the device waits within it.
int ZorvexCloseDevicePhysicalVelmo() {
    return RunTableWide({
        .work = [] { return EveryDeviceHad() ? DropTable() : static_cast<int>(kZorvexTimedOut); },
        .stopped =
            [] {
                SetLibraryError(kZorvexErrorNotStarted);
                return static_cast<int>(kZorvexErrorNotStarted);
            },
    });
}

int ZorvexForceDriveEnumDevice(int letterCount, char* letters, int size) {
    StagedLetters out(letters, size);
    return RunTableWide({
        .work = [&] { return ForceDriveEnumDevice(letterCount, letters, out); },
        .publish = [&] { out.CopyOut(); },
    });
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
