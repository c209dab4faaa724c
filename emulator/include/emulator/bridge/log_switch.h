// The bridge's log switch (EFh): while on, the drive's vendor log C0h
// cannot be written by ATA PASS-THROUGH (the tunnel is not gated). On at
// power-up.
#pragma once

#include "emulator/bridge/bridge_block.h"

namespace emulator {

class LogSwitch final : public BridgeBlock {
public:
    bool On() const { return on_; }
    void Set(bool on) { on_ = on; }
    void Reset(BridgeReset kind) override {
        if (kind == BridgeReset::Power) {
            on_ = true;
        }
    }

private:
    bool on_ = true;
};

}  // namespace emulator
