// The host's reads, sent to the disk as the storage stack sends them.
#include "host_disk.h"

#include <algorithm>

namespace testing_support {

namespace {

// Sectors and capacity are fetched with raw SCSI commands, and the results are compared or decoded
// without touching the disk again. A failed command, or one that moves fewer bytes than asked,
// comes back as an empty sector or a count of 0.
bool Read(platform::ScsiTarget& disk, const uint8_t (&cdb)[10], std::vector<uint8_t>* data) {
    platform::ScsiCommand command{cdb,
                                  sizeof cdb,
                                  0,
                                  platform::DataDirection::In,
                                  data->data(),
                                  static_cast<uint32_t>(data->size()),
                                  30};
    platform::ScsiResult result;
    DWORD error = 0;
    return disk.Execute(command, &result, &error) && result.status == platform::kScsiGood &&
           result.transferred == data->size();
}

// The top byte is widened first, as a value of 0x80 or more would not fit an int after the shift.
// The caller ensures that `at + 3` is inside the vector.
uint32_t Little32(const std::vector<uint8_t>& s, size_t at) {
    return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | uint32_t{s[at + 3]} << 24;
}

}  // namespace

// READ(10) carries the address high byte first: sector 0x00012345 is sent as 00 01 23 45.
std::vector<uint8_t> HostSector(platform::ScsiTarget& disk, uint32_t lba) {
    const uint8_t cdb[10] = {0x28,
                             0,
                             static_cast<uint8_t>(lba >> 24),
                             static_cast<uint8_t>(lba >> 16),
                             static_cast<uint8_t>(lba >> 8),
                             static_cast<uint8_t>(lba),
                             0,
                             0,
                             1,
                             0};
    std::vector<uint8_t> sector(512);
    return Read(disk, cdb, &sector) ? sector : std::vector<uint8_t>();
}

uint64_t HostSectors(platform::ScsiTarget& disk) {
    const uint8_t cdb[10] = {0x25};
    std::vector<uint8_t> answer(8);
    if (!Read(disk, cdb, &answer)) {
        return 0;
    }
    uint32_t last = uint32_t{answer[0]} << 24 | answer[1] << 16 | answer[2] << 8 | answer[3];
    // The disk reports its last address, not a count. Adding in 64 bits turns 0xFFFFFFFF into 2^32
    // instead of 0, which stands for failure.
    return uint64_t{last} + 1;
}

// A sector found in just one snapshot counts as changed, whatever it holds. The second loop adds
// only those missing from `before`, so no sector is listed twice.
std::vector<uint64_t> ChangedSectors(const MediumSnapshot& before, const MediumSnapshot& after) {
    std::vector<uint64_t> changed;
    for (const auto& [sector, content] : before) {
        auto now = after.find(sector);
        if (now == after.end() || now->second != content) {
            changed.push_back(sector);
        }
    }
    for (const auto& [sector, content] : after) {
        if (!before.count(sector)) {
            changed.push_back(sector);
        }
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

FirstEntry ReadFirstEntry(const std::vector<uint8_t>& sector) {
    FirstEntry entry;
    // The empty vector of a failed `HostSector` ends here too, before any offset is read.
    if (sector.size() != 512) {
        return entry;
    }
    entry.signature = sector[510] == 0x55 && sector[511] == 0xAA;
    entry.first = Little32(sector, 446 + 8);
    entry.count = Little32(sector, 446 + 12);
    return entry;
}

}  // namespace testing_support
