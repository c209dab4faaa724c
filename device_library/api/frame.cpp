// The per-device and table-wide frames.
#include "api/frame.h"

#include "core/device_table.h"
#include "core/library_state.h"
#include "discovery/table_routines.h"
#include "transport/device_turn.h"
#include "win32/sync.h"

namespace zorvex {

namespace {

bool BusFits(BusCheck check, const DeviceRecord& record) {
    switch (check) {
        case BusCheck::UsbOnly:
            return record.busType == kBusUsb;
        case BusCheck::IdeOnly:
            return record.busType == kBusIde;
        case BusCheck::Any:
            return true;
    }
    return false;
}

}  // namespace

int CheckPerDevice(int index, BusCheck check) {
    if (!State().started) {
        return kNotStarted;
    }
    DeviceRecord record;
    if (!Table().Copy(Table().Current(), index, &record)) {
        return kZorvexBadArgument;
    }
    return BusFits(check, record) ? kZorvexOk : kZorvexNotUsb;
}

int RunPerDevice(int index, BusCheck check, const DeviceWork& work) {
    return RunPerDevice(index, check, nullptr, work);
}

int RunPerDevice(int index, BusCheck check, const ArgumentCheck& arguments,
                 const DeviceWork& work) {
    return RunPerDeviceOfGeneration(
        index, check, [&](const Generation&, const DeviceRecord& record) { return work(record); },
        arguments);
}

int RunPerDeviceOfGeneration(int index, BusCheck check, const GenerationWork& work,
                             const ArgumentCheck& arguments) {
    if (!State().started) {
        return kNotStarted;
    }
    // The generation stays alive, handles and all, until this call ends.
    Generation generation = Table().Current();
    DeviceRecord record;
    if (!Table().Copy(generation, index, &record)) {
        return kZorvexBadArgument;
    }
    if (!BusFits(check, record)) {
        return kZorvexNotUsb;
    }
    if (int refused = arguments ? arguments() : 0) {
        return refused;
    }
    DWORD wait = Table().Count(generation) * kDeviceWaitPerDevice;
    DeviceTurn turn(record, wait, DeviceTurn::Abandoned::Refused);
    if (!turn.Had()) {
        return kZorvexTimedOut;
    }
    if (!StillCurrent(generation) || !Table().Copy(generation, index, &record)) {
        return kZorvexBadArgument;
    }
    return work(generation, record);
}

int RunPerLetter(char letter, BusCheck check, const DeviceWork& work) {
    int index = FindDeviceByLetter(letter);
    if (index < 0) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, check, work);
}

int RunTableWide(const std::function<int()>& work, const std::function<int()>& timedOut) {
    if (!State().started) {
        return kNotStarted;
    }
    ApiMutexHold hold(kApiWait);
    if (!hold.Held()) {
        return timedOut ? timedOut() : kZorvexTimedOut;
    }
    int result = work();
    if (hold.StopCameBetween()) {
        // The library stopped (and maybe started again) while this ran:
        // nothing built for the stopped library stays.
        CloseAllDevicesAndLayer();
        DropDeviceMutexes();
        return kZorvexTimedOut;
    }
    return result;
}

}  // namespace zorvex
