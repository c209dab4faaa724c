// Drive letters of a device: by its entry in the mount table, by the disk
// signature of its layout against every fixed drive, and by the signature
// in its master boot record against the mount table.
#pragma once

#include <cstdint>

#include "discovery/device_record.h"

namespace zorvex {

uint32_t GetDiskSignature(HANDLE device);
// Writes letters from `list` on (the caller zero-filled it), never past
// `room` characters and always leaving the terminating zero. Returns '0'
// for a zero signature, else the character at list[0] after the scan.
char FindLettersBySignature(HANDLE device, char* list, size_t room);
// The first letter whose mount-table entry names the device, or '0'.
char FindLetterByMountedDevice(const char* pathId);
// 0, or -3 when sector 0 or the mount table cannot be read.
int FindLettersByMbrSignature(DeviceRecord& record);

// The identity text of an interface path or a mount-table entry.
void DeriveIdentityText(const char* path, char* out, size_t size);
// Case-insensitive substring test (the shell's StrStrIA as a yes/no).
bool ContainsNoCase(const char* text, const char* part);
bool StartsWithNoCase(const char* text, const char* prefix);

}  // namespace zorvex
