// The configuration memory: the 256 image bytes at address 0 and the
// bridge firmware behind them. Each routine works on a copy of the device
// record and takes the path the record's hasFlashPart names, once per call
// (chip/memory_path.h): the serial flash (identified anew on every call) or
// the bridge's own memory commands. Results are 0 or a negative code; progress goes to (window,
// message) as chip/progress.h describes.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

enum MemoryResult : int {
    kMemoryOk = 0,
    kMemoryNoRoom = -3,  // no room for firmware in a 256-byte memory
    kMemoryBadArgument = -5,
    kMemoryNoFlashPart = -68,
    kMemoryStatusUnread = -70,
    kMemoryMismatch = -90,
    kMemoryEraseFailed = -91,
    kMemoryWriteFailed = -92,
    kMemoryReadFailed = -93,
    kMemoryLockFailed = -95,
    kMemoryUnlockFailed = -96,
    kMemoryDeviceGone = -111,  // no device index left to report progress with
};

// The address space both paths carry: 16 address bits.
constexpr uint64_t kMemoryAddressSpace = 0x10000;

int EraseFirmwareHelper(DeviceRecord record, HWND window, UINT message);
int WriteFirmwareHelper(DeviceRecord record, const BYTE* data, DWORD length, HWND window,
                        UINT message);
int ReadFirmwareHelper(DeviceRecord record, BYTE* buffer, DWORD length, HWND window, UINT message);
int WriteEepromHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message);
int ReadEepromHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message);
int EraseChipHelper(DeviceRecord record, HWND window, UINT message);
int EraseSectorHelper(DeviceRecord record, DWORD address, DWORD length, HWND window, UINT message);
int ReadDirectHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                     UINT message);
int WriteSectorHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message);
int WriteDirectHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message);
int ChipLockHelper(DeviceRecord record, int lock);
int ChipLockCheckHelper(DeviceRecord record, int* locked);
int GetChipIdHelper(DeviceRecord record, WORD* flashId, int* row);

}  // namespace zorvex
