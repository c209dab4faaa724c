// The bridge's configuration memory: the serial flash behind the SPI relay
// when a part is fitted, otherwise an EEPROM of the kind the chip
// information names (kind 1 is 0x100 bytes, kind 2 is 0x10000, any other
// kind has none). Not thread-safe: its bridge serialises access.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/bridge/bridge_block.h"
#include "emulator/bridge/flash_parts.h"
#include "emulator/bridge/latency.h"
#include "emulator/bridge/spi_flash.h"

namespace emulator {

class ChipMemory final : public BridgeBlock {
public:
    // `part` null: the EEPROM kind. The memory arrives erased.
    ChipMemory(const FlashPart* part, uint8_t memoryKind, LatencyProfile latency,
               PhysicalMeter* meter);

    // Erased again, as a fresh part from the reel.
    void Erase();
    // The flash, or null when the memory is an EEPROM.
    SpiFlash* Flash() { return flash_.get(); }
    const SpiFlash* Flash() const { return flash_.get(); }
    uint32_t Size() const;
    // The flash is busy, or an EEPROM is held busy by a fault.
    bool Busy() const;

    // Without the bus; an EEPROM wraps at its end, no memory reads erased.
    void Read(uint32_t address, uint8_t* out, uint32_t count) const;
    // The bytes replace what was there, protection or not.
    void Overwrite(uint32_t address, const uint8_t* data, uint32_t count);

    // Faults: the memory never finishes; the flash keeps its status bits.
    void SetFaults(bool stayBusy, bool statusFrozen);
    // Soft: an open relay transaction ends. Power: the flash's volatile
    // state and the faults go; content stays.
    void Reset(BridgeReset kind) override;

private:
    const FlashPart* part_;
    uint8_t memoryKind_;
    LatencyProfile latency_;
    PhysicalMeter* meter_;
    std::unique_ptr<SpiFlash> flash_;
    std::vector<uint8_t> eeprom_;
    bool stayBusy_ = false;
};

}  // namespace emulator
