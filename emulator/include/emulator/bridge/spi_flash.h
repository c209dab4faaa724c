// An SPI NOR flash part, byte by byte as the bridge's relay drives it: chip
// select starts a transaction, every byte shifted in shifts one out, and
// releasing chip select carries the command out. Behaviour comes from the
// part's row in the emulator's flash table: identification answers, status
// register with busy, write-enable and protection bits, write enable and
// disable, write status (behind Enable Write Status where the part has
// it), page program that only clears bits, AAI programming, sector, block
// and chip erase with busy time on the platform clock, read and fast read.
// Not thread-safe: its bridge serialises access.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "emulator/bridge/flash_parts.h"
#include "emulator/bridge/latency.h"

namespace emulator {

class SpiFlash {
public:
    // The part arrives erased, with its power-on status.
    SpiFlash(const FlashPart& part, LatencyProfile latency, PhysicalMeter* meter);

    const FlashPart& Part() const { return part_; }

    void Select();
    void Release();
    bool Selected() const { return selected_; }
    // One byte each way; the output is 0xFF where the part drives nothing.
    uint8_t Exchange(uint8_t in);

    // The address the transaction in progress names, once all its address
    // bytes are in; what it is doing with it.
    std::optional<uint32_t> TransactionAddress() const;
    bool InReadData() const;
    // Within a read's data: the address of the byte the next exchange
    // answers.
    std::optional<uint32_t> NextReadAddress() const;

    uint8_t Status() const;
    bool Busy() const;
    // Direct access for the bridge's own memory commands and for tests.
    void Read(uint32_t address, uint8_t* out, uint32_t count) const;
    // Programs bytes (bits only clear) unless the part is protected.
    bool Program(uint32_t address, const uint8_t* data, uint32_t count);
    // Puts bytes in place whatever was there, as a programmer at the
    // factory does before the part is soldered on.
    void Overwrite(uint32_t address, const uint8_t* data, uint32_t count);

    // Power lost and back: the transaction, write enable and AAI mode are
    // gone; volatile protection comes back; content stays.
    void PowerCycle();
    // A part that never finishes its operation (fault injection).
    void SetStuckBusy(bool stuck) { stuckBusy_ = stuck; }
    // A status register that write status leaves as it is (fault injection).
    void SetStatusFrozen(bool frozen) { statusFrozen_ = frozen; }
    // 4 KB blocks holding data (the rest reads erased).
    size_t StoredBlocks() const { return blocks_.size(); }

private:
    enum class Command {
        None,
        Ignore,
        Status,
        WriteEnable,
        WriteDisable,
        EnableWriteStatus,
        WriteStatus,
        Read,
        Program,
        Aai,
        Erase,
        Id
    };
    static constexpr uint32_t kBlock = 4096;

    Command Decode(uint8_t opcode);
    uint8_t Byte(uint32_t address) const;
    void ProgramByte(uint32_t address, uint8_t value);
    void Erase(uint32_t address, uint32_t size);
    void StartBusy(int64_t typicalMicros);
    bool Protected() const { return (status_ & part_.protectBits) != 0; }
    int AddressBytes() const;
    void Execute();

    const FlashPart& part_;
    LatencyProfile latency_;
    PhysicalMeter* meter_;
    std::map<uint32_t, std::array<uint8_t, kBlock>> blocks_;

    uint8_t status_;  // the writable bits; busy, WEL and AAI are kept apart
    bool writeEnabled_ = false;
    bool statusEnabled_ = false;  // Enable Write Status seen
    bool aaiMode_ = false;
    uint32_t aaiAddress_ = 0;
    int64_t busyUntil_ = 0;
    bool stuckBusy_ = false;
    bool statusFrozen_ = false;

    // The transaction in progress.
    bool selected_ = false;
    Command command_ = Command::None;
    const FlashEraser* eraser_ = nullptr;
    const FlashIdAnswer* id_ = nullptr;
    bool fast_ = false;   // a fast read: one dummy byte before the data
    uint32_t count_ = 0;  // bytes shifted in, opcode included
    uint32_t address_ = 0;
    std::vector<uint8_t> data_;  // bytes to program
};

}  // namespace emulator
