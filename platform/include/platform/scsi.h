// Storage below the machine model: a SCSI target (what emulated hardware
// implements: a disk, a bridge) and the disk endpoint that the storage
// stack puts in front of it. The endpoint turns the Win32 requests (SCSI
// pass-through in both forms, geometry, drive layout, performance, sector
// reads and writes) into SCSI commands on the target, as a port and class
// driver do.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/device.h"
#include "win32/ioctl.h"

namespace platform {

enum class DataDirection { None, In, Out };

struct ScsiCommand {
    const uint8_t* cdb;
    uint8_t cdbLength;
    uint8_t lun;
    DataDirection direction;
    uint8_t* data;  // In: the target fills it; Out: the target reads it
    uint32_t dataLength;
    uint32_t timeoutSeconds;
};

constexpr uint8_t kScsiGood = 0x00;
constexpr uint8_t kScsiCheckCondition = 0x02;

struct ScsiResult {
    uint8_t status = kScsiGood;
    uint32_t transferred = 0;  // data bytes moved
    std::array<uint8_t, 32> sense{};
    uint8_t senseLength = 0;
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // Runs one command. A transport failure (the device does not answer)
    // is reported as false with a Win32 error; SCSI errors are a status.
    virtual bool Execute(const ScsiCommand& command, ScsiResult* result, DWORD* error) = 0;
    // Bytes of a volume's files carried to or from the medium without a
    // command (DeviceEndpoint::CarryFileData); nothing by default.
    virtual void CarryFileData(uint64_t /*bytes*/, int64_t /*begunMicros*/) {}
};

// The disk (or CD-ROM) endpoint over a target. Subclasses add requests a
// particular device answers (SMART, ATA pass-through) by overriding
// Control and falling back to it.
class DiskEndpoint : public DeviceEndpoint {
public:
    explicit DiskEndpoint(std::shared_ptr<ScsiTarget> target, uint8_t lun = 0);

    bool Control(const ControlRequest& request, DWORD* returned, DWORD* error) override;
    // Whole sectors only, as raw disk handles require: ERROR_INVALID_PARAMETER.
    bool ReadAt(uint64_t offset, void* buffer, DWORD size, DWORD* done, DWORD* error) override;
    bool WriteAt(uint64_t offset, const void* buffer, DWORD size, DWORD* done,
                 DWORD* error) override;
    bool Size(uint64_t* size, DWORD* error) override;
    void CarryFileData(uint64_t bytes, int64_t begunMicros) override {
        target_->CarryFileData(bytes, begunMicros);
    }

    ScsiTarget& Target() { return *target_; }
    // A driver without the performance counters: IOCTL_DISK_PERFORMANCE
    // then fails with ERROR_INVALID_FUNCTION.
    void RefusePerformanceQuery(bool refuse) { refusePerformance_ = refuse; }

private:
    bool PassThrough(const ControlRequest& request, DWORD* returned, DWORD* error);
    struct SectorSpan {
        uint64_t total = 0;  // sectors on the disk
        uint32_t sectorSize = 0;
        uint64_t first = 0;
        uint64_t count = 0;
    };
    // The whole sectors a byte range covers; ERROR_INVALID_PARAMETER when
    // it does not fall on sector boundaries.
    bool Sectors(uint64_t offset, DWORD size, SectorSpan* span, DWORD* error);
    bool Capacity(uint64_t* sectors, uint32_t* sectorSize, DWORD* error);
    bool Transfer(bool write, uint64_t lba, uint8_t* data, uint32_t sectors, uint32_t sectorSize,
                  DWORD* error);
    bool Geometry(DISK_GEOMETRY* geometry, uint64_t* diskSize, DWORD* error);
    bool Layout(const ControlRequest& request, bool extended, DWORD* returned, DWORD* error);

    std::shared_ptr<ScsiTarget> target_;
    uint8_t lun_;
    std::mutex countersLock_;
    DISK_PERFORMANCE counters_{};
    std::atomic<bool> refusePerformance_{false};
};

}  // namespace platform
