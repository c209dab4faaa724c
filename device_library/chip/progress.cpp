// Progress reports in their two forms.
#include "chip/progress.h"

#include "transport/commands.h"
#include "win32/message.h"

namespace zorvex {

// Turns chunk positions into messages posted to a window, either progress-bar steps or percents
// packed with a code and a device index. Begin must come first, since it sets the total and, in
// the posted form, the index that Step and Fail send. The record is held by reference and must
// outlive this object.
Progress::Progress(const DeviceRecord& record, HWND window, UINT message, WORD code, WORD failCode)
    : record_(record), window_(window), message_(message), code_(code), failCode_(failCode) {}

bool Progress::Begin(uint32_t steps, uint64_t whole) {
    whole_ = whole;
    if (!window_) {
        return true;
    }
    if (message_ == 0) {
        // A range past 16 bits would wrap in PBM_SETRANGE's word.
        if (steps > 0xFFFF) {
            PostMessageA(window_, PBM_SETRANGE32, 0, static_cast<LPARAM>(steps));
        } else {
            PostMessageA(window_, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(steps)));
        }
        PostMessageA(window_, PBM_SETSTEP, 1, 0);
        PostMessageA(window_, PBM_SETPOS, 0, 0);
        return true;
    }
    // A handle missing from the table ends the operation here: the SPI routines then return 0
    // before sending a command.
    if (!FindDeviceIndexByHandle(record_, &index_)) {
        return false;
    }
    Post(code_, 0, 0);
    return true;
}

void Progress::Rebase(uint64_t whole) {
    whole_ = whole;
}

void Progress::Step(uint64_t at) {
    if (!window_) {
        return;
    }
    if (message_ == 0) {
        PostMessageA(window_, PBM_STEPIT, 0, 0);
        return;
    }
    // Chunks starting at 0, 512 and 1024 of 1536 report 0, 33 and 66, so 100 is not reached.
    Post(code_, Percent(at), 0);
}

void Progress::Fail(uint64_t at, int result) {
    if (!window_) {
        return;
    }
    if (message_ == 0) {
        PostMessageA(window_, PBM_SETPOS, 0, 0);
        return;
    }
    // The cast keeps the low 16 bits of a negative code: -64 arrives as 0xFFC0.
    Post(failCode_, Percent(at), static_cast<WORD>(result));
}

// An empty transfer is at 0 %: there is nothing to divide by.
WORD Progress::Percent(uint64_t at) const {
    return whole_ ? static_cast<WORD>(at * 100 / whole_) : 0;
}

void Progress::Post(WORD code, WORD percent, WORD high) const {
    PostProgressMessage(window_, message_, index_, code, high, percent);
}

}  // namespace zorvex
