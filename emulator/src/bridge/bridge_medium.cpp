// The medium block: its layout and a blank medium for a fresh device.
#include "emulator/bridge/bridge_medium.h"

#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

BridgeMedium::BridgeMedium(uint64_t sectors, bool cdromArea)
    : sectors_(sectors), cdromArea_(cdromArea) {
    Erase();
}

void BridgeMedium::Erase() {
    image_ = std::make_unique<SparseImage>(sectors_);
}

uint64_t BridgeMedium::PublicStart() const {
    return cdromArea_ ? wire::kCdromAreaSectors : 0;
}

}  // namespace emulator
