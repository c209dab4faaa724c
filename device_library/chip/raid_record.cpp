// The RAID mode record on the serial flash.
#include "chip/raid_record.h"

#include <cstring>

#include "chip/flash_table.h"
#include "chip/spi.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr DWORD kAt = wire::kRaidRecordAddress;
constexpr DWORD kSize = wire::kRaidRecordSize;

// The part must hold every byte the erase of the record's unit touches.
bool HoldsRecord(int row) {
    uint32_t end = SpiAlignUp(kAt + kSize, row);
    return row != 0 && end > kAt && SpiFlashTable()[row].capacity >= end;
}

// Erase, program, read back and compare; the first failing step's code.
int RewriteRecord(const DeviceRecord& record, const BYTE* bytes, int row, HWND window,
                  UINT message) {
    if (!SpiSectorErase(record, kAt, kSize, row, window, message)) {
        return kZorvexEraseFailed;
    }
    if (!SpiProgram(record, bytes, kAt, kSize, row, window, message)) {
        return kZorvexWriteFailed;
    }
    BYTE back[kSize] = {};
    if (!SpiRead(record, back, kAt, kSize, row, window, message)) {
        return kZorvexReadFailed;
    }
    return std::memcmp(back, bytes, kSize) == 0 ? kZorvexOk : kZorvexReadBackDiffers;
}

}  // namespace

int WriteRaidModeRecord(DeviceRecord record, BYTE mode, HWND window, UINT message) {
    WORD id = 0;
    int row = 0;
    if (!SpiIdentify(record, &id, &row)) {
        return kZorvexNoFlashPart;
    }
    if (!HoldsRecord(row)) {
        return kZorvexNotUsb;
    }
    const BYTE bytes[kSize] = {static_cast<BYTE>(wire::kVendorId & 0xFF),
                               static_cast<BYTE>(wire::kVendorId >> 8), mode, mode};
    // An unlock whose read-back failed may still have lifted the
    // protection: the memory is locked again after every failure from here.
    int result = SpiSetProtection(record, row, 0)
                     ? RewriteRecord(record, bytes, row, window, message)
                     : kZorvexUnlockFailed;
    bool locked = SpiSetProtection(record, row, 1) != 0;
    if (result == kZorvexOk && !locked) {
        return kZorvexLockFailed;
    }
    return result;
}

}  // namespace zorvex
