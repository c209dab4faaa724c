// The state the library keeps while loaded, the library mutex and the
// platform query.
#include "core/library_state.h"

#include <new>

#include "win32/error.h"
#include "win32/sync.h"
#include "win32/version.h"

namespace zorvex {

LibraryState& State() {
    // In the library's own storage, never destroyed: the unload hook still
    // needs it after static destructors may have run.
    alignas(LibraryState) static unsigned char storage[sizeof(LibraryState)];
    static auto* state = new (storage) LibraryState;
    return *state;
}

void SetLibraryError(ZorvexLibraryError value) {
    State().lastError = value;
}

void SetMutexFailure(DWORD systemError, DWORD otherwise) {
    if (systemError == ERROR_DISK_FULL) {
        SetLibraryError(kZorvexErrorDiskFull);
    } else if (systemError == ERROR_WRITE_PROTECT) {
        SetLibraryError(kZorvexErrorStateReadOnly);
    } else if (otherwise != 0) {
        SetLibraryError(static_cast<ZorvexLibraryError>(otherwise));
    }
}

void SetLibraryErrorToResult(ZorvexResult result) {
    State().lastError = static_cast<uint32_t>(result);
}

bool IsWinNT() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool TakeMutex(HANDLE mutex, DWORD milliseconds) {
    if (!mutex) {
        return false;
    }
    DWORD result = WaitForSingleObject(mutex, milliseconds);
    if (result == WAIT_ABANDONED) {
        ReleaseMutex(mutex);  // its owner died mid-change: the table may be half built
        return false;
    }
    return result == WAIT_OBJECT_0;
}

}  // namespace zorvex
