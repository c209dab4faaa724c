// Dropping the table and the discovery entry by platform.
#include "discovery/table_routines.h"

#include "core/library_state.h"
#include "transport/command_frame.h"

namespace zorvex {

void CloseAllDevices() {
    Table().Close(CloseDeviceHandle);
}

void CloseAllDevicesHelper() {
    CloseAllDevices();
}

int EnumDevicePhysicalHelper() {
    State().platformIsNT = IsWinNT() ? 1 : 0;
    if (State().platformIsNT) {
        return EnumPnpDisks();
    }
    return kZorvexNo9xLayer;  // the Windows 9x discovery comes with the ASPI route
}

}  // namespace zorvex
