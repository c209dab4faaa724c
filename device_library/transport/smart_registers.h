// The ATA registers of SMART commands, as the ATA command set gives them:
// every SMART function is command B0h keyed by LBA mid/high 4Fh/C2h, the
// function in the features register; RETURN STATUS answers F4h/2Ch in
// LBA mid/high when a pre-failure attribute is at or below its threshold.
#pragma once

#include "win32/types.h"

namespace zorvex::smart {

constexpr BYTE kIdentifyDevice = 0xEC;
constexpr BYTE kCommand = 0xB0;
constexpr BYTE kKeyMid = 0x4F;
constexpr BYTE kKeyHigh = 0xC2;
constexpr BYTE kDevice = 0xA0;

// Functions (features register).
constexpr BYTE kReadData = 0xD0;
constexpr BYTE kReadThresholds = 0xD1;
constexpr BYTE kExecuteOffline = 0xD4;
constexpr BYTE kReadLog = 0xD5;
constexpr BYTE kWriteLog = 0xD6;
constexpr BYTE kEnable = 0xD8;
constexpr BYTE kReturnStatus = 0xDA;

constexpr bool PastThreshold(BYTE lbaMid, BYTE lbaHigh) {
    return lbaMid == 0xF4 && lbaHigh == 0x2C;
}

}  // namespace zorvex::smart
