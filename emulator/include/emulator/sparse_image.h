// A disk image held sparsely in memory: only written sectors take room, so
// a bench of terabyte disks costs nothing. Unwritten sectors read as zero.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace emulator {

class SparseImage {
public:
    static constexpr uint32_t kSectorSize = 512;
    using Sector = std::array<uint8_t, kSectorSize>;

    explicit SparseImage(uint64_t sectors) : sectors_(sectors) {}

    uint64_t Sectors() const { return sectors_; }
    // False when the range runs past the end of the image.
    bool Read(uint64_t lba, uint32_t count, uint8_t* out) const;
    bool Write(uint64_t lba, uint32_t count, const uint8_t* data);
    // Drops the range's content at no cost per sector: it reads as zeros.
    void Discard(uint64_t lba, uint64_t count);
    // Sectors that hold data (for tests and benchmarks).
    size_t StoredSectors() const;
    // Every sector that holds data, by number: a test compares two of them
    // to see which sectors a call changed.
    std::map<uint64_t, Sector> Snapshot() const;

private:
    uint64_t sectors_;
    mutable std::mutex lock_;
    std::map<uint64_t, Sector> stored_;
};

}  // namespace emulator
