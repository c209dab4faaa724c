// Waits and named objects made to fail, for tests of what a caller does
// when one fails.
#pragma once

#include <functional>

#include "win32/types.h"

namespace platform {

// While set, a WaitForMultipleObjects (or WaitForSingleObject) call for
// which fails(count, waitAll) holds fails at once with WAIT_FAILED and
// ERROR_INVALID_PARAMETER, as a wait the system refuses does. The function
// runs on the waiting thread; an empty one ends the faults.
void SetWaitFault(std::function<bool(DWORD count, bool waitAll)> fails);

// While nonzero, whatever new the state needs fails with this errno
// (ENOSPC: a full disk; EROFS: a read-only file system): reserving the
// blocks of a new named object's file, so the mutex or event is not made,
// making a missing folder of the state, and binding a pipe's socket; 0 ends
// the fault. Objects and folders that exist are opened as before.
void SetObjectFileFault(int error);

}  // namespace platform
