// The table routines that exports, discovery and the command builders
// share, and the discovery entry points.
#pragma once

#include <cstdint>

#include "discovery/device_table.h"

namespace zorvex {

uint32_t DeviceCount();
// Index of the first record whose first drive letter is the letter (exact
// byte); -10 when none is, and for the letter 0.
int FindDeviceByLetter(char letter);
int ReleaseDeviceMutex(const Generation& generation, int index);
void CloseAllDevices();
void CloseAllDevicesHelper();
int EnumDevicePhysicalHelper();
// Opens "DeviceIndex_%02d" of the index, or creates it; null when both fail.
HANDLE OpenDeviceMutex(int index);

// The record's chip fields from a 16-byte chip-information block.
void TakeChipFields(DeviceRecord& record, const uint8_t* info);

// Windows NT discovery: the device count, -3 or -2.
int EnumPnpDisks();

}  // namespace zorvex
