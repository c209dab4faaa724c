// Drive letters of a device: by its entry in the mount table, by the disk
// signature of its layout against every fixed drive, and by the signature
// in its master boot record against the mount table.
#pragma once

#include <cstdint>
#include <string>

#include "core/device_record.h"

namespace zorvex {

uint32_t GetDiskSignature(HANDLE device);
// The fixed drives whose disk carries the device's signature. Two disks of
// one signature cannot be told apart by it, so those letters are the
// device's only when no other disk or CD-ROM interface of the machine,
// kept by an enumeration or not, carries the signature; otherwise the
// device gets none of them (*shared, when given, then says so) and is
// tested on its raw sectors, never on a volume that may be another disk's.
// Writes letters from `list` on (the caller zero-filled it), never past
// `room` characters and always leaving the terminating zero. Returns '0'
// for a zero signature, else the character at list[0] after the scan.
char FindLettersBySignature(HANDLE device, char* list, size_t room, bool* shared = nullptr);
// The first letter whose mount-table entry names the device, or '0'.
char FindLetterByMountedDevice(const char* pathId);
// The device whose volume the mount table gives the letter, in the form
// DeviceIdentity (core/device_mutexes.h) takes from a record: the USB or
// 1394 device node above the unit, an IDE or SCSI-bus disk's own instance.
// Empty when the table, its entry or the device cannot be found.
std::string MountedDeviceIdentity(char letter);
// The letters whose mount-table entry names the signature in the device's
// master boot record, under the same rule as FindLettersBySignature: none
// when another interface carries it. 0, or -3 when sector 0 or the mount
// table cannot be read.
int FindLettersByMbrSignature(DeviceRecord& record);

// The identity text of an interface path or a mount-table entry.
void DeriveIdentityText(const char* path, char* out, size_t size);
// Case-insensitive substring test (the shell's StrStrIA as a yes/no).
bool ContainsNoCase(const char* text, const char* part);
bool StartsWithNoCase(const char* text, const char* prefix);

}  // namespace zorvex
