// The device mutexes "DeviceIndex_%02d" by table index. The process keeps
// one handle of each index's mutex open while the tables keep that index, so
// a re-enumeration (a rescan, every poll of a polling thread) finds the same
// object again, as on Windows, where dropping a table never closed them,
// instead of making and removing its named object each time (and losing its
// state, an abandonment among it). Records hold handles of their own: letting
// go of a kept handle never pulls a mutex from under a call.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace zorvex {

// Opens "DeviceIndex_%02d" of the index, or creates it; null when both
// fail. The caller owns the handle; the process keeps one of its own.
HANDLE OpenDeviceMutex(int index);
// A table of `count` records is being dropped: the kept mutexes of indexes
// from count on go, the others stay for the next table.
void KeepDeviceMutexes(uint32_t count);
// Every kept mutex goes (the devices are closed, or the library stops).
void DropDeviceMutexes();

}  // namespace zorvex
