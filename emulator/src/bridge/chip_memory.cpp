// The configuration memory block: flash or EEPROM, and what a reset does
// to each.
#include "emulator/bridge/chip_memory.h"

#include <algorithm>

#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;

// Keeps the bridge's configuration bytes in one of two stores: a serial-flash model when a part is
// given, otherwise a plain byte array sized by the memory kind, which may be empty. Reads, writes,
// the busy state and resets go to whichever store exists. The part pointer and the meter are kept
// for later erases, so both must outlive this object.
ChipMemory::ChipMemory(const FlashPart* part, uint8_t memoryKind, LatencyProfile latency,
                       PhysicalMeter* meter)
    : part_(part), memoryKind_(memoryKind), latency_(latency), meter_(meter) {
    Erase();
}

void ChipMemory::Erase() {
    flash_.reset();
    eeprom_.clear();
    stayBusy_ = false;
    if (part_ != nullptr) {
        flash_ = std::make_unique<SpiFlash>(*part_, latency_, meter_);
    } else {
        // The two known kinds give 256 and 65536 bytes; any other kind means no memory at all,
        // which reads as FFh and drops writes.
        uint32_t size = memoryKind_ == wire::kMemory256   ? 0x100
                        : memoryKind_ == wire::kMemory64K ? 0x10000
                                                          : 0;
        eeprom_.assign(size, 0xFF);
    }
}

uint32_t ChipMemory::Size() const {
    return part_ != nullptr ? part_->size : static_cast<uint32_t>(eeprom_.size());
}

bool ChipMemory::Busy() const {
    // The array has no timing of its own, so only the injected fault can make it busy.
    return flash_ ? flash_->Busy() : stayBusy_;
}

void ChipMemory::Read(uint32_t address, uint8_t* out, uint32_t count) const {
    if (flash_) {
        flash_->Read(address, out, count);
    } else if (eeprom_.empty()) {
        std::fill_n(out, count, 0xFF);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            // Addresses wrap at the end: 4 bytes from FEh of a 256-byte array come from FEh, FFh,
            // 00h and 01h. The empty case is handled earlier, as the modulo would divide by zero.
            out[i] = eeprom_[(address + i) % eeprom_.size()];
        }
    }
}

void ChipMemory::Overwrite(uint32_t address, const uint8_t* data, uint32_t count) {
    if (flash_) {
        flash_->Overwrite(address, data, count);
    } else if (!eeprom_.empty()) {
        for (uint32_t i = 0; i < count; ++i) {
            eeprom_[(address + i) % eeprom_.size()] = data[i];
        }
    }
}

void ChipMemory::SetFaults(bool stayBusy, bool statusFrozen) {
    // Remembered for the array's sake; a frozen status has an effect only on flash.
    stayBusy_ = stayBusy;
    if (flash_) {
        flash_->SetStuckBusy(stayBusy);
        flash_->SetStatusFrozen(statusFrozen);
    }
}

void ChipMemory::Reset(BridgeReset kind) {
    switch (kind) {
        case BridgeReset::Soft:
            // A soft reset leaves injected faults in place and does nothing to the array.
            if (flash_) {
                flash_->Release();
            }
            return;
        case BridgeReset::Power:
            if (flash_) {
                flash_->PowerCycle();
            }
            // Losing power ends both faults, while the array keeps its bytes.
            SetFaults(false, false);
            return;
    }
}

}  // namespace emulator
