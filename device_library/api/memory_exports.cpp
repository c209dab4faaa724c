// Configuration memory and firmware: lock, erase, read and write of the
// image, the firmware area and any range; the flash part's id; and the
// 4 KB block at the top of a 64 KB memory.
#include <vector>

#include "api/frame.h"
#include "api/letter_form.h"
#include "chip/config_memory.h"
#include "core/device_table.h"
#include "device_library/zorvex.h"

using namespace zorvex;

namespace {

// The block starts at 60 KB: 0xF000 is 61440, and 61440 + 4096 = 65536, the whole 64 KB. The three
// constants must keep that sum, since the copies below rely on it to stay inside their scratch
// memory.
constexpr DWORD kTopBlock = 0xF000;
constexpr DWORD kTopBlockSize = 4096;
constexpr DWORD kWholeMemory = 0x10000;

// Index form of a routine that takes the record first.
template <typename Work>
int OnDevice(int index, Work work) {
    // The work is called with the device's record, and its int result becomes the export's answer.
    return RunPerDevice(index, BusCheck::UsbOnly, work);
}

bool TopLength(DWORD length) {
    // Accepts 1 to 4096. Zero is refused as well as 4097, and the upper limit keeps kTopBlock +
    // length within the 64 KB scratch.
    return length != 0 && length <= kTopBlockSize;
}

}  // namespace

namespace zorvex {

bool FirstDeviceHasLetter() {
    DeviceRecord first;
    // Works on a copy of row 0 of the current table. When that row cannot be copied the answer is
    // false, and the letter of the unfilled record is not looked at.
    return Table().Copy(Table().Current(), 0, &first) && first.firstLetter != 0;
}

}  // namespace zorvex

int ZorvexChipLockPhysical(int index, int lock) {
    // The lock value goes to the helper unchanged. The 60K write below uses 0 to unlock and 1 to
    // lock again.
    return OnDevice(index, [&](const DeviceRecord& r) { return ChipLockHelper(r, lock); });
}

int ZorvexChipLockCheckPhysical(int index, int* locked) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        // The null test sits inside the work, so it is reached only once RunPerDevice has accepted
        // the index.
        return locked ? ChipLockCheckHelper(r, locked) : kZorvexBadArgument;
    });
}

int ZorvexEraseChipPhysical(int index, HWND progress, UINT message) {
    // The progress window and message are handed through to the helper, here and in the other long
    // operations of this file.
    return OnDevice(index,
                    [&](const DeviceRecord& r) { return EraseChipHelper(r, progress, message); });
}

int ZorvexEraseFirmwarePhysical(int index, HWND progress, UINT message) {
    return OnDevice(
        index, [&](const DeviceRecord& r) { return EraseFirmwareHelper(r, progress, message); });
}

int ZorvexReadFirmwarePhysical(int index, BYTE* buffer, DWORD length, HWND progress, UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        return ReadFirmwareHelper(r, buffer, length, progress, message);
    });
}

int ZorvexWriteFirmwarePhysical(int index, const BYTE* firmware, DWORD length, HWND progress,
                                UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        return WriteFirmwareHelper(r, firmware, length, progress, message);
    });
}

int ZorvexEepromReadPhysical(int index, BYTE* buffer, DWORD address, DWORD length, HWND progress,
                             UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        // Has a helper of its own, apart from the one behind ZorvexReadDirectPhysical, so a change
        // to one read path does not carry over to the other.
        return ReadEepromHelper(r, buffer, address, length, progress, message);
    });
}

int ZorvexEraseSectorPhysical(int index, DWORD address, DWORD length, HWND progress, UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        return EraseSectorHelper(r, address, length, progress, message);
    });
}

int ZorvexReadDirectPhysical(int index, BYTE* buffer, DWORD address, DWORD length, HWND progress,
                             UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        // Goes through ReadBelievedHelper, the read that the 60K write also relies on.
        // ReadDirectHelper is used by the 60K read instead.
        return ReadBelievedHelper(r, buffer, address, length, progress, message);
    });
}

