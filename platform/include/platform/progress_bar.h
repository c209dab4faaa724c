// A progress-bar control's state, driven by the PBM_ messages as the
// Windows control reads them. The dialog layer's progress bars and the
// test progress bar share it, so both show what a real control would.
#pragma once

#include "win32/message.h"

namespace platform {

class ProgressBarState {
public:
    // Applies a PBM_ message and stores its answer; false for any other
    // message (result untouched).
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    int Low() const { return low_; }
    int High() const { return high_; }
    int Step() const { return step_; }
    int Position() const { return position_; }

private:
    void SetPosition(int64_t position);
    LRESULT OldRange() const;

    // A fresh control's values.
    int low_ = 0;
    int high_ = 100;
    int step_ = 10;
    int position_ = 0;
};

}  // namespace platform
