// Safe removal, the whole-tree rescan and the bridge's soft reset.
#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/devnode.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/time.h"

using namespace zorvex;

namespace {

constexpr int kRemovalTries = 10;
constexpr DWORD kRemovalPause = 500;

}  // namespace

int ZorvexSafetyRemovePhysical(int index) {
    auto remove = [index](const Generation& generation, const DeviceRecord& record) -> int {
        if (!record.parentId[0]) {
            // No parent to remove (a Velmo record keeps none); an empty id
            // would locate the root of the whole tree.
            return kZorvexFailed;
        }
        // The open handle would veto the removal. It is marked closed in the
        // generation it came from, which may no longer be the table: that
        // generation's last holder closes what it still holds.
        if (CloseDeviceHandle(record)) {
            Table().Update(generation, index, [&](DeviceRecord& entry) {
                if (entry.deviceHandle == record.deviceHandle) {
                    entry.deviceHandle = INVALID_HANDLE_VALUE;
                }
            });
        }
        for (int attempt = 0; attempt < kRemovalTries; ++attempt) {
            char parent[kIdLength];
            CopyField(parent, record.parentId);
            if (DevNodeAction(4, parent)) {
                return 0;
            }
            Sleep(kRemovalPause);
        }
        return kZorvexFailed;
    };
    return RunPerDeviceOfGeneration(index, BusCheck::UsbOnly, remove);
}

int ZorvexSafetyRemove(char letter) {
    int index = FindDeviceByLetter(letter);
    return index < 0 ? kZorvexBadArgument : ZorvexSafetyRemovePhysical(index);
}

int ZorvexForceScanHardwareChanges() {
    return RunTableWide({.work = [] { return RescanDevNodes() ? 0 : kZorvexFailed; }});
}

int ZorvexDeviceSoftResetPhysical(int index) {
    return RunPerDevice(index, BusCheck::UsbOnly, [](const DeviceRecord& record) {
        return VendorSoftReset(record) ? 0 : kZorvexFailed;
    });
}

int ZorvexDeviceSoftReset(char letter) {
    int index = FindDeviceByLetter(letter);
    return index < 0 ? kZorvexBadArgument : ZorvexDeviceSoftResetPhysical(index);
}
