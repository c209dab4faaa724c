// A QProgressBar with a window handle: the PBM_ messages posted or sent to
// it from any thread move it on the GUI thread, as they move the Windows
// control (platform/progress_bar.h reads them).
#pragma once

#include <QProgressBar>

#include "platform/progress_bar.h"
#include "ui/window.h"

namespace ui {

class ProgressBar : public QProgressBar, public MessageWindow {
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The control's range, step and position (GUI thread).
    const platform::ProgressBarState& State() const { return state_; }

private:
    platform::ProgressBarState state_;
};

}  // namespace ui
