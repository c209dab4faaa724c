// The bridge's vendor command set as the library sends it: opcodes and
// guard values. (Shared with the emulated bridge once it lands.)
#pragma once

#include <cstdint>

namespace zorvex::wire {

constexpr uint16_t kVendorId = ZORVEX_VENDOR_ID;  // guard bytes 4-5, high byte first
constexpr uint16_t kProductGuard = 0x6D13;        // capacity query bytes 6-7

constexpr uint8_t kChipInfo = 0xD0;
constexpr uint8_t kMemoryWrite = 0xD1;
constexpr uint8_t kMemoryRead = 0xD2;
constexpr uint8_t kSpiSelect = 0xD3;
constexpr uint8_t kSpiRelease = 0xD4;
constexpr uint8_t kSpiWrite = 0xD5;
constexpr uint8_t kSpiRead = 0xD6;
constexpr uint8_t kGpioRead = 0xD9;
constexpr uint8_t kGpioWrite = 0xDA;
constexpr uint8_t kSataInterrupt = 0xDB;  // also the disk-size and start/stop forms
constexpr uint8_t kSoftReset = 0xDC;      // also the status-word read (12-byte form)
constexpr uint8_t kVendorReadSectors = 0xE5;
constexpr uint8_t kVendorWriteSectors = 0xE6;

// The GPIO channel of SCSI-bus bridges: READ(10) at these LBAs.
constexpr uint32_t kGpioEnableSequence[4] = {0x00A5003E, 0x005A0015, 0x00C3006D, 0x003C0013};
constexpr uint32_t kGpioSetBase = 0x610000;
constexpr uint32_t kGpioStatus = 0x600000;

}  // namespace zorvex::wire
