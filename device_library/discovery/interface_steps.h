// The steps every Windows NT discovery takes for one storage interface:
// its path from the class list, its relatives in the device tree, the USB
// ids of its parent, and how many records already name its instance.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/setupapi.h"

namespace zorvex {

// The interface path of a member in two steps; false when a step fails.
bool ReadInterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* data, char* path);
// The device node of instanceId, its three ancestors and its first child,
// with their ids; a missing relative repeats the level asked from.
void TakeRelatives(DeviceRecord& record);
// The USB ids and serial from parentId; the maker's vendor id, product 0
// and no serial when it has not the USB device's form.
void TakeUsbIds(DeviceRecord& record);
// The number of records in the table whose instance id is the same text.
int32_t CountDuplicates(const char* instanceId);

}  // namespace zorvex
