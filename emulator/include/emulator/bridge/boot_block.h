// What the bridge runs after power-up and after a soft reset: the external
// firmware in its configuration memory when that memory holds a valid one
// (the marker at byte 11 and the model's firmware area summing to bytes
// 12..13), else the code in its ROM. The chip information answers with the
// version of the code that runs.
#pragma once

#include <cstdint>

#include "emulator/bridge/bridge_block.h"
#include "emulator/bridge/chip_memory.h"

namespace emulator {

class BootBlock final : public BridgeBlock {
public:
    BootBlock(const ChipMemory& memory, uint16_t model) : memory_(memory), model_(model) {}

    // Both kinds of reset boot afresh from what the memory holds then.
    void Reset(BridgeReset kind) override;
    bool RunsExternalFirmware() const { return external_; }

private:
    const ChipMemory& memory_;
    uint16_t model_;
    bool external_ = false;
};

}  // namespace emulator
