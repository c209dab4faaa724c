// The engineering writer's write pass, without windows: the 256 bytes go
// into one device's configuration memory once its chip information was
// read and the memory is known to take them (the lock state of a flash
// bridge, an asked-for unlock). The line it returns is the writer's log
// line for the outcome; a line naming a step before the write means
// nothing was written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "run/chosen_device.h"

#include "win32/types.h"

namespace station {

struct QuillmarkWriteJob {
    // The device the operator chose, found again in the write's own
    // enumeration; none, gone or not to be told apart writes nothing.
    std::optional<ChosenDevice> device;
    std::array<uint8_t, 256> bytes{};
    bool unlockSpi = false;
    HWND progress = nullptr;  // a progress bar, driven with message 0
};

// Enumerates, writes and closes the device table on every path.
std::string QuillmarkWrite(const QuillmarkWriteJob& job);

}  // namespace station
