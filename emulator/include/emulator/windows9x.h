// What a Windows 9x machine shows beside its ASPI layer: the registry's
// device tree (HKEY_DYN_DATA "Config Manager\Enum\%08X" per node, HKLM
// "Enum\<key>" per disk) in the 9x shape of USB storage, a device node
// with a "USBSTOR\" node per unit and a "SCSI\" disk below each, and the
// VWIN32 device whose drive map gives a drive's BIOS INT 13h unit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emulator {

struct Storage9xUnit {
    std::string unitKey;  // "USBSTOR\..."
    std::string diskKey;  // "SCSI\..."
    int target = 0;
    int lun = 0;
    char letter = 0;  // 0: no volume
};

struct Storage9xDevice {
    std::string deviceKey;  // "USB\VID_...&PID_...\serial"
    std::vector<Storage9xUnit> units;
};

// Replaces both tables in one step each with the given devices' nodes.
void PublishWindows9xTables(const std::vector<Storage9xDevice>& devices);
void ClearWindows9xTables();

// The BIOS INT 13h unit of a drive letter (0xFF: none), or false for a
// drive the machine does not know.
using Int13Source = std::function<bool(char letter, uint8_t* unit)>;
// "\\.\vwin32" answers from the source while one is set.
void SetVwin32Source(Int13Source source);
// The drive map of the letter fails (carry flag set), or no longer (0: none).
void SetDriveMapFailure(char letter);

}  // namespace emulator
