// The scans of barcode mode that passed devices carry, remembered in the
// registry so that no later batch passes a second device with one of them
// unasked, and no counter gives one of them again.
//
// HKEY_LOCAL_MACHINE "Software\Quantrel\Quantrel MFG Kit\PassedScans" holds
// one REG_SZ value per scan: its name is the scan, its data the local date
// and time the device passed ("YYYY-MM-DD HH:MM"). The key's default value
// (no scan is empty) holds the latest of them, so whether any scan passed is
// one value's read. Scans are looked up by name, never listed: listing reads
// every value of the key. A scan in the counter's form (a header of at most
// ten characters, then nine hexadecimal digits) also keeps its header's
// passed mark (run/serial_mark.h) at or above its number.
#pragma once

#include <optional>
#include <string>

#include "run/serial_mark.h"
#include "win32/types.h"

namespace station {

constexpr char kPassedScansKey[] = "Software\\Quantrel\\Quantrel MFG Kit\\PassedScans";
constexpr char kAnyScanPassed[] = "";  // the value whose presence says some scan passed

// A scan read as the counter's serial-number text.
struct CounterForm {
    std::u16string header;
    ULONGLONG number = 0;
};
std::optional<CounterForm> InCounterForm(const std::string& scan);

// What the registry holds of a scan.
struct ScanMemory {
    LONG error = 0;        // the registry's error: nothing else is known
    std::string passedOn;  // when a device passed with the scan; empty: never
    // For a scan in the counter's form whose number is at or below its
    // header's passed mark: the mark.
    std::optional<ULONGLONG> markAtOrAbove;
};
ScanMemory LookUpScan(const std::string& scan);

// A scan a port of the batch took, and the earlier pass of it the operator
// agreed to use again (empty: none).
struct ScanTaken {
    std::string text;
    std::string reusedPassOn;
};

// Records, under the numbers' mutex, that a device passed with scan: its
// header's mark first when it is in the counter's form, then the scan and
// its date in one commit. kNumberAlreadyPassed (nothing written) when the
// registry holds a pass of it other than the one the operator agreed to
// use again; else the lock's or the registry's error, or ERROR_SUCCESS.
NumbersError RecordPassedScan(const ScanTaken& scan);

}  // namespace station
