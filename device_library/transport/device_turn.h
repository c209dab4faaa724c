// A device's turn: its mutex held and, for a Windows 9x record, the ASPI
// layer held loaded for as long as the turn lasts, so nothing that lets go
// of the layer meanwhile (an enumeration, a poll, a stop) can make it
// number its adapters anew under the operation. The per-device frame, each
// data-writer chunk, the polls' device commands and the post-enumeration
// commands all take their device this way.
#pragma once

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

class DeviceTurn {
public:
    // A mutex its owner left abandoned: had all the same, or given back at
    // once and counted as not had.
    enum class Abandoned { Had, Refused };

    // Waits up to `wait` ms for the record's device mutex; a record without
    // one is never had.
    DeviceTurn(const DeviceRecord& record, DWORD wait, Abandoned abandoned);
    // Releases the mutex, then the layer.
    ~DeviceTurn();
    DeviceTurn(const DeviceTurn&) = delete;
    DeviceTurn& operator=(const DeviceTurn&) = delete;

    bool Had() const { return mutex_ != nullptr; }

private:
    HANDLE mutex_ = nullptr;
    HMODULE layer_ = nullptr;
};

}  // namespace zorvex
