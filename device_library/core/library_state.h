// The state the library keeps for as long as it is loaded in a process.
#pragma once

#include <atomic>
#include <cstdint>

#include "device_library/zorvex.h"
#include "win32/types.h"

namespace zorvex {

constexpr int kDriveRows = 26;
constexpr char kApiMutexName[] = "ZorvexAPIMutex";

struct LibraryState {
    // The count of starts, changed under the start lock (api/library_start.h).
    volatile LONG references = 0;
    // False from the moment a stop begins, and after a failed start: every
    // export refuses.
    std::atomic<bool> started{false};
    std::atomic<int32_t> pausePolling{0};
    std::atomic<int32_t> platformIsNT{0};
    std::atomic<uint32_t> lastError{0};
    char driveTable[kDriveRows][32] = {};
};

LibraryState& State();

// Stores the library's last error, one word of ZorvexLibraryError.
void SetLibraryError(ZorvexLibraryError value);
// A named mutex could be neither opened nor made, the system's last error
// being systemError: a full disk stores kZorvexErrorDiskFull, a read-only
// file system kZorvexErrorStateReadOnly, anything else `otherwise`
// (nothing when it is 0).
void SetMutexFailure(DWORD systemError, DWORD otherwise);
// The exports that record their own result code (0 included) as the last error.
void SetLibraryErrorToResult(ZorvexResult result);
bool IsWinNT();
// Waits for the library mutex through this handle; true when it is held.
bool TakeMutex(HANDLE apiMutex, DWORD milliseconds);

}  // namespace zorvex
