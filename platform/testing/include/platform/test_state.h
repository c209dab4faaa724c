// The state folder of a test run. The test main gives every run a folder
// that keeps the rule, so a refusal here is a broken set-up: the run stops.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace platform {

inline std::string TestStateFolder() {
    std::string folder;
    if (StateDirectory(&folder) != 0) {
        std::fprintf(stderr, "%s\n", StateDirectoryRefusal().c_str());
        std::abort();
    }
    return folder;
}

}  // namespace platform
