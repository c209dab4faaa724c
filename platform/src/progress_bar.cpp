// The progress-bar control's reading of its messages.
#include "platform/progress_bar.h"

namespace platform {

// Answers the messages that set or read a range, a position and a step; any other message returns
// false with *result untouched. Position changes go through SetPosition, which clamps to
// low_..high_, so a range message stores both limits before clamping the old position again.
// Messages that change something hand back the earlier value, which is why *result is filled
// first.
bool ProgressBarState::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case PBM_SETRANGE:
            *result = OldRange();
            low_ = LOWORD(static_cast<uintptr_t>(lParam));
            high_ = HIWORD(static_cast<uintptr_t>(lParam));
            SetPosition(position_);
            return true;
        case PBM_SETRANGE32:
            *result = OldRange();
            low_ = static_cast<int>(static_cast<int32_t>(wParam));
            high_ = static_cast<int>(static_cast<int32_t>(lParam));
            SetPosition(position_);
            return true;
        case PBM_GETRANGE:
            *result = wParam ? low_ : high_;
            return true;
        case PBM_SETPOS:
            *result = position_;
            SetPosition(static_cast<int32_t>(wParam));
            return true;
        case PBM_DELTAPOS:
            *result = position_;
            // The sum is taken in 64 bits, so it cannot overflow before SetPosition clamps it.
            SetPosition(int64_t{position_} + static_cast<int32_t>(wParam));
            return true;
        case PBM_SETSTEP:
            *result = step_;
            step_ = static_cast<int32_t>(wParam);
            return true;
        case PBM_STEPIT: {
            *result = position_;
            // Stepping past the end starts the bar over from its beginning.
            int64_t next = int64_t{position_} + step_;
            int64_t span = int64_t{high_} - low_;
            if (next > high_ && span > 0) {
                // In a range of 0 to 100, stepping 10 from 95 gives 105 and wraps to 5; landing
                // exactly on 100 stays there.
                next = low_ + (next - low_) % span;
            }
            SetPosition(next);
            return true;
        }
        case PBM_GETPOS:
            *result = position_;
            return true;
        default:
            return false;
    }
}

void ProgressBarState::SetPosition(int64_t position) {
    if (position < low_) {
        position = low_;
    }
    if (position > high_) {
        position = high_;
    }
    position_ = static_cast<int>(position);
}

LRESULT ProgressBarState::OldRange() const {
    // Each limit keeps only its low 16 bits: 70000 is returned as 4464.
    return MAKELRESULT(static_cast<WORD>(low_), static_cast<WORD>(high_));
}

}  // namespace platform
