// SCSI and ATA pass-through on Windows NT.
#include "transport/pass_through.h"

#include "transport/service_client.h"

namespace zorvex {

namespace {

// A call that went through shows only that the request was carried, so the device's own status
// decides the result. A status of 2, CHECK CONDITION, gives 0 here.
int StatusAccepted(const PassThroughRequest* request) {
    UCHAR status = request->header.ScsiStatus;
    return status == 0 || status == 1 ? 1 : 0;
}

}  // namespace

void OnIoctlFailure() {}

int ScsiPassThroughPipe(HANDLE pipe, PassThroughRequest* request, DWORD size, DWORD* returned) {
    if (!ServicePassThrough(pipe, request, size, returned)) {
        OnIoctlFailure();
        return 0;
    }
    return StatusAccepted(request);
}

int ScsiPassThroughDirect(HANDLE device, PassThroughRequest* request, DWORD size, DWORD* returned) {
    if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, request, size, request, size, returned,
                         nullptr)) {
        OnIoctlFailure();
        return 0;
    }
    return StatusAccepted(request);
}

int AtaPassThrough(HANDLE device, ATA_PASS_THROUGH_EX* block, DWORD size, DWORD* returned) {
    // One block is both input and output, so the answer replaces the request and a caller that
    // repeats the command must fill it again.
    if (!DeviceIoControl(device, IOCTL_ATA_PASS_THROUGH, block, size, block, size, returned,
                         nullptr)) {
        OnIoctlFailure();
        return 0;
    }
    // Entry 6 is the command register on the way in and the status register on return: 50h gives
    // 1, 51h gives 0.
    return (block->CurrentTaskFile[6] & 0x01) ? 0 : 1;
}

}  // namespace zorvex
