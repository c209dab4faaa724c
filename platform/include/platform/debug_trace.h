// What the process wrote with OutputDebugStringA, kept in memory where a
// debugger would have shown it, so tests can read it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The lines written so far, oldest first (the newest 4096 are kept).
std::vector<std::string> DebugTrace();
void ClearDebugTrace();

}  // namespace platform
