// The bound progress bar.
#include "ui/progress_bar.h"

namespace ui {

// Keeps range and position in state_ and copies them to the Qt bar at construction and after each
// message state_ handles; other messages go on to MessageWindow.
ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent), MessageWindow(this, false) {
    setRange(state_.Low(), state_.High());
    setValue(state_.Position());
}

LRESULT ProgressBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!state_.Handle(message, wParam, lParam, &result)) {
        return MessageWindow::WindowProc(message, wParam, lParam);
    }
    // The maximum is raised to the minimum when a message set it lower.
    setRange(state_.Low(), std::max(state_.Low(), state_.High()));
    setValue(state_.Position());
    return result;
}

}  // namespace ui
