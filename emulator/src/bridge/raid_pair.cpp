// The bridge's RAID pair.
#include "emulator/bridge/raid_pair.h"

#include <algorithm>
#include <array>

#include "emulator/scsi.h"
#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

namespace {

// Models a pair of disks and the rebuild of the second one. Disk 2 is owned here, while disk 1 is
// fetched through a callback when needed. A swap marks the pair degraded, Recover copies sectors
// and moves nextSector_ forward, and Info and Condition report the state. The commands call
// Refused first, because disk2_ is null on a bridge without a second disk.
constexpr uint32_t kCopyChunk = 128;  // sectors per step of a copy

void PutBig64(uint8_t* p, uint64_t value) {
    PutBig32(p, static_cast<uint32_t>(value >> 32));
    PutBig32(p + 4, static_cast<uint32_t>(value));
}

}  // namespace

// A size of 0 means there is no second disk, and disk2_ stays null.
RaidPair::RaidPair(uint64_t disk2Sectors, DiskSource disk1, RecordSource record)
    : disk2Sectors_(disk2Sectors), disk1_(std::move(disk1)), record_(std::move(record)) {
    if (disk2Sectors_) {
        disk2_ = std::make_unique<SparseImage>(disk2Sectors_);
    }
}

// A bridge without a second disk does not know the RAID commands.
bool RaidPair::Refused(platform::ScsiResult* r) const {
    if (!disk2_) {
        CheckCondition(r, kInvalidOpcode);
        return true;
    }
    return false;
}

// The smaller disk sets the usable size. This dereferences disk2_, so call it only once that is
// known to exist.
uint64_t RaidPair::PairSectors() {
    return std::min(disk1_().Sectors(), disk2_->Sectors());
}

void RaidPair::Info(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    if (Refused(r)) {
        return;
    }
    std::array<uint8_t, wire::kRaidInfoSize> answer{};
    answer[wire::kRaidMode] = mode_;
    answer[wire::kRaidMode + 1] = mode_;
    PutBig64(&answer[wire::kRaidSize1], disk1_().Sectors());
    PutBig16(&answer[wire::kRaidWord1], wire::kRaidDiskGood);
    PutBig64(&answer[wire::kRaidSize2], disk2_->Sectors());
    // Only disk 2's word follows degraded_; disk 1 is reported as good in any state.
    PutBig16(&answer[wire::kRaidWord2],
             degraded_ ? wire::kRaidDiskRebuilding : wire::kRaidDiskGood);
    Answer(c, r, answer.data(), answer.size());
}

void RaidPair::Condition(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    if (Refused(r)) {
        return;
    }
    std::array<uint8_t, wire::kRaidConditionSize> answer{};
    answer[wire::kRaidDegraded] = degraded_ ? 1 : 0;
    answer[wire::kRaidDegraded + 1] = mode_;
    PutBig64(&answer[wire::kRaidNextSector], nextSector_);
    PutBig16(&answer[wire::kRaidWord1], wire::kRaidDiskGood);
    PutBig64(&answer[wire::kRaidSize2], PairSectors());
    PutBig16(&answer[wire::kRaidWord2],
             degraded_ ? wire::kRaidDiskRebuilding : wire::kRaidDiskGood);
    Answer(c, r, answer.data(), answer.size());
}

// Sectors both sides hold as zeros are left alone, so a sparse disk stays
// sparse.
bool RaidPair::Copy(SparseImage& from, SparseImage& to, uint64_t lba, uint32_t count) {
    std::vector<uint8_t> source;
    std::vector<uint8_t> target;
    for (uint32_t done = 0; done < count;) {
        // The steps bound the buffers: a count of 300 runs as 128, 128 and 44 sectors.
        uint32_t n = std::min(count - done, kCopyChunk);
        source.assign(size_t{n} * SparseImage::kSectorSize, 0);
        target.assign(source.size(), 0);
        // A failure here leaves the earlier steps copied.
        if (!from.Read(lba + done, n, source.data()) || !to.Read(lba + done, n, target.data())) {
            return false;
        }
        // The comparison covers the whole step, so one differing byte has all n sectors written.
        if (source != target && !to.Write(lba + done, n, source.data())) {
            return false;
        }
        done += n;
    }
    return true;
}

void RaidPair::Recover(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    if (Refused(r)) {
        return;
    }
    uint8_t selector = c.cdb[wire::kRaidSelectorAt] >> 4;
    // The 48-bit address has its top 16 bits first: 0x0001 followed by 0x00000002 gives
    // 0x100000002.
    uint64_t lba =
        uint64_t{GetBig16(c.cdb + wire::kRaidLbaAt)} << 32 | GetBig32(c.cdb + wire::kRaidLbaAt + 2);
    uint32_t count = GetBig16(c.cdb + wire::kRaidCountAt);
    if (selector != wire::kRaidCopyToDisk2 && selector != wire::kRaidCopyToDisk1) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    // With 48 bits of address and 16 of count the sum cannot overflow.
    if (lba + count > PairSectors()) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    bool toDisk2 = selector == wire::kRaidCopyToDisk2;
    SparseImage& disk1 = disk1_();
    if (!Copy(toDisk2 ? disk1 : *disk2_, toDisk2 ? *disk2_ : disk1, lba, count)) {
        CheckCondition(r, kWriteError);
        return;
    }
    // Progress moves only if the copy touches or overlaps the part already rebuilt. With
    // nextSector_ at 1000, 200 sectors from 900 move it to 1100, while a copy from 1200 leaves it,
    // since 1000 to 1199 are still missing. The max keeps a repeated copy from pulling it back.
    if (toDisk2 && degraded_ && lba <= nextSector_) {
        nextSector_ = std::max(nextSector_, lba + count);
        // Reaching the end of the smaller disk completes the rebuild.
        if (nextSector_ >= PairSectors()) {
            degraded_ = false;
            nextSector_ = 0;
        }
    }
}

void RaidPair::SwapInBlankDisk2() {
    if (!disk2_) {
        return;
    }
    disk2_ = std::make_unique<SparseImage>(disk2Sectors_);
    degraded_ = true;
    nextSector_ = 0;
}

void RaidPair::Reset(BridgeReset kind) {
    if (kind != BridgeReset::Power) {
        return;
    }
    // The mode falls back to 0 unless the record proves valid. The rebuild state is not touched,
    // so it carries on across a power reset.
    mode_ = 0;
    std::optional<std::vector<uint8_t>> record = record_();
    // The size is checked before any byte is read. The id is stored low byte first, and the mode
    // counts only if both its copies agree.
    if (record && record->size() == wire::kRaidRecordSize &&
        (*record)[0] == (wire::kVendorId & 0xFF) && (*record)[1] == wire::kVendorId >> 8 &&
        (*record)[2] == (*record)[3]) {
        mode_ = (*record)[2];
    }
}

}  // namespace emulator
