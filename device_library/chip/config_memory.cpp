// The configuration-memory routines on both paths. The memory-command path
// moves at most 32 bytes per bridge command and never reads back; the flash
// path erases, programs and, where the caller needs it, verifies.
#include "chip/config_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/flash_table.h"
#include "chip/progress.h"
#include "chip/spi.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

constexpr uint32_t kImage = wire::kImageSize;
constexpr int kMarker = 11;  // firmware marker, then the checksum high and low byte
constexpr int kMarkerLength = 3;
constexpr int kImageWriteAttempts = 3;
constexpr int kFirmwareWriteAttempts = 3;
constexpr BYTE kLockedBits = 0x0C;
constexpr uint32_t kChipEraseLength =
    0x7000;  // the memory-command chip erase  // BP0 or BP1: some blocks are protected

// The bytes a range may reach: 16 address bits on both paths, and no more
// than a memory-command memory holds, whose addresses would wrap onto the
// image.
uint64_t Space(const DeviceRecord& record) {
    return record.hasFlashPart ? kMemoryAddressSpace
                               : std::min<uint64_t>(record.memorySize, kMemoryAddressSpace);
}

bool Fits(const DeviceRecord& record, uint64_t address, uint64_t length) {
    return address + length <= Space(record);
}

// --- The memory-command path ----------------------------------------------

struct MemoryJob {
    uint32_t base;
    uint32_t total;
    uint32_t chunk;
    const BYTE* source = nullptr;  // a write of the caller's bytes
    BYTE* destination = nullptr;   // a read
    BYTE fill = 0;                 // otherwise: a write of this fill byte
    WORD code;
    WORD failCode;
    int failure;
};

uint32_t Chunk(const DeviceRecord& record) {
    return record.memorySize > kImage ? wire::kMaxMemoryTransfer : 8;
}

int MemoryTransfer(const DeviceRecord& record, const MemoryJob& job, HWND window, UINT message) {
    Progress progress(record, window, message, job.code, job.failCode);
    if (!progress.Begin(static_cast<WORD>(job.total / job.chunk), job.total)) {
        return kMemoryDeviceGone;
    }
    BYTE fill[wire::kMaxMemoryTransfer];
    std::memset(fill, job.fill, sizeof fill);
    for (uint32_t offset = 0; offset < job.total; offset += job.chunk) {
        uint32_t n = std::min(job.total - offset, job.chunk);
        uint32_t at = job.base + offset;
        int ok = job.destination
                     ? VendorReadMemory(record, at, job.destination + offset, n)
                     : VendorWriteMemory(record, at, job.source ? job.source + offset : fill, n);
        if (!ok) {
            progress.Fail(offset, job.failure);
            return job.failure;
        }
        progress.Step(offset);
    }
    return kMemoryOk;
}

MemoryJob Read(const DeviceRecord& record, uint32_t base, BYTE* buffer, uint32_t length) {
    return {.base = base,
            .total = length,
            .chunk = Chunk(record),
            .destination = buffer,
            .code = kProgressReading,
            .failCode = kProgressReadFailed,
            .failure = kMemoryReadFailed};
}

MemoryJob Write(const DeviceRecord& record, uint32_t base, const BYTE* data, uint32_t length) {
    return {.base = base,
            .total = length,
            .chunk = Chunk(record),
            .source = data,
            .code = kProgressWriting,
            .failCode = kProgressWriteFailed,
            .failure = kMemoryWriteFailed};
}

MemoryJob Zeros(const DeviceRecord& record, uint32_t base, uint32_t length) {
    return {.base = base,
            .total = length,
            .chunk = Chunk(record),
            .code = kProgressErasing,
            .failCode = kProgressEraseFailed,
            .failure = kMemoryWriteFailed};
}

// --- The flash path -------------------------------------------------------

int Identify(DeviceRecord& record, int* row) {
    WORD id = 0;
    *row = 0;
    return SpiIdentify(record, &id, row) ? kMemoryOk : kMemoryNoFlashPart;
}

int FlashRead(const DeviceRecord& record, int row, BYTE* buffer, DWORD address, DWORD length,
              HWND window, UINT message) {
    return SpiRead(record, buffer, address, length, row, window, message) ? kMemoryOk
                                                                          : kMemoryReadFailed;
}

int FlashProgram(const DeviceRecord& record, int row, const BYTE* data, DWORD address, DWORD length,
                 HWND window, UINT message) {
    return SpiProgram(record, data, address, length, row, window, message) ? kMemoryOk
                                                                           : kMemoryWriteFailed;
}

int FlashChipErase(const DeviceRecord& record, int row, HWND window, UINT message) {
    return SpiChipErase(record, row, window, message) ? kMemoryOk : kMemoryEraseFailed;
}

