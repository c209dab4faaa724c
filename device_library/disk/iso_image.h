// The ISO image written into the CD-ROM image area, read back and compared.
#pragma once

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// kZorvexOk; kZorvexCannotOpen; kZorvexSizeDoesNotFit (larger than the
// image area); kZorvexNoRoom (no memory for it); kZorvexFileShort;
// kZorvexSectorUnverified (the write, or a status answer other than an
// unknown command).
int WriteIsoImage(const DeviceRecord& record, const WCHAR* path, HWND progress, UINT message);

}  // namespace zorvex
