// The serial-flash parts the library knows, as data: one row per part, its
// name, the identification answers that decide it, each flash command with
// its opcode, byte counts and polling delay, the erase unit and the status
// values that lock and unlock the part. The row number (0..12) names the
// part everywhere else in the library.
#pragma once

#include <array>
#include <cstdint>

namespace zorvex {

// One flash command. opcode 0: the part has no such command.
struct SpiCommand {
    uint16_t opcode;
    uint16_t bytesOut;          // sent for the command, opcode included
    uint16_t bytesIn;           // read back (status, id answer)
    uint16_t delayMs;           // pause between status polls while the part is busy
    uint16_t unitPages = 0;     // an erase command: the unit it erases, in pages
    uint16_t nextBytesOut = 0;  // AAI Program: bytes out of every command after the first

    constexpr bool Present() const { return opcode != 0; }
};

// One test of an identification answer byte: (byte & mask) == value, or
// != value when `unequal`. The default accepts any byte.
struct IdByte {
    uint8_t mask = 0;
    uint8_t value = 0;
    bool unequal = false;

    constexpr bool Accepts(uint8_t b) const { return ((b & mask) == value) != unequal; }
};

// An identification answer that decides a row: the maker byte, then tests
// of the next two bytes (device type and capacity in a JEDEC answer). A
// bare signature is an electronic-signature byte with nothing to test after
// it, taken only from a probe whose row has no Release from Power-down.
// maker 0: an unused entry.
struct IdMatch {
    uint8_t maker = 0;
    IdByte type;
    IdByte capacity;
    bool bareSignature = false;

    constexpr bool Accepts(const uint8_t answer[4], bool bareProbe) const {
        return maker != 0 && answer[0] == maker && type.Accepts(answer[1]) &&
               capacity.Accepts(answer[2]) && (!bareSignature || bareProbe);
    }
};

// Quirks are fields: a part has Fast Read, AAI Program, Enable Write
// Status or Release from Power-down exactly when that command is present.
struct SpiFlashPart {
    const char* name;
    // The answers that decide this row; no two rows accept the same one.
    std::array<IdMatch, 2> ids;
    uint32_t pageSize;
    SpiCommand writeEnable;
    SpiCommand writeDisable;
    SpiCommand readStatus;
    SpiCommand writeStatus;
    SpiCommand read;
    SpiCommand pageProgram;
    SpiCommand idProbe;
    SpiCommand sectorErase;
    SpiCommand chipErase;
    SpiCommand fastRead;
    SpiCommand releasePowerDown;  // only whether it is present is read
    SpiCommand aaiProgram;
    SpiCommand enableWriteStatus;
    // Commands no operation sends (block erase, power-down, further id
    // forms), carried as the parts' data sheets list them.
    std::array<SpiCommand, 8> unread;
    uint8_t lockStatus;    // status-register value that write-protects the part
    uint8_t unlockStatus;  // and the one that lifts the protection
    // Bytes the part holds; 0 for the fallback row, whose part is unknown.
    // Addresses past it wrap onto the part's beginning.
    uint32_t capacity;

    // Erase unit in bytes: a power of two in every row.
    constexpr uint32_t EraseUnit() const { return pageSize * sectorErase.unitPages; }
    // The block-protect bits the lock value sets; busy and write-enable
    // latch are never part of them.
    constexpr uint8_t ProtectBits() const { return lockStatus & 0xFC; }
};

constexpr int kFlashRows = 13;
const std::array<SpiFlashPart, kFlashRows>& SpiFlashTable();

// Erase-unit arithmetic of a row, in unsigned 32-bit arithmetic.
uint32_t SpiEraseUnit(int row);
uint32_t SpiAlignDown(uint32_t address, int row);
uint32_t SpiAlignUp(uint32_t address, int row);

// No row of the table: what DecideFlashRow answers when no id matches.
constexpr int kNoFlashRow = -1;

// The row whose id matches accept an identification answer, or kNoFlashRow
// when none does. `probeRow` matters only for bare signatures.
int DecideFlashRow(const uint8_t answer[4], int probeRow);

}  // namespace zorvex
