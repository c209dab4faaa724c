// The engineering writer's write pass, without windows: the 256 bytes go
// into one device's configuration memory once its chip information was
// read and the memory is known to take them (the lock state of a flash
// bridge, an asked-for unlock). The line it returns is the writer's log
// line for the outcome; a line naming a step before the write means
// nothing was written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "win32/types.h"

namespace station {

struct QuillmarkWriteJob {
    int deviceIndex = 0;
    std::array<uint8_t, 256> bytes{};
    bool unlockSpi = false;
    HWND progress = nullptr;  // a progress bar, driven with message 0
};

// Enumerates, writes and closes the device table on every path.
std::string QuillmarkWrite(const QuillmarkWriteJob& job);

}  // namespace station
