// The two forms of the progress protocol for the disk routines.
#include "disk/progress_local.h"

#include "transport/commands.h"
#include "win32/message.h"

namespace zorvex {

namespace {

DWORD Percent(uint64_t done, uint64_t total) {
    // A zero total gives 0 instead of a division by zero. Multiplying first keeps the integer
    // division from losing everything below 100 %: 196608 of 1048576 gives 18.
    return total ? static_cast<DWORD>(done * 100 / total) : 0;
}

}  // namespace

// In the posted form this has to succeed before Chunk or Failed is called, since both send the
// index_ found here.
bool LocalProgress::Start(const DeviceRecord& record, DWORD steps, DWORD code) {
    if (!window_) {
        return true;
    }
    if (message_ == 0) {
        // The range's upper end sits in the high word, the lower end 0 in the low word: 16 steps
        // give 0x100000.
        PostMessageA(window_, PBM_SETRANGE, 0, static_cast<LPARAM>((steps & 0xFFFF) << 16));
        PostMessageA(window_, PBM_SETSTEP, 1, 0);
        PostMessageA(window_, PBM_SETPOS, 0, 0);
        return true;
    }
    if (!FindDeviceIndexByHandle(record, &index_)) {
        return false;
    }
    PostProgressMessage(window_, message_, index_, code, 0, 0);
    return true;
}

void LocalProgress::Chunk(DWORD code, uint64_t done, uint64_t total) {
    if (!window_) {
        return;
    }
    if (message_ == 0) {
        PostMessageA(window_, PBM_STEPIT, 0, 0);
        return;
    }
    PostProgressMessage(window_, message_, index_, code, 0, Percent(done, total));
}

void LocalProgress::Failed(DWORD code, uint64_t done, uint64_t total, int result) {
    if (!window_) {
        return;
    }
    if (message_ == 0) {
        PostMessageA(window_, PBM_SETPOS, 0, 0);
        return;
    }
    // Only the low 16 bits of the result travel, so -44 goes out as 0xFFD4.
    PostProgressMessage(window_, message_, index_, code, static_cast<DWORD>(result) & 0xFFFF,
                        Percent(done, total));
}

}  // namespace zorvex
