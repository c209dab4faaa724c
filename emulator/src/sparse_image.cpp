// The sparse in-memory disk image. A sector written with zeros is dropped,
// so the image stays as small as its content.
#include "emulator/sparse_image.h"

#include <algorithm>
#include <cstring>

namespace emulator {

// Keeps only sectors with content in an ordered map keyed by sector number, and treats a missing
// key as a sector of zeros. Reads and writes check their range before touching the map, so a
// refused one changes nothing.
bool SparseImage::Read(uint64_t lba, uint32_t count, uint8_t* out) const {
    // The first test keeps the subtraction from wrapping, and comparing this way avoids an
    // overflow in lba + count.
    if (lba > sectors_ || count > sectors_ - lba) {
        return false;
    }
    std::lock_guard guard(lock_);
    for (uint32_t i = 0; i < count; ++i, out += kSectorSize) {
        auto it = stored_.find(lba + i);
        if (it == stored_.end()) {
            std::memset(out, 0, kSectorSize);
        } else {
            std::memcpy(out, it->second.data(), kSectorSize);
        }
    }
    return true;
}

bool SparseImage::Write(uint64_t lba, uint32_t count, const uint8_t* data) {
    if (lba > sectors_ || count > sectors_ - lba) {
        return false;
    }
    std::lock_guard guard(lock_);
    for (uint32_t i = 0; i < count; ++i, data += kSectorSize) {
        if (std::all_of(data, data + kSectorSize, [](uint8_t b) { return b == 0; })) {
            // Erasing also removes older content, which would otherwise still be read back.
            stored_.erase(lba + i);
            continue;
        }
        std::memcpy(stored_[lba + i].data(), data, kSectorSize);
    }
    return true;
}

// Drops the half-open range: lba 10 with count 5 removes sectors 10 to 14, which then read as
// zeros.
void SparseImage::Discard(uint64_t lba, uint64_t count) {
    std::lock_guard guard(lock_);
    stored_.erase(stored_.lower_bound(lba), stored_.lower_bound(lba + count));
}

size_t SparseImage::StoredSectors() const {
    std::lock_guard guard(lock_);
    return stored_.size();
}

// A full copy, so the caller can walk it without the lock while writes go on.
std::map<uint64_t, SparseImage::Sector> SparseImage::Snapshot() const {
    std::lock_guard guard(lock_);
    return stored_;
}

}  // namespace emulator
