// ATA PASS-THROUGH(16) of the SCSI/ATA translation to the drive behind the
// bridge (PIO in and out, DMA), and the log switch that gates its writes
// of the vendor log C0h.
#include "emulator/bridge/bridge.h"
#include "opcode_table.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

// Builds an ATA task from the fields of a 16-byte pass-through CDB, runs it on the drive and
// returns either sense data or the number of bytes transferred. The checks run first, then the
// sector address of the two extended DMA commands is shifted to the drive's own numbering, then
// the log switch is consulted, so a refused command never reaches the drive. The switch is state
// shared with the command that sets it and the getter that reports it.
constexpr uint8_t kSmart = 0xB0;
constexpr uint8_t kSmartWriteLog = 0xD6;
constexpr uint8_t kReadDmaExt = 0x25;
constexpr uint8_t kWriteDmaExt = 0x35;

}  // namespace

void Bridge::SatCommand(const Cmd& c, Result* r) {
    const uint8_t* cdb = c.cdb;
    uint8_t protocol = cdb[wire::kSatProtocolAt];
    if (!options_.satPassThrough) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    // With no data the direction flag is dropped, so a PIO protocol with zero length passes the
    // test below whichever way the flag points.
    DataDirection direction = c.dataLength ? c.direction : DataDirection::None;
    bool known = protocol == wire::kSatDma ||
                 (protocol == wire::kSatPioIn && direction != DataDirection::Out) ||
                 (protocol == wire::kSatPioOut && direction != DataDirection::In);
    if (!known || (c.dataLength && !c.data)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    AtaTaskRegisters in;
    in.current = {cdb[wire::kSatFeaturesAt], cdb[wire::kSatCountAt],   cdb[wire::kSatLbaLowAt],
                  cdb[wire::kSatLbaMidAt],   cdb[wire::kSatLbaHighAt], cdb[wire::kSatDeviceAt],
                  cdb[wire::kSatCommandAt]};
    in.previous.count = cdb[wire::kSatCountHighAt];
    in.previous.lbaLow = cdb[wire::kSatLbaTopAt];
    uint8_t command = in.current.command;
    if (command == kReadDmaExt || command == kWriteDmaExt) {
        // From READ(10)'s numbering to the drive's, which counts the
        // CD-ROM area too.
        uint64_t lba = uint64_t{in.previous.lbaLow} << 24 | uint64_t{in.current.lbaHigh} << 16 |
                       uint64_t{in.current.lbaMid} << 8 | in.current.lbaLow;
        // The addition may carry through all the bytes: sector 00FFFFFFh with a public start of
        // 10h becomes 0100000Fh, so previous.lbaLow turns from 0 to 1. A carry out of 32 bits
        // lands in previous.lbaMid, which the CDB fields never fill.
        lba += medium_.PublicStart();
        in.current.lbaLow = static_cast<uint8_t>(lba);
        in.current.lbaMid = static_cast<uint8_t>(lba >> 8);
        in.current.lbaHigh = static_cast<uint8_t>(lba >> 16);
        in.previous.lbaLow = static_cast<uint8_t>(lba >> 24);
        in.previous.lbaMid = static_cast<uint8_t>(lba >> 32);
    }
    // Only a write of this one log is held back while the switch is on; other SMART commands and
    // other logs go on to the drive.
    if (command == kSmart && in.current.features == kSmartWriteLog &&
        in.current.lbaLow == wire::kVendorLogB && logSwitch_.On()) {
        CheckCondition(r, kAbortedCommand);
        return;
    }
    AtaOutcome out = tunnel_.Drive().Run(in, direction, std::span<uint8_t>(c.data, c.dataLength));
    if (out.Failed()) {
        CheckCondition(r, kAbortedCommand);
        return;
    }
    r->transferred = out.transferred;
}

bool Bridge::LogSwitchOn() const {
    std::lock_guard guard(lock_);
    return logSwitch_.On();
}

void Bridge::LogSwitchCommand(const Cmd& c, Result*) {
    // Any first byte other than 1 turns the switch off. The payload must hold at least one byte.
    logSwitch_.Set(c.data[0] == 1);
}

}  // namespace emulator
