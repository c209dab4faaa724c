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
    volatile LONG references = 0;
    // Read by table-wide exports as a stop may clear it.
    std::atomic<HANDLE> apiMutex{nullptr};
    // Stops begun since the load: a table-wide export that sees it change
    // while it runs keeps nothing it built.
    std::atomic<uint32_t> stops{0};
    // Threads of this process inside a table-wide export: a stop that could
    // not have the library mutex leaves their handle and table to them.
    std::atomic<int32_t> tableWideInside{0};
    std::atomic<HANDLE> stopEvent{nullptr};  // read by polling threads as the stop clears it
    std::atomic<bool> started{false};        // false after a failed start: every export refuses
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

// A table-wide export's hold on the library mutex, from its wait to its
// release, through the handle of the moment it began (a stop meanwhile
// neither closes it nor makes its release miss). The thread counts as
// inside a table-wide export for the hold's whole life.
class ApiMutexHold {
public:
    explicit ApiMutexHold(DWORD milliseconds);
    ~ApiMutexHold();
    ApiMutexHold(const ApiMutexHold&) = delete;
    ApiMutexHold& operator=(const ApiMutexHold&) = delete;

    bool Held() const { return held_; }
    // A stop began since the hold did (a new start after it included):
    // what the export built must go.
    bool StopCameBetween() const { return State().stops.load() != stops_; }

private:
    HANDLE mutex_;
    uint32_t stops_;
    bool held_;
};

}  // namespace zorvex
