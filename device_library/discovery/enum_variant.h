// The building blocks of the Velmo enumeration, one step of a storage
// interface's discovery each.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/setupapi.h"

namespace zorvex {

// The present interfaces of the class; INVALID_HANDLE_VALUE on failure.
// Starts the walk of NextInterfacePath at the first member.
HDEVINFO OpenInterfaceList(const GUID* interfaceClass);
// 1 with the next interface path (260 characters) in path. 0 when the
// walk is over: no member left, a path that cannot be read, or no buffer;
// the list is then destroyed.
int NextInterfacePath(HDEVINFO list, const GUID* interfaceClass, char* path);
// 1 when the path is a storage interface of a known bus whose node exists,
// with the derived id (260 characters), the bus and, when the id names
// one, the class; else 0.
int ClassifyInterfacePath(const char* path, char* pathId, int32_t* busType, int32_t* deviceClass);
// Opens the record's interfacePath and identifies it: an IDE or SCSI disk
// by its ATA identity (the maker's vendor id), anything else by INQUIRY
// and the chip-information block. 1 with the record filled, else 0 with
// nothing left open.
int OpenAndIdentifyDevice(DeviceRecord* record);
// The nodes and ids of the record's relatives, and its USB ids; 1.
int FillDeviceNodes(DeviceRecord* record);
// The device's letters (32 characters): the mount table's, else those of
// its disk signature. 0 for a missing list or id, or no handle.
int CollectDriveLetters(HANDLE device, const char* pathId, char* letters);

}  // namespace zorvex
