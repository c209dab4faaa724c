// The command transport: one prepared request to one device, and whether
// it succeeded. The builders choose the route and the time-out.
#pragma once

#include "win32/ioctl.h"
#include "win32/types.h"

namespace zorvex {

// IOCTL_SCSI_PASS_THROUGH through the service client (the pipe for a
// handle opened through the service). 1 when carried with SCSI status 0/1.
int ScsiPassThrough(HANDLE device, PassThroughRequest* request, DWORD size, DWORD* returned);
// The same straight to the system, whatever the handle.
int ScsiPassThroughDirect(HANDLE device, PassThroughRequest* request, DWORD size, DWORD* returned);
// IOCTL_ATA_PASS_THROUGH straight to the system; 1 when carried and the
// returned status register has no error bit.
int AtaPassThrough(HANDLE device, ATA_PASS_THROUGH_EX* block, DWORD size, DWORD* returned);
void OnIoctlFailure();

}  // namespace zorvex
