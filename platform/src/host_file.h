// Inside the platform: what file mappings need of the host files behind
// CreateFile.
#pragma once

#include "win32/types.h"

namespace platform {

// The host descriptor of a file handle opened for reading, still owned by
// the handle; -1 with *error ERROR_INVALID_HANDLE when the handle names no
// host file, ERROR_ACCESS_DENIED when it was opened without read access.
int ReadableHostDescriptor(HANDLE file, DWORD* error);

}  // namespace platform
