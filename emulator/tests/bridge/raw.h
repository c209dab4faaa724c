// Raw bridge commands for the tests, built byte by byte and sent through
// the machine's Win32 calls only (plain or direct pass-through), and a
// small SPI flash driver over the bridge's relay written from the flash
// parts' command sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "win32/windows.h"

namespace raw {

struct Reply {
    bool sent = false;  // DeviceIoControl succeeded
    DWORD error = 0;    // its last error when it failed
    uint8_t status = 0;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    std::vector<uint8_t> data;  // the data area, as long as asked
    bool Good() const { return sent && status == 0; }
};

enum class Form { Plain, Direct };

Reply Send(HANDLE device, std::vector<uint8_t> cdb, bool dataIn, std::vector<uint8_t> data,
           DWORD length, Form form = Form::Plain);

// A vendor command block of `length` bytes with the guard in bytes 4..5.
std::vector<uint8_t> Vendor(uint8_t opcode, size_t length);
// A READ(10)/WRITE(10)-shaped block (E5h/E6h too).
std::vector<uint8_t> Sector10(uint8_t opcode, uint32_t lba, uint16_t count);
uint32_t Big32(const std::vector<uint8_t>& d, size_t at);

// One bridge plugged alone into a station hub, opened by its disk
// interface path.
struct Plugged {
    explicit Plugged(emulator::BridgeOptions options);
    ~Plugged();
    // Sends the soft reset and opens the bridge again once it is back on
    // the bus; built with no reset time, it is back at once. False when
    // the reset was refused or the bridge is not back.
    bool SoftReset();
    emulator::Bench bench;
    emulator::Bridge* chip;
    HANDLE handle;
};

// The SPI relay: one transaction is D3h, D5h runs of the bytes out, D6h
// runs of the bytes in, D4h.
class Spi {
public:
    explicit Spi(HANDLE device) : device_(device) {}
    // False when a command of the transaction failed.
    bool Transaction(const std::vector<uint8_t>& out, size_t in, std::vector<uint8_t>* answer);
    std::vector<uint8_t> Ask(const std::vector<uint8_t>& out, size_t in);
    uint8_t Status();
    // Polls the status until the part is ready; false after `polls`.
    bool WaitReady(int polls = 100);

private:
    HANDLE device_;
};

// Driving one part with its own commands (from the emulator's table).
class FlashDriver {
public:
    FlashDriver(HANDLE device, const emulator::FlashPart& part) : spi_(device), part_(part) {}
    Spi& Bus() { return spi_; }
    // An id command with its dummy bytes, and `length` bytes of its answer.
    std::vector<uint8_t> Identify(const emulator::FlashIdAnswer& id, size_t length);
    void WriteEnable();
    void WriteStatus(uint8_t value);
    void ChipErase();
    void Program(uint32_t address, const std::vector<uint8_t>& data);  // page or AAI runs
    std::vector<uint8_t> Read(uint32_t address, size_t length, bool fast);

private:
    Spi spi_;
    const emulator::FlashPart& part_;
};

}  // namespace raw
