// The serial flash behind the bridge, driven one SPI transaction at a time
// through the bridge's relay (select, bytes out, bytes in, release). Every
// routine returns 1 for success and 0 for failure; inside, a failed step
// fails with one of the codes below, which only the data operations show, in
// their failure report. `row` names the part in SpiFlashTable(); the status
// polls take it from the record's flashPartRow, which SpiIdentify sets in
// the caller's working copy.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

enum SpiFailure : int {
    kSpiWriteEnableFailed = -60,  // also: selecting the flash for an id probe
    kSpiWriteDisableFailed = -61,
    kSpiSelectFailed = -62,
    kSpiReleaseFailed = -63,
    kSpiCommandFailed = -64,  // opcode, address or dummy bytes
    kSpiDataFailed = -65,     // data bytes of a program run
    kSpiReceiveFailed = -66,
    kSpiBusy = -67,  // stayed busy, or a poll failed
    kSpiNoPart = -68,
    kSpiProtectionFailed = -69,
    kSpiNotBlank = -71,
};

// Primitives.
int SpiWaitReady(const DeviceRecord& record, unsigned delayMs);
int SpiWriteEnable(const DeviceRecord& record, int row, int enable);
int SpiReadStatus(const DeviceRecord& record, BYTE* status, int row);
int SpiWriteStatus(const DeviceRecord& record, BYTE value, int row);
// Writes the row's lock (or unlock) value and reads the status back: the
// protection bits must then read as asked.
int SpiSetProtection(const DeviceRecord& record, int row, int lock);
// Probes the part; writes its row to *row and to record.flashPartRow, and
// its first two id bytes to *flashId (0 with row 0 when no probe decided).
// Each probe's answer counts only when it is believed
// (core/believed_read.h); a probe without an agreeing pair fails.
int SpiIdentify(DeviceRecord& record, WORD* flashId, int* row);

// Data operations, each reporting progress to (window, message).
int SpiRead(const DeviceRecord& record, BYTE* buffer, DWORD address, DWORD length, int row,
            HWND window, UINT message);
// Never erases: bits only clear.
int SpiProgram(const DeviceRecord& record, const BYTE* data, DWORD address, DWORD length, int row,
               HWND window, UINT message);
// Erases the whole part and checks that its first 32 bytes read blank.
int SpiChipErase(const DeviceRecord& record, int row, HWND window, UINT message);
// Erases every erase unit that [address, address + length) touches.
int SpiSectorErase(const DeviceRecord& record, DWORD address, DWORD length, int row, HWND window,
                   UINT message);

}  // namespace zorvex
