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
    const uint32_t running =
        boot_.RunsExternalFirmware() ? options_.firmwareVersion : options_.romVersion;
    PutBig32(info + wire::kInfoFirmware, running);
    info[wire::kInfoFirmwareMajor] = static_cast<uint8_t>(running >> 24);
    info[wire::kInfoFirmwareMinor] = static_cast<uint8_t>(running >> 16);
    info[wire::kInfoMemoryKind] = options_.memoryKind;
    info[wire::kInfoFlashFitted] = options_.flashFittedInfo.value_or(memory_.Flash() ? 1 : 0);
    info[wire::kInfoRomMajor] = static_cast<uint8_t>(options_.romVersion >> 24);
    info[wire::kInfoRomMinor] = static_cast<uint8_t>(options_.romVersion >> 16);
    info[wire::kInfoUsbSpeed] = static_cast<uint8_t>(transport_.speed);
    Answer(c, r, info, sizeof info);
}

// D1h: on a flash-fitted bridge the memory is the flash, and a write
// programs it (bits only clear) unless it is protected.
void Bridge::MemoryWrite(const Cmd& c, Result* r) {
    uint32_t n = c.cdb[1];
    uint32_t address = GetBig16(c.cdb + 2);
    if (MemorySize() == 0) {
        CheckCondition(r, kInvalidOpcode);
    } else if (memory_.Busy()) {
        r->status = kScsiBusy;
    } else if (SpiFlash* flash = memory_.Flash()) {
        if (!flash->Program(address, c.data, n)) {
            CheckCondition(r, kWriteProtected);
        } else {
            r->transferred = n;
        }
    } else {
        memory_.Overwrite(address, c.data, n);
        // A 256-byte memory pages by 8 bytes, a 64 KB one by 128.
        uint32_t page = MemorySize() > 0x100 ? 128 : 8;
        uint32_t pages = (address % page + n + page - 1) / page;
        command_.extraMicros += options_.latency.DeviceMicros(kEepromPageWriteMicros * pages);
        r->transferred = n;
    }
}

void Bridge::MemoryRead(const Cmd& c, Result* r) {
    uint32_t n = c.cdb[1];
    uint32_t address = GetBig16(c.cdb + 2);
    if (MemorySize() == 0) {
        CheckCondition(r, kInvalidOpcode);
    } else if (memory_.Busy()) {
        r->status = kScsiBusy;
    } else {
        memory_.Read(address, c.data, n);
        r->transferred = n;
    }
}

// D3h opens a transaction (ending one left open), D4h closes it; a close
// without an open one does nothing.
void Bridge::SpiSelect(const Cmd&, Result* r, bool select) {
    SpiFlash* flash = memory_.Flash();
    if (!flash) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    flash->Release();
    if (select) {
        flash->Select();
    }
}

void Bridge::SpiTransfer(const Cmd& c, Result* r, bool write) {
    uint32_t n = c.cdb[3];
    SpiFlash* flash = memory_.Flash();
    if (!flash) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t out = flash->Exchange(write ? c.data[i] : 0xFF);
        if (!write) {
            c.data[i] = out;
        }
    }
    r->transferred = n;
}

void Bridge::GpioRead(const Cmd& c, Result* r) {
    uint8_t word[2];
    PutBig16(word, gpio_.ReadPins());
    Answer(c, r, word, sizeof word);
}

void Bridge::GpioWrite(const Cmd& c, Result*) {
    gpio_.Write(GetBig16(c.cdb + wire::kGpioMaskAt), GetBig16(c.cdb + wire::kGpioValueAt));
}

// DBh in 6 bytes enables the SATA interrupt; in 12 bytes it carries either
// the application start/stop value (bytes 2..3) or the level of the
// eight-LED bar (byte 6). A block with neither sets both to 0.
void Bridge::Control(const Cmd& c, Result*) {
    if (c.cdbLength == wire::kShortCdbLength) {
        gpio_.EnableSataInterrupt();
    } else {
        gpio_.Control(GetBig16(c.cdb + 2), c.cdb[6]);
    }
}

// DCh in 6 bytes resets the bridge's chip (each block says what that
// clears, the boot block boots again from the memory) and takes it off the
// bus until it has restarted; in 12 bytes it reads the status word.
void Bridge::Reset(const Cmd& c, Result* r) {
    if (c.cdbLength == wire::kShortCdbLength) {
        ResetBlocks(BridgeReset::Soft);
        command_.leavesBus = true;
        return;
    }
    uint8_t word[2];
    PutBig16(word, StatusWordLocked());
    Answer(c, r, word, sizeof word);
}

}  // namespace emulator
