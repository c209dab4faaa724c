// Formatting a mounted volume through the format library "fmifs.dll",
// reporting its progress to a window. The library's callback carries no
// context, so the progress state is one per process: one format runs at a
// time, and a call that finds one running is refused.
#pragma once

#include <cstdint>

#include "device_library/zorvex.h"
#include "win32/types.h"

namespace zorvex {

// 0 when the format succeeded and the volume answers its queries after it.
int FormatPartitionHelper(char letter, int deviceIndex, const WCHAR* label, const char* fileSystem,
                          int quick, DWORD clusterSize, int compress, HWND progress, UINT message);

// The callback FormatEx gets; always TRUE (the format goes on).
BOOLEAN FormatProgressCallback(DWORD command, DWORD subAction, void* information);

}  // namespace zorvex
