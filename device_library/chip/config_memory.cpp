// The configuration-memory routines: each checks its arguments against the
// path its record names, chosen once here, then lets the path identify its
// part and do the work.
#include "chip/config_memory.h"

#include "chip/memory_path.h"
#include "core/believed_read.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

constexpr uint32_t kImage = wire::kImageSize;
// WriteEepromHelper hands this to Rewrite as its limit of tries; WriteSectorHelper passes 1 to the
// same call.
constexpr int kImageWriteAttempts = 3;

// The flash path keeps a reference to `record`, not a copy, so the record must outlive the
// returned path. The helpers hold their by-value record until they return, which covers that. The
// defaults serve calls that report no progress.
std::unique_ptr<MemoryPath> ChoosePath(DeviceRecord& record, HWND window = nullptr,
                                       UINT message = 0) {
    return record.hasFlashPart ? FlashMemoryPath(record, window, message)
                               : CommandMemoryPath(record, window, message);
}

// The 64-bit sum cannot wrap for DWORD arguments. With a Space of 0x10000, address 0xFF00 and
// length 0x100 end exactly at the limit and fit; address 0xFF01 with the same length does not.
bool Fits(const MemoryPath& path, uint64_t address, uint64_t length) {
    return address + length <= path.Space();
}

// Stays inside the 256 image bytes and, unlike DirectRange, refuses an empty range. Address 0xF0
// with length 0x10 ends at 256 and passes; 0xF1 with the same length is refused.
bool EepromRange(const void* data, DWORD address, DWORD length) {
    return data && length >= 1 && length <= kImage && uint64_t(address) + length <= kImage;
}

// Direct ranges: anywhere in the memory, never wrapped.
bool DirectRange(const MemoryPath& path, const void* data, DWORD address, DWORD length) {
    return (data || length == 0) && Fits(path, address, length);
}

// The direct-range helpers' common start: the range checked against the
// chosen path and the memory identified before `act` runs on the path.
template <class Act>
int OnDirectRange(DeviceRecord& record, const void* data, DWORD address, DWORD length, HWND window,
                  UINT message, Act act) {
    auto path = ChoosePath(record, window, message);
    if (!DirectRange(*path, data, address, length)) {
        return kZorvexBadArgument;
    }
    // On the flash path Identify sets the row that later reads, erases and writes use, so `act`
    // must not run before it.
    if (int failed = path->Identify()) {
        return failed;
    }
    return act(*path);
}

// A believed read whose bar fills once, with the first read that
// succeeds; the reads that confirm it report nothing.
int ReadReported(MemoryPath& path, BYTE* buffer, DWORD address, DWORD length) {
    // Captured by reference, so it keeps its value from one call of the lambda to the next; this
    // is how a later call knows that the bar is already full.
    bool filled = false;
    auto read = [&](BYTE* into) {
        if (filled) {
            return path.ReadAgain(into, address, length);
        }
        const int result = path.Read(into, address, length);
        // A failed read leaves this false, so the next try goes through Read and reports progress
        // again.
        filled = result == kZorvexOk;
        return result;
    };
    return ReadBelieved(buffer, length, read, kZorvexReadsDisagree);
}

}  // namespace

int EraseFirmwareHelper(DeviceRecord record, HWND window, UINT message) {
    auto path = ChoosePath(record, window, message);
    if (!path->FirmwareRoom()) {
        return kZorvexNoFirmwareRoom;
    }
    if (int failed = path->Identify()) {
        return failed;
    }
    return path->EraseFirmware();
}

int WriteFirmwareHelper(DeviceRecord record, const BYTE* data, DWORD length, HWND window,
                        UINT message) {
    auto path = ChoosePath(record, window, message);
    if (!data || length == 0) {
        return kZorvexBadArgument;
    }
    if (!path->FirmwareRoom()) {
        return kZorvexNoFirmwareRoom;
    }
    // The firmware starts at kFirmwareBase, so the room for it is Space less that base, not all of
    // Space.
    if (!Fits(*path, wire::kFirmwareBase, length)) {
        return kZorvexBadArgument;
    }
    if (int failed = path->Identify()) {
        return failed;
    }
    return path->WriteFirmware(data, length);
}

