// The six commands of the drive-vendor SMART logs: IDENTIFY DEVICE and
// SMART READ/WRITE LOG through the bridge's tunnel (D8h) or by ATA
// PASS-THROUGH(16) (85h), the DMA EXT sector commands by ATA
// PASS-THROUGH, and the bridge's log switch (EFh). Each returns 0, or -3
// when the command failed.
#include <cstring>

#include "core/device_record.h"
#include "transport/commands.h"
#include "transport/smart_registers.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

using namespace smart;

constexpr BYTE kReadDmaExt = 0x25;
constexpr BYTE kWriteDmaExt = 0x35;
// The ordinary device value A0h with bit 6 set, which selects LBA addressing for the sector
// commands.
constexpr BYTE kLbaDevice = 0xE0;
constexpr DWORD kSector = wire::kSectorSize;

// Turns the senders' convention, non-zero for success, into this file's, where 0 is success.
// Testing a routine's result here as a boolean therefore reads it backwards.
int Result(int sent) {
    return sent ? 0 : kZorvexFailed;
}

// The 0x4F64 family wants its SATA interrupt enabled before each
// tunnelled command; the command goes on only when that succeeded.
bool TunnelPrelude(const DeviceRecord& record) {
    // Models outside the family pass without anything being sent.
    switch (record.bridgeModel) {
        case 0x4F64:
        case 0x4F66:
        case 0x4F68:
            return SendEnableSataInterrupt(record, 0) != 0;
        default:
            return true;
    }
}

// Taking the array by reference keeps its size, so sizeof registers below is 7 and not the size of
// a pointer. A failed prelude ends the call with the same value as a failed command.
int TunnelCommand(const DeviceRecord& record, const BYTE (&registers)[7], bool dataIn, BYTE* buffer,
                  DWORD length, DWORD timeoutPerDevice) {
    if (!TunnelPrelude(record)) {
        return kZorvexFailed;
    }
    AtaTaskFile taskFile{};
    std::memcpy(taskFile.current, registers, sizeof registers);
    return Result(VendorAtaTaskFile(record, taskFile, dataIn ? kAtaDataIn : 0, buffer, length, 0,
                                    timeoutPerDevice));
}

// The frame is a copy, so the opcode and length set here don't reach the caller's. Callers supply
// the direction, protocol and registers; setting the length here keeps it equal to the one passed
// with the buffer.
int SatCommand(const DeviceRecord& record, CommandFrame frame, BYTE* buffer, DWORD length,
               DWORD timeoutPerDevice) {
    frame.cdb[0] = wire::kSatPassThrough;
    frame.transferLength = length;
    return Result(ScsiExecuteCdb(record, wire::kSatCdbLength, frame, buffer, length, 0, nullptr, 0,
                                 timeoutPerDevice));
}

// Whole sectors, with a remainder dropped: two and a half sectors give 2. The result is one byte,
// so it can express at most 255.
BYTE LogPages(DWORD length) {
    return static_cast<BYTE>(length / kSector);
}

}  // namespace

int TunnelIdentifyCommand(const DeviceRecord& record, BYTE* buffer, DWORD length,
                          DWORD timeoutPerDevice) {
    // The drive returns a full sector of identity data, so a shorter buffer is turned away before
    // the prelude or the command is sent.
    if (length < kSector) {
        return kZorvexFailed;
    }
    return TunnelCommand(record, {0, 0, 0, 0, 0, kDevice, kIdentifyDevice}, true, buffer, length,
                         timeoutPerDevice);
}

int SatIdentifyCommand(const DeviceRecord& record, BYTE* buffer, DWORD length,
                       DWORD timeoutPerDevice) {
    if (length < kSector) {
        return kZorvexFailed;
    }
    // The leading 1 marks data coming in, as in the reads below, and has to agree with the PIO-in
    // protocol set next.
    CommandFrame frame{1, 0, {}};
    frame.cdb[wire::kSatProtocolAt] = wire::kSatPioIn;
    frame.cdb[wire::kSatCommandAt] = kIdentifyDevice;
    return SatCommand(record, frame, buffer, length, timeoutPerDevice);
}

