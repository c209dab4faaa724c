// The table routines that exports, discovery and the command builders
// share, and the discovery entry points.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace zorvex {

// Drops the table; its device handles close by their records' routes.
void CloseAllDevices();
void CloseAllDevicesHelper();
int EnumDevicePhysicalHelper();

// The record's chip fields from a 16-byte chip-information block.
void TakeChipFields(DeviceRecord& record, const uint8_t* info);

// Windows NT discovery: the device count, -3 or -2.
int EnumPnpDisks();

}  // namespace zorvex
