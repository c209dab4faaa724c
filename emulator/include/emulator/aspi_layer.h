// The ASPI layer of a Windows 9x machine ("WNASPI32.dll" in the module
// table): host adapters whose units are SCSI targets, numbered when the
// module is loaded (its references step from 0 to 1) and kept until it is
// loaded again. A device plugged meanwhile waits for the next load; the
// units of a device that left answer SS_NO_DEVICE until then, even when it
// is back, so an address never reaches another device. An execute request
// answers SS_PENDING and completes on a platform thread of its own, which
// signals the request's event; faults per adapter and per unit make it
// refuse, never complete, complete late or only after its abort.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi.h"

namespace emulator {

struct AspiUnit {
    uint8_t target = 0;
    uint8_t lun = 0;
    std::shared_ptr<platform::ScsiTarget> scsi;
    uint8_t int13Unit = 0xFF;  // the BIOS unit of its disk; 0xFF: none
    std::string parentKey;     // what a port driver's vendor inquiry answers
};

struct AspiAdapter {
    std::string identifier;  // HA_Identifier, at most 16 bytes
    uint8_t targets = 1;     // HA_Unique byte 3: the number of targets, 0 standing for 8
    std::vector<AspiUnit> units;
};

struct AspiFaults {
    enum class Completion { Normal, Never, Late, AfterAbort };
    Completion completion = Completion::Normal;
    int64_t lateMicros = 0;          // how late a Late completion comes, on the platform clock
    bool refuseSend = false;         // the execute request fails at once
    bool refuseInquiry = false;      // the adapter's SC_HA_INQUIRY fails
    bool fullInquiryAnswer = false;  // the port driver's answer fills all 260 bytes
};

// Where the layer finds the machine's adapters, asked at each load and
// after each change of the machine.
using AspiAdapterSource = std::function<std::vector<AspiAdapter>()>;

// Registers "WNASPI32.dll" over the source; Uninstall takes it out again
// (its module absent) and waits for completions in flight.
void InstallAspiLayer(AspiAdapterSource source);
void UninstallAspiLayer();

// Faults of one adapter (all its units) or of one unit.
void SetAspiFaults(uint8_t hostAdapter, AspiFaults faults);
void SetAspiUnitFaults(uint8_t hostAdapter, uint8_t target, uint8_t lun, AspiFaults faults);
void ClearAspiFaults();

struct AspiCounts {
    int executes = 0;
    int aborts = 0;
    int callsWithoutReference = 0;  // entry points called while nobody held the module
};
AspiCounts AspiLayerCounts();

}  // namespace emulator
