// The firmware update tool's update pass, without windows: reads the
// device's 256 configuration bytes (two reads that agree, else nothing is
// erased and the outcome is a failed read), then up to four passes of erase,
// firmware program, configuration program (with the new marker and
// checksum), read-back and compare. After the last failed pass the
// configuration bytes read at the start go back with no firmware marked
// (bytes 11..14 = 0xFF, so the bridge boots its ROM code under its own
// identity), so a failed update never loses a device's identity.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/chosen_device.h"

#include "win32/types.h"

namespace station {

struct FirmwareUpdateJob {
    // The device the operator chose, found again in the update's own
    // enumeration; none, gone or not to be told apart changes nothing.
    std::optional<ChosenDevice> device;
    // The firmware area: firmwareSize bytes, its size class (0x5C00 or
    // 0xB800). A firmware that is empty or shorter is refused before the
    // device is touched.
    std::vector<uint8_t> firmware;
    int firmwareSize = 0;
    std::array<uint8_t, 4> markerBytes{};  // bytes 11..14 after the update
    bool unlockSpi = false;
    HWND progress = nullptr;                  // a progress bar, driven with message 0
    std::function<void(const char*)> status;  // the status line; may be empty
};

// The job's firmware is empty or shorter than its size class.
inline constexpr int kFirmwareNotLoaded = -1;
// The chosen device was not found again (refusal says why, naming it).
inline constexpr int kDeviceNotChosen = -2;

struct FirmwareUpdateOutcome {
    // 0 success; kFirmwareNotLoaded; kDeviceNotChosen; else the status
    // string id: 166 no device, 182 erase, 183 program, 184 read, 185
    // compare.
    int code = 0;
    std::string refusal;
    int readResult = 0;  // of the failed first read, for 184 before any erase
    DWORD offset = 0;    // of the failed call, for 183 and 184
    DWORD length = 0;
    // After four failed passes: whether the configuration bytes read at the
    // start were written back with bytes 11..14 = 0xFF and read back equal,
    // and those bytes.
    bool restoreTried = false;
    bool restored = false;
    std::array<uint8_t, 256> configuration{};
};

// Enumerates, updates and closes the device table on every path.
FirmwareUpdateOutcome RunFirmwareUpdate(const FirmwareUpdateJob& job);

}  // namespace station
