// The disk's medium behind the bridge. It begins with the virtual CD-ROM's
// image area (when the firmware has one), which only the vendor sector
// commands and the CD-ROM unit reach; the public area follows; the last
// two sectors are the bridge's log area.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/bridge/bridge_block.h"
#include "emulator/sparse_image.h"

namespace emulator {

class BridgeMedium final : public BridgeBlock {
public:
    static constexpr uint64_t kLogSectors = 2;

    BridgeMedium(uint64_t sectors, bool cdromArea);

    // A blank medium in place of this one (do not keep references).
    void Erase();
    SparseImage& Image() { return *image_; }
    uint64_t Sectors() const { return sectors_; }
    // Where READ(10)/WRITE(10) sector 0 lies, and how many sectors the
    // plain capacity reports (the log area left out).
    uint64_t PublicStart() const;
    uint64_t PublicSectors() const;

    // What is written stays over any reset.
    void Reset(BridgeReset) override {}

private:
    uint64_t sectors_;
    bool cdromArea_;
    std::unique_ptr<SparseImage> image_;
};

}  // namespace emulator
