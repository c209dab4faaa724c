// The frames every export stands in: the per-device frame (index check,
// bus-type check, the device's mutex, a private copy of its record) and
// the table-wide frame (the library mutex).
#pragma once

#include <functional>

#include "core/device_table.h"

namespace zorvex {

constexpr int kNotStarted = kZorvexNoRoom;  // the library failed to start: no mutex to lock with
constexpr DWORD kApiWait = 5000;
constexpr DWORD kDeviceWaitPerDevice = 5000;

enum class BusCheck { UsbOnly, Any, IdeOnly };

using DeviceWork = std::function<int(const DeviceRecord& record)>;
using GenerationWork = std::function<int(const Generation& generation, const DeviceRecord& record)>;
// The export's own argument checks, between the bus-type test and the
// mutex wait: 0, or the result that ends the call.
using ArgumentCheck = std::function<int()>;

// Runs work on a copy of record `index` taken under the device's mutex.
int RunPerDevice(int index, BusCheck check, const DeviceWork& work);
int RunPerDevice(int index, BusCheck check, const ArgumentCheck& arguments, const DeviceWork& work);
// The same, for work that changes the record in the generation it was
// copied from (the one whose last holder closes the record's handles).
int RunPerDeviceOfGeneration(int index, BusCheck check, const GenerationWork& work,
                             const ArgumentCheck& arguments = nullptr);
// The letter form: the index of the device whose drive letter it is.
int RunPerLetter(char letter, BusCheck check, const DeviceWork& work);
// The frame's checks before the mutex wait alone (not started, index, bus
// type): kZorvexOk when work could run. For exports with checks of their
// own between the bus type and the wait.
int CheckPerDevice(int index, BusCheck check);
// A table-wide export: its work runs under the library mutex, and only
// for a start whose stop has not begun.
struct TableWideExport {
    std::function<int()> work;
    // What the caller sees (its letters): written last, with the library
    // mutex still held, and only when no stop came.
    std::function<void()> publish = nullptr;
    // The answers when work does not run: the library stopping or stopped
    // (-2 without one), and the library mutex not had in 5000 ms (-4
    // without one).
    std::function<int()> stopped = nullptr;
    std::function<int()> timedOut = nullptr;
    // Waits of its own, once admitted and before the library mutex's: 0,
    // or the answer that ends the export (the close's device waits).
    std::function<int()> before = nullptr;
};
// A stop that began while the export waited answers -4 before its work;
// one that began while the work ran drops the table it built (the caller's
// letters untouched) and answers -4.
int RunTableWide(const TableWideExport& run);

}  // namespace zorvex
