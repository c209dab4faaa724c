// The configuration memory on the serial flash: every call identifies the
// part first, writes go through erase units, and the firmware is written
// with the image as one verified block. What an erase would lose and is
// written back is believed first (core/believed_read.h), and
// what lands is compared with that agreed copy.
#include <algorithm>
#include <vector>

#include "chip/config_memory.h"
#include "chip/flash_table.h"
#include "chip/memory_path.h"
#include "chip/spi.h"
#include "core/believed_read.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

constexpr uint32_t kImage = wire::kImageSize;
constexpr int kMarker = wire::kImageMarker;
constexpr int kMarkerLength = wire::kImageMarkerLength;
constexpr int kFirmwareWriteAttempts = 3;
constexpr BYTE kLockedBits = 0x0C;  // BP0 or BP1: some blocks are protected

class FlashPath final : public MemoryPath {
public:
    FlashPath(DeviceRecord& record, HWND window, UINT message)
        : record_(record), window_(window), message_(message) {}

    uint64_t Space() const override { return kMemoryAddressSpace; }
    bool FirmwareRoom() const override { return true; }

    int Identify() override {
        WORD id = 0;
        row_ = 0;
        return SpiIdentify(record_, &id, &row_) ? kZorvexOk : kZorvexNoFlashPart;
    }

    int Read(BYTE* buffer, DWORD address, DWORD length) override {
        return SpiRead(record_, buffer, address, length, row_, window_, message_)
                   ? kZorvexOk
                   : kZorvexReadFailed;
    }

    int ReadAgain(BYTE* buffer, DWORD address, DWORD length) override {
        return SpiRead(record_, buffer, address, length, row_, nullptr, 0) ? kZorvexOk
                                                                           : kZorvexReadFailed;
    }

    int Write(const BYTE* data, DWORD address, DWORD length) override {
        return SpiProgram(record_, data, address, length, row_, window_, message_)
                   ? kZorvexOk
                   : kZorvexWriteFailed;
    }

    // Read-modify-write of the erase units that cover the range.
    int Rewrite(const BYTE* data, DWORD address, DWORD length, int attempts) override {
        uint32_t start = SpiAlignDown(address, row_);
        uint32_t end = SpiAlignUp(address + length, row_);
        std::vector<BYTE> merged(end - start, 0xFF);
        if (int failed = ReadKept(merged.data(), start, merged.size())) {
            return failed;
        }
        std::copy(data, data + length, merged.begin() + (address - start));
        return RewriteUnits(merged, address, length, attempts);
    }

    int EraseChip() override {
        return SpiChipErase(record_, row_, window_, message_) ? kZorvexOk : kZorvexEraseFailed;
    }

    int EraseRange(DWORD address, DWORD length) override {
        return SpiSectorErase(record_, address, length, row_, window_, message_)
                   ? kZorvexOk
                   : kZorvexEraseFailed;
    }

    // Image and firmware as one block: the firmware first, the marker and
    // checksum last, so a memory that announces firmware holds all of it.
    // The marker bytes are blank again at the start of every attempt.
    int WriteFirmware(const BYTE* data, DWORD length) override {
        std::vector<BYTE> block(kImage + length);
        if (int failed = ReadKept(block.data(), 0, kImage)) {
            return failed;
        }
        std::copy(data, data + length, block.begin() + kImage);
        uint16_t sum = wire::FirmwareChecksum(data, length);
        const BYTE marker[kMarkerLength] = {wire::kFirmwareMarker, static_cast<BYTE>(sum >> 8),
                                            static_cast<BYTE>(sum)};
        std::vector<BYTE> back(block.size());
        int result = kZorvexOk;
        for (int attempt = 0; attempt < kFirmwareWriteAttempts; ++attempt) {
            std::fill_n(block.begin() + kMarker, kMarkerLength, 0xFF);
            result = EraseChip();
            if (result == kZorvexOk) {
                result = Write(block.data(), 0, block.size());
            }
            if (result == kZorvexOk) {
                std::copy(marker, marker + kMarkerLength, block.begin() + kMarker);
                result = Write(marker, kMarker, kMarkerLength);
            }
            if (result == kZorvexOk) {
                result = Read(back.data(), 0, back.size());
            }
            if (result == kZorvexOk && back != block) {
                result = kZorvexReadBackDiffers;
            }
            if (result == kZorvexOk) {
                return kZorvexOk;
            }
        }
        return result;
    }

    int EraseFirmware() override {
        BYTE image[kImage];
        if (int failed = ReadKept(image, 0, kImage)) {
            return failed;
        }
        if (int failed = EraseChip()) {
            return failed;
        }
        std::fill_n(image + kMarker, kMarkerLength, 0xFF);  // an image without firmware
        if (int failed = Write(image, 0, kImage)) {
            return failed;
        }
        BYTE back[kImage];
        if (int failed = Read(back, 0, kImage)) {
            return failed;
        }
        return std::equal(image, image + kImage, back) ? kZorvexOk : kZorvexReadBackDiffers;
    }

    int Lock(int lock) override {
        if (!SpiSetProtection(record_, row_, lock)) {
            return lock ? kZorvexLockFailed : kZorvexUnlockFailed;
        }
        return kZorvexOk;
    }

    int LockState(int* locked) override {
        BYTE status = 0;
        if (!SpiReadStatus(record_, &status, row_)) {
            return kZorvexStatusUnread;
        }
        *locked = status & kLockedBits ? 1 : 0;
        return kZorvexOk;
    }

    int ChipId(WORD* flashId, int* row) override {
        return SpiIdentify(record_, flashId, row) ? kZorvexOk : kZorvexNoFlashPart;
    }

private:
    // Bytes an erase is about to lose and that are written back after it.
    int ReadKept(BYTE* buffer, DWORD address, DWORD length) {
        return ReadBelieved(
            buffer, length, [&](BYTE* into) { return Read(into, address, length); },
            kZorvexReadsDisagree);
    }

    // Erases the units the range touches, programs `merged` over them,
    // reads them back and compares; up to `attempts` times.
    int RewriteUnits(const std::vector<BYTE>& merged, DWORD address, DWORD length, int attempts) {
        uint32_t start = SpiAlignDown(address, row_);
        std::vector<BYTE> back(merged.size(), 0xFF);
        int result = kZorvexOk;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            result = EraseRange(address, length);
            if (result == kZorvexOk) {
                result = Write(merged.data(), start, merged.size());
            }
            if (result == kZorvexOk) {
                result = Read(back.data(), start, back.size());
            }
            if (result == kZorvexOk && back != merged) {
                result = kZorvexReadBackDiffers;
            }
            if (result == kZorvexOk) {
                return kZorvexOk;
            }
        }
        return result;
    }

    DeviceRecord& record_;
    HWND window_;
    UINT message_;
    int row_ = 0;
};

}  // namespace

std::unique_ptr<MemoryPath> FlashMemoryPath(DeviceRecord& record, HWND window, UINT message) {
    return std::make_unique<FlashPath>(record, window, message);
}

}  // namespace zorvex
