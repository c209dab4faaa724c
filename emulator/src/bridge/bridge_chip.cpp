// The bridge's chip commands: chip information, configuration memory, the
// serial-flash relay, GPIO, the DBh forms, soft reset and status word.
// The opcode table has checked each block's form and data area before its
// handler runs.
#include <algorithm>
#include <cstring>

#include "emulator/bridge/bridge.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

constexpr uint8_t kScsiBusy = 0x08;
// An EEPROM's write cycle per page, 5 ms (24C-series data sheets).
constexpr int64_t kEepromPageWriteMicros = 5000;

}  // namespace

void Bridge::ChipInfo(const Cmd& c, Result* r) {
    uint8_t info[wire::kChipInfoSize] = {};
    PutBig16(info + wire::kInfoVendor, options_.chipVendor);
    PutBig16(info + wire::kInfoModel, options_.model);
    PutBig32(info + wire::kInfoFirmware, options_.firmwareVersion);
    info[wire::kInfoFirmwareMajor] = static_cast<uint8_t>(options_.firmwareVersion >> 24);
    info[wire::kInfoFirmwareMinor] = static_cast<uint8_t>(options_.firmwareVersion >> 16);
    info[wire::kInfoMemoryKind] = options_.memoryKind;
    info[wire::kInfoFlashFitted] = flash_ ? 1 : 0;
    info[wire::kInfoRomMajor] = options_.romMajor;
    info[wire::kInfoRomMinor] = options_.romMinor;
    info[wire::kInfoUsbSpeed] = static_cast<uint8_t>(speed_);
    Answer(c, r, info, sizeof info);
}

// D1h: on a flash-fitted bridge the memory is the flash, and a write
// programs it (bits only clear) unless it is protected.
void Bridge::MemoryWrite(const Cmd& c, Result* r) {
    uint32_t n = c.cdb[1];
    uint32_t address = GetBig16(c.cdb + 2);
    if (MemorySize() == 0) {
        CheckCondition(r, kInvalidOpcode);
    } else if (flash_) {
        if (flash_->Busy())
            r->status = kScsiBusy;
        else if (!flash_->Program(address, c.data, n))
            CheckCondition(r, kWriteProtected);
        else
            r->transferred = n;
    } else if (faults_.stayBusy) {
        r->status = kScsiBusy;
    } else {
        // A 256-byte memory pages by 8 bytes, a 64 KB one by 128.
        uint32_t page = eeprom_.size() > 0x100 ? 128 : 8;
        for (uint32_t i = 0; i < n; ++i)
            eeprom_[(address + i) % eeprom_.size()] = c.data[i];
        uint32_t pages = (address % page + n + page - 1) / page;
        extraMicros_ += options_.latency.DeviceMicros(kEepromPageWriteMicros * pages);
        r->transferred = n;
    }
}

void Bridge::MemoryRead(const Cmd& c, Result* r) {
    uint32_t n = c.cdb[1];
    uint32_t address = GetBig16(c.cdb + 2);
    if (MemorySize() == 0) {
        CheckCondition(r, kInvalidOpcode);
    } else if ((flash_ && flash_->Busy()) || (!flash_ && faults_.stayBusy)) {
        r->status = kScsiBusy;
    } else if (flash_) {
        flash_->Read(address, c.data, n);
        r->transferred = n;
    } else {
        for (uint32_t i = 0; i < n; ++i)
            c.data[i] = eeprom_[(address + i) % eeprom_.size()];
        r->transferred = n;
    }
}

// D3h opens a transaction (ending one left open), D4h closes it; a close
// without an open one does nothing.
void Bridge::SpiSelect(const Cmd&, Result* r, bool select) {
    if (!flash_) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    flash_->Release();
    if (select)
        flash_->Select();
}

void Bridge::SpiTransfer(const Cmd& c, Result* r, bool write) {
    uint32_t n = c.cdb[3];
    if (!flash_) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t out = flash_->Exchange(write ? c.data[i] : 0xFF);
        if (!write)
            c.data[i] = out;
    }
    r->transferred = n;
}

void Bridge::GpioRead(const Cmd& c, Result* r) {
    uint8_t word[2];
    PutBig16(word, PinsLocked());
    Answer(c, r, word, sizeof word);
}

void Bridge::GpioWrite(const Cmd& c, Result*) {
    uint16_t mask = GetBig16(c.cdb + 6);
    uint16_t value = GetBig16(c.cdb + 8);
    latch_ = static_cast<uint16_t>((latch_ & ~mask) | (value & mask));
}

// DBh in 6 bytes enables the SATA interrupt; in 12 bytes it carries either
// the application start/stop value (bytes 2..3) or the level of the
// eight-LED bar (byte 6). A block with neither sets both to 0.
void Bridge::Control(const Cmd& c, Result*) {
    if (c.cdbLength == wire::kShortCdbLength) {
        sataInterrupt_ = true;
        return;
    }
    uint16_t value = GetBig16(c.cdb + 2);
    if (value != 0) {
        apValue_ = value;
    } else {
        apValue_ = 0;
        ledLevel_ = c.cdb[6];
    }
}

// DCh in 6 bytes resets the bridge; in 12 bytes it reads the status word.
void Bridge::Reset(const Cmd& c, Result* r) {
    if (c.cdbLength == wire::kShortCdbLength) {
        if (flash_)
            flash_->Release();
        latch_ = 0xFFFF;
        gpioStep_ = 0;
        sataInterrupt_ = false;
        ++resets_;
        return;
    }
    uint8_t word[2];
    PutBig16(word, StatusWordLocked());
    Answer(c, r, word, sizeof word);
}

}  // namespace emulator
