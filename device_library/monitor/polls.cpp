// The polls the threads run with the library mutex held: the table
// refresh by name with its drive cache, the press polls by letter and by
// table position, the presence and event polls, and the stop-application
// table. A poll's device command goes out under the device's mutex, inside
// the library mutex; a device whose mutex is not had at once is left out
// of this cycle, so no poll holds the library mutex while a device is busy
// (a press during a busy stretch is seen a cycle later).
#include <cstring>
#include <functional>
#include <memory>

#include "core/device_table.h"
#include "core/library_state.h"
#include "discovery/table_routines.h"
#include "monitor/notification_thread.h"
#include "transport/aspi.h"
#include "transport/commands.h"
#include "transport/device_turn.h"
#include "win32/message.h"
#include "win32/sync.h"
#include "win32/time.h"
#include "win32/volume.h"

namespace zorvex {

namespace {

constexpr int kButtonPin = 8;
constexpr int kWatchedBits = 11;  // pins 0 to 10
constexpr int kInquiryBytes = 36;
constexpr DWORD kStopAppWaitPerDevice = 5000;  // the per-device exports' wait

// Library-wide, touched only with the library mutex held. Letter-keyed
// marks by (first letter, pin); the index-keyed polls have marks of their
// own, one per table position, shared between the two of them.
int pressFlags[kDriveRows][16] = {};
int indexMarks[kDriveRows] = {};
int presentCount = 0;
uint16_t lastStatusWord[kDriveRows] = {};
// The table the last presence poll left open for the client: the only
// open table a thread closes.
std::weak_ptr<TableGeneration> presenceTable;

DWORD Counter() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<DWORD>(count.QuadPart);
}

// Nothing is posted once the library has begun to stop.
void Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!PollingStopping()) {
        PostMessageA(HWND_BROADCAST, message, wParam, lParam);
    }
}

// Runs command on record index of the table under the device's mutex;
// false when the mutex was not had at once or the record is gone.
bool OnDevice(const Generation& generation, int index,
              const std::function<bool(const DeviceRecord&)>& command) {
    DeviceRecord record;
    if (PollingStopping() || !Table().Copy(generation, index, &record)) {
        return false;
    }
    DeviceTurn turn(record, 0, DeviceTurn::Abandoned::Had);
    return turn.Had() && command(record);
}

// The GPIO word read twice, each read by a command of its own.
bool ReadTwice(const Generation& generation, int index, uint32_t words[2]) {
    return OnDevice(generation, index, [&](const DeviceRecord& record) {
        uint16_t first = 0;
        uint16_t second = 0;
        if (!ReadGpioWord(record, &first) || !ReadGpioWord(record, &second)) {
            return false;
        }
        words[0] = first;
        words[1] = second;
        return true;
    });
}

// A press is posted once, when the mark is clear; two released reads
// clear it. Reads that disagree change nothing.
void Press(int& mark, bool pressed, bool released, UINT message, WPARAM wParam) {
    if (pressed) {
        if (!mark) {
            Broadcast(message, wParam, Counter());
        }
        mark = 1;
    } else if (released) {
        mark = 0;
    }
}

// The mask rule: pressed when some masked pin is low in each read (not
// necessarily the same one), released when none is low in either.
void MaskPress(int& mark, uint32_t mask, const uint32_t words[2], UINT message, WPARAM wParam) {
    bool lowFirst = (mask & ~words[0]) != 0;
    bool lowSecond = (mask & ~words[1]) != 0;
    Press(mark, lowFirst && lowSecond, !lowFirst && !lowSecond, message, wParam);
}

void PinPress(int& mark, int pin, const uint32_t words[2], UINT message, WPARAM wParam) {
    uint32_t bit = 1u << pin;
    Press(mark, (words[0] & bit) == 0 && (words[1] & bit) == 0,
          (words[0] & bit) != 0 && (words[1] & bit) != 0, message, wParam);
}

// The table by name, quick (no letter look-up) or full.
int Enumerate(const PollContext& c, bool quick) {
    CloseAllDevices();
    static_assert(sizeof(std::array<char, kIdLength>) == kIdLength);
    const auto* names = c.names.empty()
                            ? nullptr
                            : reinterpret_cast<const char(*)[kIdLength]>(c.names.data()->data());
    return EnumDeviceByDriveHelper(names, static_cast<uint32_t>(c.names.size()), quick ? 1 : 0);
}

// The row of the cache holding the record's disk, or -1.
int CacheRow(const DriveIdentityCache& cache, const DeviceRecord& record) {
    for (int r = 0; r < kDriveRows; ++r) {
        if (cache.instanceIds[r][0] &&
            std::strncmp(cache.instanceIds[r], record.instanceId, kIdLength) == 0) {
            return r;
        }
    }
    return -1;
}

