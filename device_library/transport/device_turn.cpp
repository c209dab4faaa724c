// A device's turn: its mutex, and the ASPI layer's reference on Windows 9x.
#include "transport/device_turn.h"

#include "transport/aspi.h"
#include "win32/sync.h"

namespace zorvex {

DeviceTurn::DeviceTurn(const DeviceRecord& record, DWORD wait, Abandoned abandoned) {
    if (!record.deviceMutex) {
        return;
    }
    DWORD result = WaitForSingleObject(record.deviceMutex, wait);
    if (result == WAIT_ABANDONED && abandoned == Abandoned::Refused) {
        ReleaseMutex(record.deviceMutex);  // ours now, though its owner died with it
        return;
    }
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
        return;
    }
    mutex_ = record.deviceMutex;
    // Taken before the caller looks whether its table is still current.
    if (record.commandRoute == CommandRoute::Aspi) {
        layer_ = HoldAspiLayer();
    }
}

DeviceTurn::~DeviceTurn() {
    if (mutex_) {
        ReleaseMutex(mutex_);
    }
    if (layer_) {
        LetGoOfAspiLayer(layer_);
    }
}

}  // namespace zorvex
