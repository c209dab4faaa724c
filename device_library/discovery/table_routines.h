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
// Discovery by drive letters: drops the table, then opens "\\.\X:" of
// each letter and keeps every device that opens. kZorvexOk, kZorvexFailed
// (Windows 9x) or kZorvexNoRoom.
int EnumDrivesByLetter(int letterCount, const char* letters);
// Gives the record its device mutex (by its index to be) and appends it;
// on failure closes what the record holds. kZorvexOk, or kZorvexNoRoom.
int AppendRecord(DeviceRecord& record);

// The record's chip fields from a 16-byte chip-information block.
void TakeChipFields(DeviceRecord& record, const uint8_t* info);

// Windows NT discovery: the device count, kZorvexFailed or kZorvexNoRoom.
int EnumPnpDisks();

}  // namespace zorvex
