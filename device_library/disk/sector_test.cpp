// The read/write test: passes, comparison and the two-disk combination.
#include "disk/sector_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "chip/progress.h"
#include "disk/put_back.h"
#include "disk/speed_test.h"
#include "platform/clock.h"
#include "transport/command_frame.h"
#include "win32/file.h"

namespace zorvex {

namespace {

constexpr size_t kAlignment = 4096;  // unbuffered file calls want sector-aligned buffers
constexpr size_t kCompareStep = 1048576;

struct FreeAligned {
    void operator()(BYTE* bytes) const { std::free(bytes); }
};
using Buffer = std::unique_ptr<BYTE, FreeAligned>;

Buffer Allocate(DWORD bytes) {
    size_t size = (static_cast<size_t>(bytes) + kAlignment - 1) / kAlignment * kAlignment;
    auto* memory = static_cast<BYTE*>(std::aligned_alloc(kAlignment, size ? size : kAlignment));
    if (memory) {
        std::memset(memory, 0, size ? size : kAlignment);
    }
    return Buffer(memory);
}

struct Rates {
    double write = 0;
    double read = 0;
};

// Save, pattern, read back, restore: the four timed steps, whose rates
// alone are reported. The saved copy is believed before the pattern goes
// over it (the save's read counts as the first reply, each piece is read
// again), and once the pattern write has begun the copy goes back whatever
// happens after, read back by the same unit and compared: a failed pass
// does not leave the pattern, nor a copy altered on its way, on the disk.
int SectorPass(const DeviceRecord& record, DWORD start, const BYTE* pattern, BYTE* readBack,
               DWORD bytes, HWND window, UINT message, BYTE lun, Rates* rates) {
    Buffer saved = Allocate(bytes);
    if (!saved) {
        return kZorvexNoRoom;
    }
    double r1 = 0;
    double w1 = 0;
    double r2 = 0;
    double w2 = 0;
    const SectorRoute route = SectorRoute::Host(lun);
    // The two untimed runs report as the timed ones do, a bar run each.
    Progress believing(record, window, message, kProgressWriting, kProgressWriteFailed);
    Progress checking(record, window, message, kProgressWriting, kProgressWriteFailed);
    int result = ReadSpeedTestHelper(record, start, saved.get(), bytes, &r1, window, message, lun);
    if (result == 0) {
        result = believing.Begin(bytes >> 16, bytes)
                     ? BelieveSectors(record, route, start, saved.get(), bytes, true,
                                      kZorvexTransferFailed, &believing)
                     : kZorvexBadArgument;
    }
    if (result != 0) {
        return result;
    }
    bool overwritten = false;
    result = WriteSpeedTestHelper(record, start, pattern, bytes, &w1, window, message, lun,
                                  &overwritten);
    if (result == 0) {
        result = ReadSpeedTestHelper(record, start, readBack, bytes, &r2, window, message, lun);
    }
    int restored =
        WriteSpeedTestHelper(record, start, saved.get(), bytes, &w2, window, message, lun);
    // A table rebuilt meanwhile takes the reports away, never the check.
    Progress* report = checking.Begin(bytes >> 16, bytes) ? &checking : nullptr;
    int putBack = PutBackSectors(record, route, start, saved.get(), bytes, restored == 0,
                                 overwritten, report) == PutBack::NotBack
                      ? kZorvexTestAreaNotPutBack
                      : 0;
    for (int code : {putBack, result, restored}) {
        if (code != 0) {
            return code;
        }
    }
    rates->read = (r2 + r1) * 0.5;
    rates->write = (w1 + w2) * 0.5;
    return 0;
}

// Write, read back, delete; the file goes on every path.
int FilePass(const DeviceRecord& record, char letter, PatternGenerator& generator,
             const BYTE* pattern, BYTE* readBack, DWORD bytes, Rates* rates) {
    char path[32];
    std::snprintf(path, sizeof path, "%c:\\ReadWriteTest%04x.tmp", letter, generator.Draw());
    int result = FileWriteSpeedTestHelper(record, path, pattern, bytes, &rates->write, nullptr, 0);
    if (result == 0) {
        result = FileReadSpeedTestHelper(record, path, readBack, bytes, &rates->read, nullptr, 0);
    }
    bool deleted = DeleteFileA(path) != 0;
    if (result == 0 && !deleted) {
        return kZorvexCannotDelete;
    }
    return result;
}

// One disk: the pass its letter selects, then the comparison.
int DiskPass(const DeviceRecord& record, char letter, DWORD start, PatternGenerator& generator,
             const BYTE* pattern, BYTE* readBack, DWORD bytes, HWND window, UINT message, BYTE lun,
             Rates* rates) {
    // A test of nothing passes nothing, on either pass; the file pass then
    // makes no file.
    if (bytes == 0) {
        return kZorvexTransferFailed;
    }
    int result =
        letter ? FilePass(record, letter, generator, pattern, readBack, bytes, rates)
               : SectorPass(record, start, pattern, readBack, bytes, window, message, lun, rates);
    return result != 0 ? result : ComparePattern(pattern, readBack, bytes);
}

int Fail(const SectorTestOutputs& out, int disk, int result) {
    *out.writeMBs = 0.0;
    *out.readMBs = 0.0;
    *out.compareError = -1;
    *out.lowReadPort = disk;
    *out.lowWritePort = disk;
    *out.errorDataPort = disk;
    return result;
}

}  // namespace

int ComparePattern(const BYTE* pattern, const BYTE* readBack, uint64_t bytes) {
    for (uint64_t offset = 0; offset < bytes; offset += kCompareStep) {
        size_t size = std::min<uint64_t>(bytes - offset, kCompareStep);
        if (std::memcmp(pattern + offset, readBack + offset, size) != 0) {
            return kZorvexDataDiffer;
        }
    }
    return 0;
}

int ReadWriteSectorTest(const DeviceRecord& record, DWORD startSector, const SectorTestOutputs& out,
                        DWORD bytes, HWND progress, UINT message) {
    PatternGenerator generator(static_cast<uint32_t>(platform::UnixSeconds()));
    Buffer pattern = Allocate(bytes);
    Buffer readBack = Allocate(bytes);
    if (!pattern || !readBack) {
        return Fail(out, 0, kZorvexNoRoom);
    }
    for (DWORD i = 0; i < bytes; ++i) {
        pattern.get()[i] = static_cast<BYTE>(generator.Draw());
    }

    // Folding a second disk into the record keeps the first disk's own
    // letters apart and appends the second disk's; so a first disk without
    // a volume never takes the second disk's letter for its own.
    char firstLetter = record.lun2Present ? record.lun2Letters[0] : record.driveLetters[0];
    size_t firstCount = strnlen(record.lun2Letters, kLetterListLength);
    char secondLetter = firstCount < kLetterListLength - 1 ? record.driveLetters[firstCount] : 0;

    Rates first;
    int result = DiskPass(record, firstLetter, startSector, generator, pattern.get(),
                          readBack.get(), bytes, progress, message, 0, &first);
    if (result != 0) {
        return Fail(out, 0, result);
    }
    *out.writeMBs = first.write;
    *out.readMBs = first.read;
    *out.lowReadPort = 0;
    *out.lowWritePort = 0;
    *out.errorDataPort = -1;
    if (!record.lun2Present) {
        return 0;
    }

    DeviceRecord second = record;
    if (!OpenRecordDevice(second, record.lun2InterfacePath, CommandRoute::ServicePipe)) {
        return Fail(out, 1, kZorvexCannotOpen);
    }
    // The second disk's handle is in no table entry, so its pass could not
    // name its device in a progress message: it reports nothing.
    Rates other;
    std::memset(readBack.get(), 0, bytes);
    result = DiskPass(second, secondLetter, startSector, generator, pattern.get(), readBack.get(),
                      bytes, nullptr, 0, 1, &other);
    CloseDeviceHandle(second);
    if (result != 0) {
        return Fail(out, 1, result);
    }
    *out.writeMBs = other.write < first.write ? other.write : first.write;
    *out.lowWritePort = other.write < first.write ? 1 : 0;
    *out.readMBs = other.read < first.read ? other.read : first.read;
    *out.lowReadPort = other.read < first.read ? 1 : 0;
    *out.compareError = 0;
    return 0;
}

}  // namespace zorvex
