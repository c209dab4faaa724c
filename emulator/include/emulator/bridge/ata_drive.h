// The SATA drive behind a bridge or on an IDE bus, as its ATA commands see
// it: registers (with the previous ones of 48-bit commands) and data in,
// registers and data out. It answers IDENTIFY DEVICE and the PIO and DMA
// sector commands over its medium, and aborts anything else. Its commands
// are a table: a later feature (SMART, logs) adds rows. It logs every
// command it ran, for tests. Not thread-safe: its owner serialises.
#pragma once

#include <cstdint>
#include <functional>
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
    // A fresh drive: nothing logged.
    void MakeFresh() { log_.clear(); }

    // One row per command the drive answers.
    struct CommandRow {
        uint8_t command;
        platform::DataDirection direction;
        void (*handler)(AtaDrive&, const AtaTaskRegisters&, std::span<uint8_t>, AtaOutcome*);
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

    std::vector<uint8_t> identity_;
    MediumSource medium_;
    std::vector<AtaTaskRegisters> log_;
};

// Ends a command with ERR and the given error bits.
void AtaAbort(AtaOutcome* out, uint8_t error = kAtaAborted);

}  // namespace emulator
