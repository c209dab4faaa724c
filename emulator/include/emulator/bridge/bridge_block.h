// A function block of the emulated bridge: it owns its state and says
// what each kind of reset does to it, so a power cycle or a soft reset is
// one call per block and a new feature adds a block without touching the
// others.
#pragma once

namespace emulator {

enum class BridgeReset {
    Soft,   // the 6-byte DCh: the chip restarts, the board keeps power
    Power,  // the device off and on again
};

class BridgeBlock {
public:
    virtual ~BridgeBlock() = default;
    virtual void Reset(BridgeReset kind) = 0;
};

}  // namespace emulator
