// Faults that each bite one command or one answer of a call, for tests
// that prove no single bad reply leads the code under test astray.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/bridge/bridge.h"

namespace testing_support {

struct NamedFault {
    std::string name;  // "command 3 failed", "read 5 altered at 0"
    emulator::BridgeFaults faults;
};

// The Nth command failing, for each N up to `commands`, then the Nth
// answer with data altered at each byte of `alterAt`, for each answer with
// data `cleanRun` brings in. Every fault starts from `base`; the clean run
// is counted with `base` set and takes the call as the faulted runs will.
std::vector<NamedFault> EachFaultOnce(emulator::Bridge& bridge, int commands,
                                      const emulator::BridgeFaults& base,
                                      const std::function<void()>& cleanRun,
                                      const std::vector<uint32_t>& alterAt = {0});

}  // namespace testing_support
