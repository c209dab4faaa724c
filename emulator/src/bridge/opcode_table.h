// One row per form of a command block the bridge answers: the opcode and
// the block's length pick the form. The frame reads everything it checks
// or charges before and after a handler from here, so a new vendor
// command is a row and a handler.
#pragma once

#include <cstdint>

#include "emulator/bridge/bridge.h"

namespace emulator {

struct OpcodeRow {
    // How the data area is checked before the handler runs.
    enum class Data {
        Free,     // the handler checks it (it depends on the block's fields)
        Range,    // least..most bytes, in `direction` when there are any
        Counted,  // exactly the byte count at `countAt`, 1..kMaxMemoryTransfer
    };
    // What the command addresses, for faults on a range.
    enum class Addresses { None, Memory, Relay, PublicSectors, WholeMedium };
    // Which answers a corrupt-read fault alters.
    enum class ReadBack { None, Always, FlashData };
    using Handler = void (*)(Bridge&, const platform::ScsiCommand&, platform::ScsiResult*);

    uint8_t opcode;
    int cdbLength = 0;     // 0: any length (the handler takes what it can)
    int guardOffset = -1;  // where the vendor-id guard sits; -1: no guard
    platform::DataDirection direction = platform::DataDirection::None;
    Data data = Data::Free;
    uint32_t least = 0;
    uint32_t most = 0;
    int countAt = -1;  // the block's byte holding the data count
    Addresses addresses = Addresses::None;
    ReadBack readBack = ReadBack::None;
    bool mediaTime = false;     // moves data to or from the disk
    Handler handler = nullptr;  // null: kept for a feature not built yet, refused as unknown
};

}  // namespace emulator
