// The bridge's RAID pair: disk 1 is the medium behind the bridge, disk 2 a
// second disk of its own. F4h answers the mode with both sizes (in
// sectors) and a state word per disk; F5h copies [LBA, LBA + count) from
// the disk its selector names to the other (0: disk 1 to disk 2, 1: back;
// others refused) and refuses ranges past the smaller disk; F6h answers
// whether disk 2 is degraded and the next sector to recover. The mode is
// read at power-up from the record at configuration-memory address
// wire::kRaidRecordAddress (0 without a valid one). A bridge without a
// second disk has no pair: the three commands are unknown to it. Not
// thread-safe: its bridge serialises access.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/bridge/bridge_block.h"
#include "emulator/sparse_image.h"
#include "platform/scsi.h"

namespace emulator {

class RaidPair final : public BridgeBlock {
public:
    using DiskSource = std::function<SparseImage&()>;
    // The mode record's bytes, or nothing when the memory does not reach
    // that far.
    using RecordSource = std::function<std::optional<std::vector<uint8_t>>()>;

    // disk2Sectors 0: no pair.
    RaidPair(uint64_t disk2Sectors, DiskSource disk1, RecordSource record);

    bool Present() const { return disk2_ != nullptr; }
    void Info(const platform::ScsiCommand& c, platform::ScsiResult* r);       // F4h
    void Recover(const platform::ScsiCommand& c, platform::ScsiResult* r);    // F5h
    void Condition(const platform::ScsiCommand& c, platform::ScsiResult* r);  // F6h

    // The bench swaps a blank disk in for disk 2: the pair is degraded
    // until a recovery to disk 2 reaches the end of the pair.
    void SwapInBlankDisk2();
    const SparseImage* Disk2() const { return disk2_.get(); }
    uint8_t Mode() const { return mode_; }

    // Power: the mode is read from the record again. Soft: nothing changes.
    void Reset(BridgeReset kind) override;

private:
    bool Refused(platform::ScsiResult* r) const;
    uint64_t PairSectors();
    bool Copy(SparseImage& from, SparseImage& to, uint64_t lba, uint32_t count);

    uint64_t disk2Sectors_;
    DiskSource disk1_;
    RecordSource record_;
    std::unique_ptr<SparseImage> disk2_;
    uint8_t mode_ = 0;
    bool degraded_ = false;
    uint64_t nextSector_ = 0;
};

}  // namespace emulator