// Erases the units the range touches, programs `merged` over them, reads
// them back and compares; up to `attempts` times.
int RewriteUnits(DeviceRecord& record, int row, const std::vector<BYTE>& merged, DWORD address,
                 DWORD length, int attempts, HWND window, UINT message) {
    uint32_t start = SpiAlignDown(address, row);
    std::vector<BYTE> back(merged.size(), 0xFF);
    int result = kMemoryOk;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        result = SpiSectorErase(record, address, length, row, window, message) ? kMemoryOk
                                                                               : kMemoryEraseFailed;
        if (result == kMemoryOk) {
            result =
                FlashProgram(record, row, merged.data(), start, merged.size(), window, message);
        }
        if (result == kMemoryOk) {
            result = FlashRead(record, row, back.data(), start, back.size(), window, message);
        }
        if (result == kMemoryOk && back != merged) {
            result = kMemoryMismatch;
        }
        if (result == kMemoryOk) {
            return kMemoryOk;
        }
    }
    return result;
}

// Read-modify-write of the erase units that cover [address, address + length).
int FlashReadModifyWrite(DeviceRecord& record, const BYTE* data, DWORD address, DWORD length,
                         int attempts, HWND window, UINT message) {
    int row = 0;
    if (int failed = Identify(record, &row)) {
        return failed;
    }
    uint32_t start = SpiAlignDown(address, row);
    uint32_t end = SpiAlignUp(address + length, row);
    std::vector<BYTE> merged(end - start, 0xFF);
    if (int failed = FlashRead(record, row, merged.data(), start, merged.size(), window, message)) {
        return failed;
    }
    std::copy(data, data + length, merged.begin() + (address - start));
    return RewriteUnits(record, row, merged, address, length, attempts, window, message);
}

uint16_t Checksum(const BYTE* firmware, DWORD length) {
    uint32_t sum = 0;
    for (DWORD i = 0; i < length; ++i) {
        sum += firmware[i];
    }
    return static_cast<uint16_t>(sum);
}

// Image and firmware as one block: the firmware first, the marker and
// checksum last, so a memory that announces firmware holds all of it. The
// marker bytes are blank again at the start of every attempt.
int FlashWriteFirmware(DeviceRecord& record, const BYTE* data, DWORD length, HWND window,
                       UINT message) {
    int row = 0;
    if (int failed = Identify(record, &row)) {
        return failed;
    }
    std::vector<BYTE> block(kImage + length);
    if (int failed = FlashRead(record, row, block.data(), 0, kImage, window, message)) {
        return failed;
    }
    std::copy(data, data + length, block.begin() + kImage);
    uint16_t sum = Checksum(data, length);
    const BYTE marker[kMarkerLength] = {wire::kFirmwareMarker, static_cast<BYTE>(sum >> 8),
                                        static_cast<BYTE>(sum)};
    std::vector<BYTE> back(block.size());
    int result = kMemoryOk;
    for (int attempt = 0; attempt < kFirmwareWriteAttempts; ++attempt) {
        std::fill_n(block.begin() + kMarker, kMarkerLength, 0xFF);
        result = FlashChipErase(record, row, window, message);
        if (result == kMemoryOk) {
            result = FlashProgram(record, row, block.data(), 0, block.size(), window, message);
        }
        if (result == kMemoryOk) {
            std::copy(marker, marker + kMarkerLength, block.begin() + kMarker);
            result = FlashProgram(record, row, marker, kMarker, kMarkerLength, window, message);
        }
        if (result == kMemoryOk) {
            result = FlashRead(record, row, back.data(), 0, back.size(), window, message);
        }
        if (result == kMemoryOk && back != block) {
            result = kMemoryMismatch;
        }
        if (result == kMemoryOk) {
            return kMemoryOk;
        }
    }
    return result;
}

int FlashEraseFirmware(DeviceRecord& record, HWND window, UINT message) {
    int row = 0;
    if (int failed = Identify(record, &row)) {
        return failed;
    }
    BYTE image[kImage];
    if (int failed = FlashRead(record, row, image, 0, kImage, window, message)) {
        return failed;
    }
    if (int failed = FlashChipErase(record, row, window, message)) {
        return failed;
    }
    std::fill_n(image + kMarker, kMarkerLength, 0xFF);  // an image without firmware
    return FlashProgram(record, row, image, 0, kImage, window, message);
}

bool EepromRange(const void* data, DWORD address, DWORD length) {
    return data && length >= 1 && length <= kImage && uint64_t(address) + length <= kImage;
}

// Direct ranges: anywhere in the memory, never wrapped.
bool DirectRange(const DeviceRecord& record, const void* data, DWORD address, DWORD length) {
    return (data || length == 0) && Fits(record, address, length);
}

}  // namespace

int EraseFirmwareHelper(DeviceRecord record, HWND window, UINT message) {
    if (record.hasFlashPart) {
        return FlashEraseFirmware(record, window, message);
    }
    // A 256-byte memory has no firmware area: its writes would wrap onto the image.
    if (record.memorySize <= kImage) {
        return kMemoryNoRoom;
    }
    return MemoryTransfer(
        record, Zeros(record, wire::kFirmwareBase, wire::FirmwareAreaSize(record.bridgeModel)),
        window, message);
}

