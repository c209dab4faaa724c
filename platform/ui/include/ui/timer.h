// Window timers, one-shot: SetTimer arms timer id of a window, and once its
// time has passed the window gets WM_TIMER (wParam id) once, posted behind
// its other messages, and the timer is gone. Arming an armed id starts its
// time again; KillTimer disarms it (a WM_TIMER already posted still comes,
// as on Windows). Any thread may arm and kill; any window handle may own
// timers (a Qt window's WindowProc turns WM_TIMER into OnTimer).
//
// Time is the platform's clock. On the real clock a Qt timer of the GUI
// thread fires them (an Application must run). On the virtual clock nothing
// fires by itself: a test moves the clock and calls ui::FireDueTimers().
#pragma once

#include <cstdint>
#include <optional>

#include "win32/types.h"

using UINT_PTR = uintptr_t;

// Returns id (1 for id 0), or 0 with ERROR_INVALID_WINDOW_HANDLE when the
// window does not exist. timerProc must be null (windows get WM_TIMER).
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, void* timerProc);
// FALSE when the timer is not armed.
BOOL KillTimer(HWND window, UINT_PTR id);

namespace ui {

// Virtual clock: posts WM_TIMER for every timer whose time has come, in
// the order they come due, and disarms them; on the GUI thread it then runs
// the GUI's queued jobs, so the windows have handled them on return.
// Returns how many fired.
int FireDueTimers();
// The platform-clock time (Unix microseconds) the next timer comes due.
std::optional<int64_t> NextTimerDue();
// Disarms every timer of window (a window going away).
void KillAllTimers(HWND window);

}  // namespace ui