// Only a direction of exactly 1 reads; any other value, 0 or 2 alike, writes to the log. The same
// test picks the function and the transfer flag, so they can't disagree.
int TunnelSmartLogCommand(const DeviceRecord& record, int direction, BYTE logAddress, BYTE* buffer,
                          DWORD length, DWORD timeoutPerDevice) {
    BYTE features = direction == 1 ? kReadLog : kWriteLog;
    return TunnelCommand(
        record, {features, LogPages(length), logAddress, kKeyMid, kKeyHigh, kDevice, kCommand},
        direction == 1, buffer, length, timeoutPerDevice);
}

// The pass-through form of TunnelSmartLogCommand, with the same rule for direction. One flag
// drives the frame's direction, the protocol and the function, which must match one another.
int SatSmartLogCommand(const DeviceRecord& record, int direction, BYTE logAddress, BYTE* buffer,
                       DWORD length, DWORD timeoutPerDevice) {
    bool read = direction == 1;
    CommandFrame frame{read ? 1 : 0, 0, {}};
    frame.cdb[wire::kSatProtocolAt] = read ? wire::kSatPioIn : wire::kSatPioOut;
    frame.cdb[wire::kSatFeaturesAt] = read ? kReadLog : kWriteLog;
    frame.cdb[wire::kSatCountAt] = LogPages(length);
    frame.cdb[wire::kSatLbaLowAt] = logAddress;
    frame.cdb[wire::kSatLbaMidAt] = kKeyMid;
    frame.cdb[wire::kSatLbaHighAt] = kKeyHigh;
    frame.cdb[wire::kSatCommandAt] = kCommand;
    return SatCommand(record, frame, buffer, length, timeoutPerDevice);
}

int SatSectorCommand(const DeviceRecord& record, int direction, uint64_t lba, BYTE* buffer,
                     DWORD length, DWORD timeoutPerDevice) {
    // Must come before the split below, which keeps 32 bits of the LBA and 16 of the sector count
    // and would silently lose anything higher.
    if (!SectorRangeFits(lba, length)) {
        return kZorvexFailed;
    }
    bool read = direction == 1;
    DWORD count = length / kSector;
    CommandFrame frame{read ? 1 : 0, 0, {}};
    frame.cdb[wire::kSatProtocolAt] = wire::kSatDma;
    // The count spans two bytes: 300 sectors are 012Ch, so 01h goes here and 2Ch in the low byte.
    frame.cdb[wire::kSatCountHighAt] = static_cast<BYTE>(count >> 8);
    frame.cdb[wire::kSatCountAt] = static_cast<BYTE>(count);
    // Bits 24 to 31 have a place of their own, apart from the three lower bytes: LBA 12345678h
    // puts 12h here, 78h in low, 56h in mid and 34h in high.
    frame.cdb[wire::kSatLbaTopAt] = static_cast<BYTE>(lba >> 24);
    frame.cdb[wire::kSatLbaLowAt] = static_cast<BYTE>(lba);
    frame.cdb[wire::kSatLbaMidAt] = static_cast<BYTE>(lba >> 8);
    frame.cdb[wire::kSatLbaHighAt] = static_cast<BYTE>(lba >> 16);
    frame.cdb[wire::kSatDeviceAt] = kLbaDevice;
    frame.cdb[wire::kSatCommandAt] = read ? kReadDmaExt : kWriteDmaExt;
    return SatCommand(record, frame, buffer, length, timeoutPerDevice);
}

// Switches on for exactly 1 and off for any other value, 2 included. It bypasses SatCommand, which
// would overwrite the opcode with the pass-through's.
int VendorSwitchCommand(const DeviceRecord& record, int on, DWORD timeoutPerDevice) {
    CommandFrame frame{0, wire::kLogSwitchData, {}};
    frame.cdb[0] = wire::kLogSwitch;
    // The length stands in the frame, in this byte and as the size of data; all three come from
    // one constant so that they stay equal.
    frame.cdb[8] = static_cast<BYTE>(wire::kLogSwitchData);
    // The first byte carries the switch; any bytes after it are zero.
    BYTE data[wire::kLogSwitchData] = {static_cast<BYTE>(on == 1 ? 1 : 0)};
    return Result(ScsiExecuteCdb(record, wire::kLogSwitchCdbLength, frame, data, sizeof data, 0,
                                 nullptr, 0, timeoutPerDevice));
}

}  // namespace zorvex