int ReadFirmwareHelper(DeviceRecord record, BYTE* buffer, DWORD length, HWND window, UINT message) {
    auto path = ChoosePath(record, window, message);
    // Only whole multiples of the 256-byte image size are read: 512 passes, while 300 leaves a
    // remainder of 44 and is refused.
    if (!buffer || length == 0 || length % kImage || !Fits(*path, wire::kFirmwareBase, length)) {
        return kZorvexBadArgument;
    }
    if (int failed = path->Identify()) {
        return failed;
    }
    return ReadReported(*path, buffer, wire::kFirmwareBase, length);
}

int WriteEepromHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    if (!EepromRange(data, address, length)) {
        return kZorvexBadArgument;
    }
    auto path = ChoosePath(record, window, message);
    if (int failed = path->Identify()) {
        return failed;
    }
    // On flash, Rewrite first reads the whole erase units around the range, so that the
    // neighbouring bytes can be written back after the erase.
    return path->Rewrite(data, address, length, kImageWriteAttempts);
}

int ReadEepromHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message) {
    if (!EepromRange(buffer, address, length)) {
        return kZorvexBadArgument;
    }
    return ReadBelievedHelper(record, buffer, address, length, window, message);
}

int EraseChipHelper(DeviceRecord record, HWND window, UINT message) {
    auto path = ChoosePath(record, window, message);
    if (int failed = path->Identify()) {
        return failed;
    }
    // Unlike EraseFirmware on the flash path, this writes no image back.
    return path->EraseChip();
}

int EraseSectorHelper(DeviceRecord record, DWORD address, DWORD length, HWND window, UINT message) {
    auto path = ChoosePath(record, window, message);
    if (!Fits(*path, address, length)) {
        return kZorvexBadArgument;
    }
    if (int failed = path->Identify()) {
        return failed;
    }
    return path->EraseRange(address, length);
}

int ReadDirectHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message) {
    return OnDirectRange(record, buffer, address, length, window, message,
                         [&](MemoryPath& path) { return path.Read(buffer, address, length); });
}

int ReadBelievedHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                       UINT message) {
    return OnDirectRange(record, buffer, address, length, window, message, [&](MemoryPath& path) {
        return ReadReported(path, buffer, address, length);
    });
}

int WriteSectorHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    // With one attempt, a failed erase, write or compare on flash goes straight back to the
    // caller.
    return OnDirectRange(record, data, address, length, window, message,
                         [&](MemoryPath& path) { return path.Rewrite(data, address, length, 1); });
}

int WriteDirectHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    // On the flash path Write does no erase, so the range must have been erased beforehand for the
    // data to land as given.
    return OnDirectRange(record, data, address, length, window, message,
                         [&](MemoryPath& path) { return path.Write(data, address, length); });
}

bool DirectRangeFits(DeviceRecord record, DWORD address, uint64_t length) {
    return Fits(*ChoosePath(record), address, length);
}

int ChipLockHelper(DeviceRecord record, int lock) {
    auto path = ChoosePath(record);
    if (int failed = path->Identify()) {
        return failed;
    }
    return path->Lock(lock);
}

// `locked` must point to an int, for it is set to 0 before anything can fail. A 0 therefore means
// unlocked only when the result is kZorvexOk.
int ChipLockCheckHelper(DeviceRecord record, int* locked) {
    *locked = 0;
    auto path = ChoosePath(record);
    if (int failed = path->Identify()) {
        return failed;
    }
    return path->LockState(locked);
}

int GetChipIdHelper(DeviceRecord record, WORD* flashId, int* row) {
    // Identify is not called first: on flash, ChipId runs the identification itself with the
    // caller's two pointers.
    return ChoosePath(record)->ChipId(flashId, row);
}

}  // namespace zorvex