int WriteFirmwareHelper(DeviceRecord record, const BYTE* data, DWORD length, HWND window,
                        UINT message) {
    if (!data || length == 0) {
        return kMemoryBadArgument;
    }
    if (!record.hasFlashPart && record.memorySize <= kImage) {
        return kMemoryNoRoom;
    }
    if (!Fits(record, wire::kFirmwareBase, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        return FlashWriteFirmware(record, data, length, window, message);
    }
    MemoryJob job = Write(record, wire::kFirmwareBase, data, length);
    job.chunk = wire::kMaxMemoryTransfer;
    return MemoryTransfer(record, job, window, message);
}

int ReadFirmwareHelper(DeviceRecord record, BYTE* buffer, DWORD length, HWND window, UINT message) {
    if (!buffer || length == 0 || length % kImage || !Fits(record, wire::kFirmwareBase, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        int row = 0;
        if (int failed = Identify(record, &row)) {
            return failed;
        }
        return FlashRead(record, row, buffer, wire::kFirmwareBase, length, window, message);
    }
    return MemoryTransfer(record, Read(record, wire::kFirmwareBase, buffer, length), window,
                          message);
}

int WriteEepromHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    if (!EepromRange(data, address, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        return FlashReadModifyWrite(record, data, address, length, kImageWriteAttempts, window,
                                    message);
    }
    return MemoryTransfer(record, Write(record, address, data, length), window, message);
}

int ReadEepromHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message) {
    if (!EepromRange(buffer, address, length)) {
        return kMemoryBadArgument;
    }
    return ReadDirectHelper(record, buffer, address, length, window, message);
}

int EraseChipHelper(DeviceRecord record, HWND window, UINT message) {
    if (record.hasFlashPart) {
        int row = 0;
        if (int failed = Identify(record, &row)) {
            return failed;
        }
        return FlashChipErase(record, row, window, message);
    }
    // The image and the larger firmware area, whatever the memory's size:
    // the 60K block's top (0x7000 and above) keeps its content, and a
    // 256-byte memory takes the addresses as they wrap.
    return MemoryTransfer(record, Zeros(record, 0, kChipEraseLength), window, message);
}

int EraseSectorHelper(DeviceRecord record, DWORD address, DWORD length, HWND window, UINT message) {
    if (!Fits(record, address, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        int row = 0;
        if (int failed = Identify(record, &row)) {
            return failed;
        }
        return SpiSectorErase(record, address, length, row, window, message) ? kMemoryOk
                                                                             : kMemoryEraseFailed;
    }
    return MemoryTransfer(record,
                          {.base = address,
                           .total = length,
                           .chunk = Chunk(record),
                           .fill = 0xFF,
                           .code = kProgressSectorErasing,
                           .failCode = kProgressSectorEraseFailed,
                           .failure = kMemoryEraseFailed},
                          window, message);
}

int ReadDirectHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message) {
    if (!DirectRange(record, buffer, address, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        int row = 0;
        if (int failed = Identify(record, &row)) {
            return failed;
        }
        return FlashRead(record, row, buffer, address, length, window, message);
    }
    return MemoryTransfer(record, Read(record, address, buffer, length), window, message);
}

int WriteSectorHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    if (!DirectRange(record, data, address, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        return FlashReadModifyWrite(record, data, address, length, 1, window, message);
    }
    return MemoryTransfer(record, Write(record, address, data, length), window, message);
}

int WriteDirectHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message) {
    if (!DirectRange(record, data, address, length)) {
        return kMemoryBadArgument;
    }
    if (record.hasFlashPart) {
        int row = 0;
        if (int failed = Identify(record, &row)) {
            return failed;
        }
        return FlashProgram(record, row, data, address, length, window, message);
    }
    return MemoryTransfer(record, Write(record, address, data, length), window, message);
}

int ChipLockHelper(DeviceRecord record, int lock) {
    if (!record.hasFlashPart) {
        return kMemoryOk;  // nothing to protect
    }
    int row = 0;
    if (int failed = Identify(record, &row)) {
        return failed;
    }
    if (!SpiSetProtection(record, row, lock)) {
        return lock ? kMemoryLockFailed : kMemoryUnlockFailed;
    }
    return kMemoryOk;
}

int ChipLockCheckHelper(DeviceRecord record, int* locked) {
    *locked = 0;
    if (!record.hasFlashPart) {
        return kMemoryOk;
    }
    int row = 0;
    if (int failed = Identify(record, &row)) {
        return failed;
    }
    BYTE status = 0;
    if (!SpiReadStatus(record, &status, row)) {
        return kMemoryStatusUnread;
    }
    *locked = status & kLockedBits ? 1 : 0;
    return kMemoryOk;
}

int GetChipIdHelper(DeviceRecord record, WORD* flashId, int* row) {
    if (!record.hasFlashPart) {
        return kMemoryOk;
    }
    return SpiIdentify(record, flashId, row) ? kMemoryOk : kMemoryNoFlashPart;
}

}  // namespace zorvex