int ZorvexWriteSectorPhysical(int index, const BYTE* data, DWORD address, DWORD length,
                              HWND progress, UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        return WriteSectorHelper(r, data, address, length, progress, message);
    });
}

int ZorvexEepromWritePhysical(int index, const BYTE* data, DWORD address, DWORD length,
                              HWND progress, UINT message) {
    // The same operation as the sector write under a second name, so any change to
    // ZorvexWriteSectorPhysical changes this export too.
    return ZorvexWriteSectorPhysical(index, data, address, length, progress, message);
}

int ZorvexWriteDirectPhysical(int index, const BYTE* data, DWORD address, DWORD length,
                              HWND progress, UINT message) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        // Uses the helper that the 60K write calls after it has erased the memory itself, and not
        // the one behind the sector write.
        return WriteDirectHelper(r, data, address, length, progress, message);
    });
}

int ZorvexGetChipIDPhysical(int index, unsigned short* manufacturerId, int* spiModel) {
    return OnDevice(index, [&](const DeviceRecord& r) {
        // Both outputs are required: with either one null the helper is not called.
        return manufacturerId && spiModel ? GetChipIdHelper(r, manufacturerId, spiModel)
                                          : kZorvexBadArgument;
    });
}

// The 60K pair always moves the whole 64 KB; a smaller memory would wrap
// onto its own image, so it is refused.
int ZorvexReadEep60KPhysical(int index, BYTE* buffer, DWORD length, HWND progress, UINT message) {
    // The length is tested before the device is looked up, so a bad length answers
    // kZorvexBadLength even when the index is bad too.
    if (!TopLength(length)) {
        return kZorvexBadLength;
    }
    return OnDevice(index, [&](const DeviceRecord& r) -> int {
        if (!buffer || r.memorySize < kWholeMemory) {
            return kZorvexBadArgument;
        }
        // The helper fills all 64 KB whatever length was asked for, so it reads into scratch
        // memory and not into the caller's buffer, which may be as small as one byte.
        std::vector<BYTE> scratch(kWholeMemory);
        // Any result other than 0 is a failure and is returned as it is, before the caller's
        // buffer has been written.
        if (int failed = ReadDirectHelper(r, scratch.data(), 0, kWholeMemory, progress, message)) {
            return failed;
        }
        // With a length of 16, the bytes at 0xF000 to 0xF00F are copied out and the rest of the
        // scratch is dropped.
        std::copy_n(scratch.begin() + kTopBlock, length, buffer);
        return 0;
    });
}

// The whole memory is erased and written back: its other bytes come from
// reads that agree, so reads that do not leave it untouched. Nothing is
// undone on a later failure: after the unlock the memory stays
// unprotected, after the erase erased or partly written.
int ZorvexWriteEep60KPhysical(int index, const BYTE* data, DWORD length, HWND progress,
                              UINT message) {
    if (!TopLength(length)) {
        return kZorvexBadLength;
    }
    return OnDevice(index, [&](const DeviceRecord& r) -> int {
        if (!data || r.memorySize < kWholeMemory) {
            return kZorvexBadArgument;
        }
        std::vector<BYTE> scratch(kWholeMemory);
        // This read has to succeed before the unlock and the erase: afterwards the scratch is the
        // only copy this routine has of the other bytes.
        if (int failed =
                ReadBelievedHelper(r, scratch.data(), 0, kWholeMemory, progress, message)) {
            return failed;
        }
        // Lays the new bytes over the image just read. With a length of 256, 0xF000 to 0xF0FF are
        // replaced, while 0xF100 to 0xFFFF and everything below 0xF000 keep what was read.
        std::copy_n(data, length, scratch.begin() + kTopBlock);
        // The unlock comes after the read and before the erase. If it fails, the routine ends with
        // nothing erased.
        if (int failed = ChipLockHelper(r, 0)) {
            return failed;
        }
        if (int failed = EraseChipHelper(r, progress, message)) {
            return failed;
        }
        // Writes from address 0, not from 0xF000, because the erase took the whole memory and the
        // lower 60 KB must be put back as well.
        if (int failed = WriteDirectHelper(r, scratch.data(), 0, kWholeMemory, progress, message)) {
            return failed;
        }
        // The result of locking again is the export's result, so a failure reported from here
        // means that the new contents were written but the lock call failed.
        return ChipLockHelper(r, 1);
    });
}

