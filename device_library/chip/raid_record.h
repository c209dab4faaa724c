// The RAID mode record: 4 bytes at configuration-memory address 0x10000 of
// the serial flash, past the image and firmware and past the 16 address
// bits the memory helpers accept, so it has a path of its own.
#pragma once

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// Writes the record with `mode` between unlocking and locking the flash
// again, and verifies it. Progress as chip/progress.h describes (erasing,
// writing, reading). Results: kZorvexOk; kZorvexNotUsb when the part is
// unknown or too small to hold the whole erase unit at 0x10000 (its
// addresses would wrap onto the image), decided before anything is
// unlocked; kZorvexNoFlashPart, -96, -91, -92, -93, -90, -95 for the step
// that failed. After any failure from the unlock on (which may have lifted
// the protection before failing) the flash is locked again, best effort,
// and the step's own code is returned.
int WriteRaidModeRecord(DeviceRecord record, BYTE mode, HWND window, UINT message);

}  // namespace zorvex
