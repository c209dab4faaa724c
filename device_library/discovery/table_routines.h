// The table routines that exports, discovery and the command builders
// share, and the discovery entry points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device_table.h"

namespace zorvex {

// Drops the table; its device handles close by their records' routes.
void CloseAllDevices();
// Drops the table, then lets go of the library's hold on the ASPI layer:
// in this order, so a call that takes the layer in between finds its table
// gone, never a new adapter list beside a table that still reads current.
void CloseAllDevicesAndLayer();
void CloseAllDevicesHelper();
int EnumDevicePhysicalHelper();
// Discovery by drive letters, into a table the caller has dropped: opens
// "\\.\X:" of each letter and keeps every device that opens. kZorvexOk, kZorvexFailed
// (Windows 9x) or kZorvexNoRoom.
int EnumDrivesByLetter(int letterCount, const char* letters);
// Gives the record its device's mutex (of the device `identity` names, the
// record's own when empty) and appends it; on failure closes what the
// record holds. kZorvexOk, or kZorvexNoRoom.
int AppendRecord(DeviceRecord& record, const std::string& identity = {});

// The record's chip fields from a 16-byte chip-information block.
void TakeChipFields(DeviceRecord& record, const uint8_t* info);

// Windows NT discovery: the device count, kZorvexFailed or kZorvexNoRoom.
int EnumPnpDisks();

// The enumeration by name: the devices whose USB device's id holds one of
// the names (260-character slots). On Windows NT each needs a drive letter
// unless skipLetters is not 0, which leaves every record without one. The
// device count, kZorvexNoRoom (no memory, or a device mutex) or
// kZorvexFailed (no interface list, or no Windows 9x device tree).
int EnumDeviceByDriveHelper(const char (*names)[kIdLength], uint32_t nameCount, int skipLetters);
// The Velmo enumeration: every storage interface that identifies itself,
// on Windows 9x the ASPI scan. The device count, or a negative result.
int EnumDeviceVariantHelper();

// Windows 9x: every ASPI unit that answers the chip-information command.
// The device count, kZorvexNo9xLayer or kZorvexNoRoom.
int EnumAspiDevices();
// Windows 9x: the drives of the device nodes whose hardware key holds one
// of the names, mapped to their ASPI units. The device count, kZorvexFailed
// or kZorvexNoRoom.
int EnumConfigManagerDrives(const std::vector<std::string>& names);

}  // namespace zorvex