int ZorvexChipLock(char letter, int lock) {
    // This ByLetter hands a negative lookup result on to the index form, so an unknown letter is
    // refused there and not here. The letter forms below work the same way.
    return ByLetter<ZorvexChipLockPhysical>(letter, lock);
}
int ZorvexChipLockCheck(char letter, int* locked) {
    return ByLetter<ZorvexChipLockCheckPhysical>(letter, locked);
}
int ZorvexEraseChip(char letter, HWND progress, UINT message) {
    return ByLetter<ZorvexEraseChipPhysical>(letter, progress, message);
}
int ZorvexEraseFirmware(char letter, HWND progress, UINT message) {
    return ByLetter<ZorvexEraseFirmwarePhysical>(letter, progress, message);
}
int ZorvexReadFirmware(char letter, BYTE* buffer, DWORD length, HWND progress, UINT message) {
    return ByLetter<ZorvexReadFirmwarePhysical>(letter, buffer, length, progress, message);
}
int ZorvexWriteFirmware(char letter, const BYTE* firmware, DWORD length, HWND progress,
                        UINT message) {
    return ByLetter<ZorvexWriteFirmwarePhysical>(letter, firmware, length, progress, message);
}
int ZorvexEepromRead(char letter, BYTE* buffer, DWORD address, DWORD length, HWND progress,
                     UINT message) {
    return ByLetter<ZorvexEepromReadPhysical>(letter, buffer, address, length, progress, message);
}
int ZorvexEraseSector(char letter, DWORD address, DWORD length, HWND progress, UINT message) {
    return ByLetter<ZorvexEraseSectorPhysical>(letter, address, length, progress, message);
}
int ZorvexReadDirect(char letter, BYTE* buffer, DWORD address, DWORD length, HWND progress,
                     UINT message) {
    return ByLetter<ZorvexReadDirectPhysical>(letter, buffer, address, length, progress, message);
}
int ZorvexWriteSector(char letter, const BYTE* data, DWORD address, DWORD length, HWND progress,
                      UINT message) {
    return ByLetter<ZorvexWriteSectorPhysical>(letter, data, address, length, progress, message);
}
int ZorvexEepromWrite(char letter, const BYTE* data, DWORD address, DWORD length, HWND progress,
                      UINT message) {
    // Names the sector write directly, which gives the same result as going through
    // ZorvexEepromWritePhysical, since that only forwards to it.
    return ByLetter<ZorvexWriteSectorPhysical>(letter, data, address, length, progress, message);
}
int ZorvexWriteDirect(char letter, const BYTE* data, DWORD address, DWORD length, HWND progress,
                      UINT message) {
    return ByLetter<ZorvexWriteDirectPhysical>(letter, data, address, length, progress, message);
}
int ZorvexGetChipID(char letter, unsigned short* manufacturerId, int* spiModel) {
    return ByLetter<ZorvexGetChipIDPhysical>(letter, manufacturerId, spiModel);
}
int ZorvexReadEep60K(char letter, BYTE* buffer, DWORD length, HWND progress, UINT message) {
    // Tested before anything else, so when the first device has no letter the answer is
    // kZorvexBadArgument even if the length is bad and even if the letter belongs to another
    // device.
    if (!FirstDeviceHasLetter()) {
        return kZorvexBadArgument;
    }
    return ByLetter<ZorvexReadEep60KPhysical>(letter, buffer, length, progress, message);
}
int ZorvexWriteEep60K(char letter, const BYTE* data, DWORD length, HWND progress, UINT message) {
    // Goes straight to the index form without the first-device test of the read above. There the
    // length is tested first, so a length of 0 answers kZorvexBadLength even for a letter that no
    // device has.
    return ByLetter<ZorvexWriteEep60KPhysical>(letter, data, length, progress, message);
}
