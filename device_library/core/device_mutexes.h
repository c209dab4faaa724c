// The device mutexes, one per device, named by what tells the device apart
// while it stays plugged (its device node, or on Windows 9x its ASPI
// address), never by its table index: one device keeps one mutex across
// re-enumerations, stops and processes, whatever index a table gives it.
// The process keeps one handle of each name that the current table and the
// last dropped table list, so a re-enumeration (a rescan, every poll of a
// polling thread) finds the same object again, its state (an abandonment)
// with it, as on Windows, instead of making and removing it each time.
// Records hold handles of their own: letting go of a kept handle never
// pulls a mutex from under a call.
#pragma once

#include <string>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// The published name form (zorvex.h): the prefix, then the identity in
// upper case with each '\' written as '#'; past 260 characters its head
// and a hash of the whole.
std::string DeviceMutexName(const char* identity);
// What tells the record's device apart: the ASPI host adapter and target
// (no LUN) of a Windows 9x record, the USB or 1394 device node above a
// unit, an IDE or SCSI-bus disk's own instance; empty when the record
// carries none of them.
std::string DeviceIdentity(const DeviceRecord& record);
// Opens the mutex of the device that identity names (the record's own
// identity when it is empty; a name of its own when the record has none),
// or creates it; null when both fail. The caller owns the handle; the
// process keeps one of its own.
HANDLE OpenDeviceMutex(const DeviceRecord& record, const std::string& identity = {});
// A table is being dropped: the kept mutexes that neither it nor the table
// before it listed go.
void KeepDeviceMutexes();
// Every kept mutex goes (the devices are closed, or the library stops).
void DropDeviceMutexes();

}  // namespace zorvex
