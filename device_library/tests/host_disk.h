// The disk as the host's storage stack reads it (READ(10) and READ
// CAPACITY(10) on logical unit 0), and which medium sectors a call
// changed: tests check a table where its reader meets it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "emulator/sparse_image.h"
#include "platform/scsi.h"

namespace testing_support {

// One sector at the host's lba; empty when the disk refuses the read.
std::vector<uint8_t> HostSector(platform::ScsiTarget& disk, uint32_t lba);
// The sectors the host sees: the capacity's last block plus one; 0 when
// the disk refuses the query.
uint64_t HostSectors(platform::ScsiTarget& disk);

using MediumSnapshot = std::map<uint64_t, emulator::SparseImage::Sector>;
// The medium sectors whose content differs between two snapshots, in order.
std::vector<uint64_t> ChangedSectors(const MediumSnapshot& before, const MediumSnapshot& after);

// The master boot record's first entry as the host reads it, and whether
// it lies on a disk of `sectors` sectors.
struct FirstEntry {
    bool signature = false;  // 55h AAh at 510
    uint32_t first = 0;
    uint32_t count = 0;
    bool FitsDisk(uint64_t sectors) const {
        return count > 0 && uint64_t{first} + count <= sectors;
    }
};
FirstEntry ReadFirstEntry(const std::vector<uint8_t>& sector);

}  // namespace testing_support
