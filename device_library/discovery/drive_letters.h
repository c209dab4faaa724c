// Drive letters of a device: by its entry in the mount table, by the disk
// signature of its layout against every fixed drive, and by the signature
// in its master boot record against the mount table.
#pragma once

#include <array>
#include <cstdint>
#include <set>

#include "core/device_record.h"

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

// Letters that one enumeration found by disk signature, and for which
// records. Two disks that carry one signature cannot be told apart by it,
// so a letter found that way for more than one device belongs to none of
// them: the device is then tested on its raw sectors, never on a volume
// that may be another device's.
class SignatureClaims {
public:
    // The letters of `letters` (up to its terminating zero) were found by
    // signature for the record at index.
    void Add(int index, const char* letters);
    // Takes the letters claimed for this record and another out of the
    // record's lists; a first letter taken out becomes the first one left.
    void DropShared(int index, DeviceRecord& record) const;

private:
    std::array<std::set<int>, 26> claimants_;  // per letter A to Z, the records' indices
};

// The identity text of an interface path or a mount-table entry.
void DeriveIdentityText(const char* path, char* out, size_t size);
// Case-insensitive substring test (the shell's StrStrIA as a yes/no).
bool ContainsNoCase(const char* text, const char* part);
bool StartsWithNoCase(const char* text, const char* prefix);

}  // namespace zorvex
