// The per-device and table-wide frames.
#include "api/frame.h"

#include "api/library_start.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/device_turn.h"

namespace zorvex {

namespace {

// Admits a call to a device or to the whole table, runs the caller's work under the matching lock,
// and turns each refusal into a result code. The per-device path copies the record, checks it,
// waits for the device's turn and copies again before the work; its other overloads all end in
// RunPerDeviceOfGeneration. The table-wide path is admitted, waits for the library mutex, works,
// and publishes only if no stop came meanwhile.
bool BusFits(BusCheck check, const DeviceRecord& record) {
    switch (check) {
        case BusCheck::UsbOnly:
            return record.busType == kBusUsb;
        case BusCheck::IdeOnly:
            return record.busType == kBusIde;
        case BusCheck::Any:
            return true;
    }
    // Reached only by a value outside the enum, which is refused.
    return false;
}

}  // namespace

// Takes no turn, so its answer holds only for the moment it is given; the frame repeats the checks
// when work is run.
int CheckPerDevice(int index, BusCheck check) {
    if (!State().started) {
        return kNotStarted;
    }
    DeviceRecord record;
    if (!Table().Copy(Table().Current(), index, &record)) {
        return kZorvexBadArgument;
    }
    // A device that fails an IdeOnly check also gets kZorvexNotUsb.
    return BusFits(check, record) ? kZorvexOk : kZorvexNotUsb;
}

int RunPerDevice(int index, BusCheck check, const DeviceWork& work) {
    // The nullptr becomes an empty ArgumentCheck, which the frame tests for and skips.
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
    // This first copy serves the bus check and tells DeviceTurn which device to wait for; the work
    // gets the later one.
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
    // The wait grows with the table, as other devices may be served first: three devices give 3 *
    // 5000 = 15000.
    DWORD wait = Table().Count(generation) * kDeviceWaitPerDevice;
    DeviceTurn turn(record, wait, DeviceTurn::Abandoned::Refused);
    if (!turn.Had()) {
        return kZorvexTimedOut;
    }
    // The table may have been replaced, or the record changed, during the wait. Without the second
    // copy the work would run on stale data.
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

int RunTableWide(const TableWideExport& run) {
    TableWideHold hold;
    if (!hold.Admitted()) {
        return run.stopped ? run.stopped() : kNotStarted;
    }
    // Runs without the library mutex, so it must not touch what that mutex guards.
    if (run.before) {
        if (int refused = run.before()) {
            return refused;
        }
    }
    switch (hold.Take(kApiWait)) {
        case TableWideHold::Entry::NotHad:
            return run.timedOut ? run.timedOut() : kZorvexTimedOut;
        case TableWideHold::Entry::Overtaken:
            return kZorvexTimedOut;
        case TableWideHold::Entry::Held:
            break;
    }
    int result = run.work();
    if (hold.Stopped()) {
        // Nothing built for the stopped library stays.
        DropStoppedTable();
        return kZorvexTimedOut;
    }
    // Runs whatever result the work gave, so publish must cope with work that failed.
    if (run.publish) {
        run.publish();
    }
    return result;
}

}  // namespace zorvex
