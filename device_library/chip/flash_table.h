// The serial-flash parts the library knows, as data: one row per part, each
// flash command with its opcode, byte counts and polling delay, the erase
// unit and the status values that lock and unlock the part. The row number
// (0..12) names the part everywhere else in the library.
#pragma once

#include <array>
#include <cstdint>

namespace zorvex {

// One flash command. opcode 0: the part has no such command.
struct SpiCommand {
    uint16_t opcode;
    uint16_t bytesOut;  // sent for the command, opcode included
    // Bytes read back (status, id); for Sector Erase the erase unit in
    // pages; for AAI Program the bytes-out count of every command after
    // the first.
    uint16_t third;
    uint16_t delayMs;  // pause between status polls while the part is busy

    constexpr bool Present() const { return opcode != 0; }
};
static_assert(sizeof(SpiCommand) == 8);

// Quirks are fields: a part has Fast Read, AAI Program, Enable Write
// Status or Release from Power-down exactly when that command is present.
struct SpiFlashPart {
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

    // Erase unit in bytes: a power of two in every row.
    constexpr uint32_t EraseUnit() const { return pageSize * sectorErase.third; }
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

// The row an identification answer decides, or -1 when it decides none.
// `probeRow` matters only for the two signature bytes 0x05 and 0x10,
// accepted from probes whose row has no Release from Power-down.
int DecideFlashRow(const uint8_t answer[4], int probeRow);

}  // namespace zorvex
