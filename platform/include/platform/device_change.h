// Device-change events of the machine: the machine model raises one when a
// device arrives or leaves; the dialog layer turns each into WM_DEVICECHANGE
// for the top-level windows. Kept apart so the machine model needs nothing
// else of the GUI.
#pragma once

#include <functional>

#include "win32/types.h"

// wParam of WM_DEVICECHANGE.
constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

namespace platform {

// Called on the raising thread with the event and its data.
using DeviceChangeListener = std::function<void(WPARAM event, LPARAM data)>;

// Returns an id for RemoveDeviceChangeListener (never 0).
int AddDeviceChangeListener(DeviceChangeListener listener);
// When it returns, the listener is not running and will not run again.
void RemoveDeviceChangeListener(int id);

// Tells every listener, in the order they were added.
void RaiseDeviceChange(WPARAM event = DBT_DEVNODES_CHANGED, LPARAM data = 0);

}  // namespace platform
