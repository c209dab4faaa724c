// Progress reports of the disk routines to a caller's window, in both forms
// of the library's progress protocol: no window, nothing; message 0, the
// window is a progress bar; otherwise posted codes with the device index.
// The configuration-memory routines get a shared helper of this kind; this
// local one is shaped to fold into it.
#pragma once

#include <cstdint>

#include "discovery/device_record.h"
#include "win32/types.h"

namespace zorvex {

class LocalProgress {
public:
    LocalProgress(HWND window, UINT message) : window_(window), message_(message) {}

    // Before the first chunk. For the posted form it finds the device index
    // by the record's handle and posts (code, 0 %); false when no table
    // entry has that handle (nothing posted). The bar form sets up
    // steps steps.
    bool Start(const DeviceRecord& record, DWORD steps, DWORD code);
    // After a chunk: (code, done x 100 / total) or one bar step.
    void Chunk(DWORD code, uint64_t done, uint64_t total);
    // Once, when a chunk failed: (code, percent, result) or the bar back to 0.
    void Failed(DWORD code, uint64_t done, uint64_t total, int result);

private:
    HWND window_;
    UINT message_;
    DWORD index_ = 0;
};

}  // namespace zorvex
