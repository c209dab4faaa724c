// The SATA drive behind a bridge or on an IDE bus, as its ATA commands see
// it: registers (with the previous ones of 48-bit commands) and data in,
// registers and data out. It answers IDENTIFY DEVICE and the PIO and DMA
// sector commands over its medium, and aborts anything else. Its commands
// are a table: a later feature (SMART, logs) adds rows. It logs every
// command it ran, for tests. Not thread-safe: its owner serialises.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "emulator/sparse_image.h"
#include "platform/scsi.h"
#include "zorvex/wire.h"

namespace emulator {

// What a drive's 512 bytes of ATA identity data say. The bridge's chip
// vendor id and model sit at bytes 40..43, high byte first.
struct AtaIdentitySpec {
    uint16_t chipVendor = zorvex::wire::kVendorId;
    uint16_t chipModel = zorvex::wire::kDefaultModel;
    std::string model = "Quantrel USB-SATA Bridge";  // up to 40 characters
    std::string serial = "QB0000000001";             // up to 20
    std::string firmware = "1.02";                   // up to 8
    uint64_t sectors = 976773168;
};
// The identity data in the order the drive sends them (text fields with
// the two characters of each word swapped, as ATA has them).
std::vector<uint8_t> AtaIdentity(const AtaIdentitySpec& spec);

// One register set. On return `features` holds the error register and
// `command` the status register.
struct AtaRegisters {
    uint8_t features = 0;
    uint8_t count = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
    uint8_t command = 0;
};

struct AtaTaskRegisters {
    AtaRegisters current;
    AtaRegisters previous;  // the high-order registers of a 48-bit command
};

constexpr uint8_t kAtaReady = 0x50;        // status: DRDY and DSC
constexpr uint8_t kAtaStatusError = 0x01;  // status: ERR
constexpr uint8_t kAtaAborted = 0x04;      // error: ABRT
constexpr uint8_t kAtaIdNotFound = 0x10;   // error: IDNF, a sector outside the medium

struct AtaOutcome {
    AtaTaskRegisters registers;  // as the drive leaves them
    uint32_t transferred = 0;    // data bytes moved
    bool Failed() const { return (registers.current.command & kAtaStatusError) != 0; }
};

// One SMART attribute as the drive keeps it, with its threshold (0: none).
struct SmartAttribute {
    uint8_t id = 0;
    uint16_t flags = 0;  // bit 0: pre-failure
    uint8_t value = 100;
    uint8_t worst = 100;
    uint64_t raw = 0;  // 48 bits
    uint8_t threshold = 0;
};

// The drive's SMART feature set: ENABLE, READ DATA, READ THRESHOLDS,
// RETURN STATUS, EXECUTE OFF-LINE IMMEDIATE and the logs 88h and C0h
// (16 pages each) for READ LOG and WRITE LOG. While SMART is off every
// SMART command but ENABLE aborts. A self-test runs on the platform clock.
struct AtaSmartState {
    static constexpr int kLogPages = 16;
    bool enabled = true;
    bool refuseEnable = false;  // ENABLE aborts (the state stays as it is)
    bool refuseSelfTest = false;
    // The data and threshold sectors go out without their checksum (byte
    // 511 left 0), as some drives send them.
    bool unsealed = false;
    std::vector<SmartAttribute> attributes;  // at most 30
    uint16_t offlineSeconds = 120;
    uint8_t shortPollMinutes = 2;
    uint8_t extendedPollMinutes = 90;
    int64_t selfTestEnds = 0;  // platform clock, microseconds; 0: none ran
    int64_t selfTestLength = 0;
    std::map<uint8_t, std::vector<uint8_t>> logs;  // by log address
};
// A healthy drive's attributes: temperature 38 in attribute 194.
std::vector<SmartAttribute> DefaultSmartAttributes();

class AtaDrive {
public:
    using MediumSource = std::function<SparseImage&()>;

    AtaDrive(AtaIdentitySpec identity, MediumSource medium);

    // Runs one command with the data the host offers: the drive fills it
    // (In), reads it (Out) or moves none. A command that finds the wrong
    // direction or too little room aborts.
    AtaOutcome Run(const AtaTaskRegisters& in, platform::DataDirection direction,
                   std::span<uint8_t> data);

    const std::vector<uint8_t>& Identity() const { return identity_; }
    // The commands given since the drive was made (or made fresh), in
    // order, those it aborted too: a command missing here never reached it.
    const std::vector<AtaTaskRegisters>& Log() const { return log_; }
    // A fresh drive: nothing logged, SMART as it left the factory.
    void MakeFresh();
    // The commands the drive did not abort, in order.
    std::vector<AtaTaskRegisters> Executed() const;
    AtaSmartState& Smart() { return smart_; }
    // SMART data and threshold sectors as READ DATA and READ THRESHOLDS send them.
    std::vector<uint8_t> SmartData() const;
    std::vector<uint8_t> SmartThresholds() const;

    // One row per command the drive answers.
    struct CommandRow {
        uint8_t command;
        platform::DataDirection direction;
        void (*handler)(AtaDrive&, const AtaTaskRegisters&, std::span<uint8_t>, AtaOutcome*);
        bool anyDirection = false;  // the handler checks the direction (running_)
    };

private:
    static std::span<const CommandRow> Commands();
    void Sectors(const AtaTaskRegisters& in, bool lba48, bool write, std::span<uint8_t> data,
                 AtaOutcome* out);
    template <bool Lba48, bool Write>
    static void SectorCommand(AtaDrive& drive, const AtaTaskRegisters& in, std::span<uint8_t> data,
                              AtaOutcome* out) {
        drive.Sectors(in, Lba48, Write, data, out);
    }

    static void SmartCommand(AtaDrive& drive, const AtaTaskRegisters& in, std::span<uint8_t> data,
                             AtaOutcome* out);
    void SmartLog(const AtaRegisters& r, std::span<uint8_t> data, AtaOutcome* out);

    std::vector<uint8_t> identity_;
    MediumSource medium_;
    std::vector<AtaTaskRegisters> log_;
    std::vector<bool> aborted_;  // beside log_
    platform::DataDirection running_ = platform::DataDirection::None;
    AtaSmartState smart_;
};

// Ends a command with ERR and the given error bits.
void AtaAbort(AtaOutcome* out, uint8_t error = kAtaAborted);

}  // namespace emulator
