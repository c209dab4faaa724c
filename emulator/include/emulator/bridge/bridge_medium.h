// The disk's medium behind the bridge. It begins with the virtual CD-ROM's
// image area (when the firmware has one), which only the vendor sector
// commands and the CD-ROM unit reach; the public and secure areas follow
// (split by the security block); the last two sectors are the bridge's log
// area.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/bridge/bridge_block.h"
#include "emulator/sparse_image.h"

namespace emulator {

class BridgeMedium final : public BridgeBlock {
public:
    BridgeMedium(uint64_t sectors, bool cdromArea);

    // A blank medium in place of this one (do not keep references).
    void Erase();
    SparseImage& Image() { return *image_; }
    uint64_t Sectors() const { return sectors_; }
    // Where the public area begins: behind the CD-ROM image area.
    uint64_t PublicStart() const;

    // What is written stays over any reset.
    void Reset(BridgeReset) override {}

private:
    uint64_t sectors_;
    bool cdromArea_;
    std::unique_ptr<SparseImage> image_;
};

}  // namespace emulator
