// One read of a bridge's serial number brought in wrong: the fault that
// makes the next read covering the serial's last character answer another
// character there, once, while the memory keeps the true one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bridge/bridge.h"
#include "zorvex/wire.h"

namespace station_testing {

// The address of the last character of serial in the bridge's image (a
// string descriptor, two bytes a character).
inline uint32_t SerialLastCharacterAt(const emulator::Bridge& bridge, const std::string& serial) {
    const std::vector<uint8_t> memory = bridge.ReadMemory(0, zorvex::wire::kImageSize);
    std::vector<uint8_t> wide;
    for (char c : serial) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    auto at = std::search(memory.begin(), memory.end(), wide.begin(), wide.end());
    EXPECT_NE(at, memory.end()) << serial << " is not in the memory";
    return static_cast<uint32_t>(at - memory.begin()) + static_cast<uint32_t>(wide.size()) - 2;
}

// The next read of serial's last character answers `as` there.
inline emulator::BridgeFaults SerialReadOnceAs(const emulator::Bridge& bridge,
                                               const std::string& serial, char as) {
    emulator::BridgeFaults faults;
    faults.alterMemoryAt = SerialLastCharacterAt(bridge, serial);
    faults.alterMask = static_cast<uint8_t>(serial.back() ^ as);
    return faults;
}

}  // namespace station_testing
