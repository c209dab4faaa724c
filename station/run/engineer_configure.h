// The engineer configuration's worker, without windows: writes the EEPROM
// editor's image (with its firmware) into one device through the shared
// erase-write-verify routine, locks a flash bridge again (and fails when it
// does not read locked) and, on request,
// puts an ISO image into the device's CD-ROM area and empties its secure
// partition. Every step goes to the log callback in the dialog's texts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config_image/ceep.h"
#include "run/chosen_device.h"
#include "win32/types.h"

namespace station {

struct EngineerConfigureJob {
    CEEP* image = nullptr;  // the editor's image
    // The device the operator chose, found again in the run's enumeration;
    // none, gone or not to be told apart fails with 192 and writes nothing.
    std::optional<ChosenDevice> device;
    bool writeIso = false;
    std::u16string isoPath;
    HWND progress = nullptr;
    std::function<void(const std::string&)> log;
    // Shows an information box and waits for OK (the power-cycle request).
    std::function<void(const char16_t* text, const char16_t* caption)> inform;
};

struct EngineerConfigureOutcome {
    int statusId = 0;     // 0 configured; else the failure's status string id
    int lastResult = 0;   // the last device result, as the failure block logs it
    std::string refusal;  // why the chosen device was not written, naming it
    // The ISO branch's device as found again after its reset, under the
    // serial just written: the identity the tool's list follows from then on.
    std::optional<DeviceIdentity> foundAgain;
};

// Enumerates, configures and closes the device table on every path; the
// failure block ("Fail\r\nERROR\t...") is logged before it returns.
EngineerConfigureOutcome RunEngineerConfigure(const EngineerConfigureJob& job);

// The chip-version word as the log's header shows it.
std::string ChipVersionText(DWORD version);

}  // namespace station