// Full mode: the thread's rows and the library's letter rows anew.
void RebuildCache(DriveIdentityCache& cache) {
    std::memset(cache.letters, 0, sizeof cache.letters);
    std::memset(cache.instanceIds, 0, sizeof cache.instanceIds);
    std::memset(State().driveTable, 0, sizeof State().driveTable);
    Table().ForEach([&](int, DeviceRecord& record) {
        if (record.firstLetter < 'A' || record.firstLetter > 'Z') {
            return;
        }
        int row = record.firstLetter - 'A';
        CopyField(cache.letters[row], record.driveLetters);
        CopyField(cache.instanceIds[row], record.instanceId);
        CopyField(State().driveTable[row], record.driveLetters);
    });
}

// Quick mode: gives the record at index the letters of cache row r.
void RestoreLetters(const DriveIdentityCache& cache, int index, int r) {
    if (!IsWinNT()) {
        return;
    }
    Table().Update(index, [&](DeviceRecord& record) {
        record.firstLetter = static_cast<char>('A' + r);
        CopyField(record.driveLetters, cache.letters[r]);
    });
}

// The drive-mask step: a changed set of drives drops the table and then
// unloads the ASPI layer, and (unless keepQuick) makes this poll a full
// one. True for quick mode.
bool DriveMaskStep(PollContext& c, bool keepQuick) {
    uint32_t drives = GetLogicalDrives();
    bool quick = c.quickScan != 0;
    if (drives != c.cache.driveMask) {
        CloseAllDevicesAndLayer();
        c.cache.driveMask = drives;
        quick = quick && keepQuick;
    }
    return quick;
}

// Walks the records in quick mode: each found one gets its letters and
// then found(index, row); false at the first record the cache lacks.
bool WalkCache(PollContext& c, const std::function<void(int, int)>& found) {
    Generation generation = Table().Current();
    for (int i = 0; static_cast<uint32_t>(i) < Table().Count(generation); ++i) {
        DeviceRecord record;
        int r = Table().Copy(generation, i, &record) ? CacheRow(c.cache, record) : -1;
        if (r < 0) {
            return false;
        }
        RestoreLetters(c.cache, i, r);
        found(i, r);
    }
    return true;
}

// The table refreshed by name, left open: the device count, or 0 or the
// enumeration's negative result.
int RefreshFilteredTable(PollContext& c, bool keepQuick) {
    bool quick = DriveMaskStep(c, keepQuick);
    int found = Enumerate(c, quick);
    if (found > 0 && quick && WalkCache(c, [](int, int) {})) {
        return found;
    }
    if (found > 0 && quick) {
        found = Enumerate(c, false);
    }
    if (found > 0) {
        RebuildCache(c.cache);
    }
    return found;
}

// The press polls by first drive letter.
int PollByLetter(PollContext& c) {
    int found = RefreshFilteredTable(c, false);
    Generation generation = Table().Current();
    for (int i = 0; found > 0 && static_cast<uint32_t>(i) < Table().Count(generation); ++i) {
        DeviceRecord record;
        uint32_t words[2];
        if (!Table().Copy(generation, i, &record) || record.firstLetter < 'A' ||
            record.firstLetter > 'Z' || !ReadTwice(generation, i, words)) {
            continue;
        }
        int row = record.firstLetter - 'A';
        switch (c.kind) {
            case PollKind::GpioBits:
                for (int bit = 0; bit < kWatchedBits; ++bit) {
                    PinPress(pressFlags[row][bit], bit, words, c.messages[bit], row);
                }
                break;
            case PollKind::GpioMask:
                MaskPress(pressFlags[row][kButtonPin], c.gpioMask, words, c.messages[0], row);
                break;
            default:
                PinPress(pressFlags[row][kButtonPin], kButtonPin, words, c.messages[0], row);
                break;
        }
    }
    CloseAllDevices();
    return found;
}

// The press polls by table position: every bridge of the family, the
// first 26 positions watched.
int PollByIndex(PollContext& c) {
    CloseAllDevicesAndLayer();
    int found = EnumDevicePhysicalHelper();
    Generation generation = Table().Current();
    uint32_t count = found > 0 ? Table().Count(generation) : 0;
    for (int i = 0; i < kDriveRows && static_cast<uint32_t>(i) < count; ++i) {
        uint32_t words[2];
        if (!ReadTwice(generation, i, words)) {
            continue;
        }
        if (c.kind == PollKind::MaskByIndex) {
            MaskPress(indexMarks[i], c.gpioMask, words, c.messages[0], i);
        } else {
            PinPress(indexMarks[i], kButtonPin, words, c.messages[0], i);
        }
    }
    CloseAllDevices();
    return found;
}

// Presence: id 0 with no device, id 1 per device the cache knows; the
// table stays open for the client until the next unpaused cycle of any
// polling thread.
int PollDevicePresence(PollContext& c) {
    bool quick = DriveMaskStep(c, false);
    int found = Enumerate(c, quick);
    if (found > 0 && quick) {
        bool known = WalkCache(c, [&](int, int r) {
            if (IsWinNT()) {
                Broadcast(c.messages[1], 'A' + r, Counter());
            }
        });
        if (!known) {
            found = Enumerate(c, false);
            quick = false;
        }
    }
    if (found == 0) {
        Broadcast(c.messages[0], 0, Counter());
    }
    if (found <= 0) {
        CloseAllDevices();
        return found;
    }
    if (!quick) {
        RebuildCache(c.cache);
    }
    presenceTable = Table().Current();
    return found;
}

