// The client of the device I/O service reached over a named pipe: device
// opens, the I/O controls the service carries, and closes. Each handle is
// remembered as a pipe connection or a direct device handle; the service
// mode decides only how new handles are opened.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace zorvex {

// Opens a device through the service when the service mode is on and the
// service answers (the mode goes off when it does not), else straight.
HANDLE ServiceCreateFile(const char* path);
// Opens a device straight, never through the service.
HANDLE OpenDirect(const char* path);
BOOL ServiceDeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out,
                            DWORD outSize, DWORD* returned);
// IOCTL_SCSI_PASS_THROUGH over a connection the service opened, the
// request read and answered in place; FALSE when it was not carried whole.
BOOL ServicePassThrough(HANDLE pipe, void* request, DWORD size, DWORD* returned);
BOOL ServiceCloseHandle(HANDLE handle);
int WaitServiceHelper();
int GetServiceMode();
void SetServiceMode(int on);
// True when the handle is a connection to the service.
bool IsServiceConnection(HANDLE handle);

}  // namespace zorvex
