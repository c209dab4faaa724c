// Small queries beside the speed tests: whether a device answers the disk
// performance query, and one volume's file system, size and free space as
// an entry of the volume list callers receive (VolumeInfoEntry, in the
// public header).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_record.h"

namespace zorvex {

// 0 when the device answered IOCTL_DISK_PERFORMANCE, else -3.
int GetDiskPerformanceHelper(const DeviceRecord& record);
// 1 with the size fields filled; 0 when the query failed (entry untouched).
int GetLogicalSizeHelper(char letter, VolumeInfoEntry* entry);
// 1 with the file-system name ("NOT SUPPORT" when it is empty); 0 when
// the query failed (entry untouched).
int GetVolumeInfoHelper(char letter, VolumeInfoEntry* entry);

}  // namespace zorvex
