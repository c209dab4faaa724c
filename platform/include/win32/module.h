// The running program's own file name.
#pragma once

#include "win32/types.h"

// Fills buffer with the full path of the running program (module must be
// null). Returns the length copied, or size when the path was cut.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
