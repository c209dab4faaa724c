// The steps every Windows NT discovery takes for one storage interface:
// its path from the class list, its relatives in the device tree, the USB
// ids of its parent, and how many records already name its instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
// A disk's identity data as the device's own: `read(into)` is one identity
// request into `length` bytes, true when it was answered. Two answers that
// agree on the words discovery takes (the chip vendor and model, bytes
// 40-43), at most three requests; one the device did not answer in time,
// or that its driver does not carry, ends them. True with the later answer
// of the pair in buffer; false leaves buffer as it was.
bool ReadBelievedIdentity(uint8_t* buffer, size_t length,
                          const std::function<bool(uint8_t*)>& read);

}  // namespace zorvex
