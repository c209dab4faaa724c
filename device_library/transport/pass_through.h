// The command transport: one prepared request to one device, and whether
// it succeeded. The builders choose the route and the time-out.
#pragma once

#include "win32/ioctl.h"
#include "win32/types.h"

namespace zorvex {

// IOCTL_SCSI_PASS_THROUGH over a connection to the device I/O service (a
// handle the service opened). 1 when carried with SCSI status 0/1.
int ScsiPassThroughPipe(HANDLE pipe, PassThroughRequest* request, DWORD size, DWORD* returned);
// The same straight to the system, for a handle opened straight (a pipe
// connection refuses it, as it takes no control).
int ScsiPassThroughDirect(HANDLE device, PassThroughRequest* request, DWORD size, DWORD* returned);
// IOCTL_ATA_PASS_THROUGH straight to the system; 1 when carried and the
// returned status register has no error bit.
int AtaPassThrough(HANDLE device, ATA_PASS_THROUGH_EX* block, DWORD size, DWORD* returned);
void OnIoctlFailure();

}  // namespace zorvex
