// The configuration memory through the bridge's own memory commands: at
// most 32 bytes per command (8 on a 256-byte memory), no erase of its own
// (an erase writes a fill byte) and no read-back.
#include <algorithm>
#include <cstring>

#include "chip/config_memory.h"
#include "chip/memory_path.h"
#include "chip/progress.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

constexpr uint32_t kImage = wire::kImageSize;
constexpr uint32_t kChipEraseLength = 0x7000;  // the image and the larger firmware area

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

class CommandPath final : public MemoryPath {
public:
    CommandPath(DeviceRecord& record, HWND window, UINT message)
        : record_(record), window_(window), message_(message) {}

    uint64_t Space() const override {
        return std::min<uint64_t>(record_.memorySize, kMemoryAddressSpace);
    }
    bool FirmwareRoom() const override { return record_.memorySize > kImage; }

    int Identify() override { return kZorvexOk; }

    int Read(BYTE* buffer, DWORD address, DWORD length) override {
        return Transfer(ReadJob(buffer, address, length), window_);
    }

    int ReadAgain(BYTE* buffer, DWORD address, DWORD length) override {
        return Transfer(ReadJob(buffer, address, length), nullptr);
    }

    int Write(const BYTE* data, DWORD address, DWORD length) override {
        return Transfer(WriteJob(data, address, length));
    }

    int Rewrite(const BYTE* data, DWORD address, DWORD length, int) override {
        return Write(data, address, length);
    }

    // The image and the larger firmware area, whatever the memory's size:
    // the 60K block's top (0x7000 and above) keeps its content, and a
    // 256-byte memory takes the addresses as they wrap.
    int EraseChip() override { return Transfer(Zeros(0, kChipEraseLength)); }

    int EraseRange(DWORD address, DWORD length) override {
        return Transfer({.base = address,
                         .total = length,
                         .chunk = Chunk(),
                         .fill = 0xFF,
                         .code = kProgressSectorErasing,
                         .failCode = kProgressSectorEraseFailed,
                         .failure = kZorvexEraseFailed});
    }

    int WriteFirmware(const BYTE* data, DWORD length) override {
        MemoryJob job = WriteJob(data, wire::kFirmwareBase, length);
        job.chunk = wire::kMaxMemoryTransfer;
        return Transfer(job);
    }

    // The area the chip boots from for its model, as the chip sizes it; a
    // model the family does not have (a record's model taken from a wrong
    // reply) names no area, and an area the memory cannot hold is not its
    // memory's: either way nothing is zeroed.
    int EraseFirmware() override {
        const uint16_t model = record_.bridgeModel;
        if (std::find(wire::kChipModels.begin(), wire::kChipModels.end(), model) ==
            wire::kChipModels.end()) {
            return kZorvexNoFirmwareRoom;
        }
        const uint32_t area = wire::FirmwareAreaSize(model);
        if (wire::kFirmwareBase + uint64_t{area} > Space()) {
            return kZorvexNoFirmwareRoom;
        }
        return Transfer(Zeros(wire::kFirmwareBase, area));
    }

    int Lock(int) override { return kZorvexOk; }
    int LockState(int*) override { return kZorvexOk; }
    int ChipId(WORD*, int*) override { return kZorvexOk; }

private:
    uint32_t Chunk() const { return record_.memorySize > kImage ? wire::kMaxMemoryTransfer : 8; }

    MemoryJob WriteJob(const BYTE* data, uint32_t base, uint32_t length) const {
        return {.base = base,
                .total = length,
                .chunk = Chunk(),
                .source = data,
                .code = kProgressWriting,
                .failCode = kProgressWriteFailed,
                .failure = kZorvexWriteFailed};
    }

    MemoryJob ReadJob(BYTE* buffer, uint32_t base, uint32_t length) const {
        return {.base = base,
                .total = length,
                .chunk = Chunk(),
                .destination = buffer,
                .code = kProgressReading,
                .failCode = kProgressReadFailed,
                .failure = kZorvexReadFailed};
    }

    MemoryJob Zeros(uint32_t base, uint32_t length) const {
        return {.base = base,
                .total = length,
                .chunk = Chunk(),
                .code = kProgressErasing,
                .failCode = kProgressEraseFailed,
                .failure = kZorvexWriteFailed};
    }

    int Transfer(const MemoryJob& job) { return Transfer(job, window_); }

    int Transfer(const MemoryJob& job, HWND window) {
        Progress progress(record_, window, message_, job.code, job.failCode);
        if (!progress.Begin(static_cast<WORD>(job.total / job.chunk), job.total)) {
            return kZorvexNotInTable;
        }
        BYTE fill[wire::kMaxMemoryTransfer];
        std::memset(fill, job.fill, sizeof fill);
        for (uint32_t offset = 0; offset < job.total; offset += job.chunk) {
            uint32_t n = std::min(job.total - offset, job.chunk);
            uint32_t at = job.base + offset;
            int ok = job.destination ? VendorReadMemory(record_, at, job.destination + offset, n)
                                     : VendorWriteMemory(
                                           record_, at, job.source ? job.source + offset : fill, n);
            if (!ok) {
                progress.Fail(offset, job.failure);
                return job.failure;
            }
            progress.Step(offset);
        }
        return kZorvexOk;
    }

    DeviceRecord& record_;
    HWND window_;
    UINT message_;
};

}  // namespace

std::unique_ptr<MemoryPath> CommandMemoryPath(DeviceRecord& record, HWND window, UINT message) {
    return std::make_unique<CommandPath>(record, window, message);
}

}  // namespace zorvex
