// The configuration memory: the 256 image bytes at address 0 and the
// bridge firmware behind them. Each routine works on a copy of the device
// record and takes the path the record's hasFlashPart names, once per call
// (chip/memory_path.h): the serial flash (identified anew on every call) or
// the bridge's own memory commands. Results are kZorvexOk or a negative
// ZorvexResult; progress goes to (window, message) as chip/progress.h describes.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "device_library/zorvex.h"
#include "win32/types.h"

namespace zorvex {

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
// As ReadDirectHelper, for bytes that are written back, shown or saved:
// believed (core/believed_read.h), else kZorvexReadsDisagree or the read's
// failure. A read that only confirms a write may use ReadDirectHelper.
int ReadBelievedHelper(DeviceRecord record, BYTE* buffer, DWORD address, DWORD length, HWND window,
                       UINT message);
int WriteSectorHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message);
int WriteDirectHelper(DeviceRecord record, const BYTE* data, DWORD address, DWORD length,
                      HWND window, UINT message);
// Whether WriteDirectHelper takes this range on the record's path; asks
// the device nothing.
bool DirectRangeFits(DeviceRecord record, DWORD address, uint64_t length);
int ChipLockHelper(DeviceRecord record, int lock);
int ChipLockCheckHelper(DeviceRecord record, int* locked);
int GetChipIdHelper(DeviceRecord record, WORD* flashId, int* row);

}  // namespace zorvex