void NoDevice(const PollContext& c) {
    Broadcast(c.messages[0], 0, Counter());
    presentCount = 0;
    std::memset(lastStatusWord, 0, sizeof lastStatusWord);
}

// Events: presence as above with the INQUIRY answer, then the status
// words unless paused.
int PollDeviceEvents(PollContext& c, bool paused) {
    bool quick = DriveMaskStep(c, false);
    int found = Enumerate(c, quick);
    if (found > 0 && quick) {
        int hits = 0;
        Generation generation = Table().Current();
        bool known = WalkCache(c, [&](int i, int r) {
            ++hits;
            BYTE answer[kInquiryBytes];
            bool read = OnDevice(generation, i, [&](const DeviceRecord& record) {
                return InquiryHelper(record, answer, sizeof answer) == 0;
            });
            // Only a whole answer reaches the caller's buffer, and nothing
            // once the library has begun to stop.
            if (read && c.inquiry36 && !PollingStopping()) {
                std::memcpy(c.inquiry36, answer, sizeof answer);
                Broadcast(c.messages[1], 'A' + r, Counter());
            }
        });
        if (hits == 0 && presentCount != 0) {
            Broadcast(c.messages[0], 0, Counter());
            std::memset(lastStatusWord, 0, sizeof lastStatusWord);
        }
        presentCount = hits;
        if (!known) {
            found = Enumerate(c, false);
            quick = false;
        }
    }
    if (found == 0) {
        NoDevice(c);
    }
    if (found <= 0) {
        CloseAllDevices();
        return found;
    }
    if (!quick) {
        RebuildCache(c.cache);
    }
    Generation generation = Table().Current();
    uint32_t count = Table().Count(generation);
    for (int i = 0; !paused && i < kDriveRows && static_cast<uint32_t>(i) < count; ++i) {
        DeviceRecord record;
        uint16_t word = 0;
        if (!Table().Copy(generation, i, &record) ||
            !OnDevice(generation, i, [&](const DeviceRecord& device) {
                return VendorReadStatusWord(device, &word) != 0;
            })) {
            continue;
        }
        if (word != lastStatusWord[i]) {
            Broadcast(c.messages[2], record.firstLetter - 'A', word);
        }
        lastStatusWord[i] = word;
    }
    CloseAllDevices();
    return found;
}

}  // namespace

int RunPoll(PollContext& c, bool paused) {
    switch (c.kind) {
        case PollKind::GpioButton:
        case PollKind::GpioMask:
        case PollKind::GpioBits:
            return PollByLetter(c);
        case PollKind::ButtonByIndex:
        case PollKind::MaskByIndex:
            return PollByIndex(c);
        case PollKind::DevicePresence:
            return PollDevicePresence(c);
        case PollKind::DeviceEvents:
            return PollDeviceEvents(c, paused);
    }
    return 0;
}

bool ClosePresenceTable() {
    Generation generation = Table().Current();
    if (!generation || generation != presenceTable.lock()) {
        return true;
    }
    // Every device mutex first, each had at once, so no per-device call
    // uses the table as it goes; the generation keeps the mutex handles
    // until released.
    uint32_t count = Table().Count(generation);
    std::vector<HANDLE> held;
    bool all = true;
    for (int i = 0; all && static_cast<uint32_t>(i) < count; ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation, i, &record) || !record.deviceMutex) {
            continue;
        }
        DWORD taken = WaitForSingleObject(record.deviceMutex, 0);
        all = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
        if (all) {
            held.push_back(record.deviceMutex);
        }
    }
    if (all) {
        CloseAllDevices();
        presenceTable.reset();
    }
    for (HANDLE mutex : held) {
        ReleaseMutex(mutex);
    }
    return all;
}

StopAppTable::StopAppTable(const std::vector<std::array<char, kIdLength>>& names) {
    // Its drive cache lasts as long as the library, touched only with the
    // library mutex held.
    static PollContext worker;
    worker.names = names;
    worker.quickScan = 1;
    if (RefreshFilteredTable(worker, true) > 0) {
        generation_ = Table().Current();
    }
    DeviceRecord record;
    bool aspi = false;
    for (int i = 0; !aspi && Table().Copy(generation_, i, &record); ++i) {
        aspi = record.commandRoute == CommandRoute::Aspi;
    }
    if (aspi) {
        layer_ = HoldAspiLayer();
    }
    CloseAllDevices();
}

StopAppTable::~StopAppTable() {
    if (layer_) {
        LetGoOfAspiLayer(layer_);
    }
}

void StopAppTable::Send(uint16_t value, const std::function<bool()>& stopped) const {
    uint32_t count = Table().Count(generation_);
    for (int i = 0; static_cast<uint32_t>(i) < count && !stopped(); ++i) {
        DeviceRecord record;
        if (!Table().Copy(generation_, i, &record)) {
            continue;
        }
        DeviceTurn turn(record, count * kStopAppWaitPerDevice, DeviceTurn::Abandoned::Had);
        if (turn.Had() && !stopped()) {
            VendorApStartStop(record, value);
        }
    }
}

}  // namespace zorvex
