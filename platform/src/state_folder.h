// The state folder as the platform chose it, for the platform's own files:
// StateDirectory() gives its path only while it keeps the rule, but the
// settings below it and the operator's texts name it either way.
#pragma once

#include <string>

#include "win32/types.h"

namespace platform {

struct StateChoice {
    std::string path;  // TAVRIX_STATE_DIR or its default
    DWORD error;       // PrivateFolder's answer at the first use
};
const StateChoice& ChosenStateFolder();

// ERROR_SUCCESS unless path is the state folder or lies in it while the
// state folder is refused: its refusal then. Every writer of a file under
// the state folder asks it first.
DWORD StateRefusalOf(const std::string& path);

}  // namespace platform
