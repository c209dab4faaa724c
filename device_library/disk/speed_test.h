// Timed transfer loops that measure how fast a device writes and reads:
// raw READ(10)/WRITE(10) runs of 64 KiB commands, and unbuffered file
// calls of 32 MiB on one of its volumes. Only the commands are timed; the
// rate is whole megabytes over the summed seconds (0 when no time passed).
// Every command runs even after one failed, and any failed command fails
// the loop.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

constexpr uint32_t kRawTransfer = 65536;
constexpr uint32_t kFileTransfer = 33554432;

// 0; -44 a command failed, or the run does not fit a command block
// (SectorRangeFits), then before the first command and with no report; -5
// a message was given and no table entry has the record's handle. With
// anyAcknowledged, it is set when a write command was acknowledged (it is
// left as it was otherwise).
int WriteSpeedTestHelper(const DeviceRecord& record, DWORD startSector, const BYTE* buffer,
                         uint64_t bytes, double* rate, HWND window, UINT message, BYTE lun,
                         bool* anyAcknowledged = nullptr);
int ReadSpeedTestHelper(const DeviceRecord& record, DWORD startSector, BYTE* buffer, uint64_t bytes,
                        double* rate, HWND window, UINT message, BYTE lun);

// path begins "X:\". 0; -45 the volume's free bytes do not exceed the
// count; -5 as above; -42 the file cannot be created or opened; -44 a
// call or the close failed.
int FileWriteSpeedTestHelper(const DeviceRecord& record, const char* path, const BYTE* buffer,
                             uint64_t bytes, double* rate, HWND window, UINT message);
int FileReadSpeedTestHelper(const DeviceRecord& record, const char* path, BYTE* buffer,
                            uint64_t bytes, double* rate, HWND window, UINT message);

// Free bytes of the volume at root; 0 when the query fails.
uint64_t GetDiskFreeBytes(const char* root);

}  // namespace zorvex
