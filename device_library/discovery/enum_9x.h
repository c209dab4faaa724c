// The Windows 9x routines beside the two enumerations: the drive mapping,
// the port driver's inquiry and the readers of the registry's device tree
// (node keys are "%08X" texts of 260 bytes).
#pragma once

#include "win32/types.h"

namespace zorvex {

// Appends a record for the ASPI unit that serves the drive (the first
// character of letters): the adapter whose unit at (target, lun) has the
// drive's INT 13h unit, or a port driver's that answers with parentKey.
// True when a record was appended (without a mutex: the caller's).
bool MapDriveToAspiDevice(const char* letters, const char* instanceKey, const char* parentKey,
                          int target, int lun);
// The port driver's vendor inquiry (at most 1000 ms) into a buffer of at
// least 260 bytes; 1 when it completed.
int AspiVendorInquiry(BYTE hostAdapter, BYTE target, BYTE lun, BYTE* buffer, DWORD size);
// The drive of `letter` among the registry's SCSI disks, appended with its
// mutex: 0 (found or not), kZorvexFailed without a device tree,
// kZorvexNoRoom when the mutex cannot be had.
int AddDriveByLetter9x(char letter);

void GetConfigManagerHardwareKey(const char* nodeKey, char* hardwareKey);
void GetConfigManagerSibling(char* nodeKey);
void GetConfigManagerChild(char* nodeKey);
void GetConfigManagerParent(char* nodeKey);

}  // namespace zorvex
