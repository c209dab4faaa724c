// The SPI layer: a transaction helper (select, command with address,
// data out or in, release), write enable, and the busy poll on the
// platform clock; the primitives and the data operations on top of them.
#include "chip/spi.h"

#include <algorithm>
#include <cstring>

#include "chip/flash_table.h"
#include "chip/progress.h"
#include "core/believed_read.h"
#include "transport/commands.h"
#include "win32/time.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

// Drives the flash by building each routine from single transactions whose opcodes, lengths and
// delays come from the part's table row. Helpers throw an SpiError at the first failed step; the
// routine that called them catches it, withdraws write enable where needed and returns 0. Changing
// the flash follows one order: enable writing, send the command, wait until the part is idle,
// disable writing. Since the busy polls use the row stored in the record while the other commands
// use the `row` argument, SpiIdentify must have filled in that same record first.
constexpr int kMaxPolls = 100;
constexpr unsigned kProbeDelayMs = 10;
constexpr uint32_t kRun = wire::kMaxMemoryTransfer;
constexpr uint8_t kBusyBit = 0x01;
constexpr uint32_t kBlankCheckLength = 32;

// A row outside the table falls back to row 0, so the reference is valid for whatever number a
// caller passes.
const SpiFlashPart& Part(int row) {
    return SpiFlashTable()[row >= 0 && row < kFlashRows ? row : 0];
}

// A failed step inside an SPI routine; the routine's catch turns it into
// its 0 result and, for the data operations, the failure report's code.
struct SpiError {
    int code;
};

void Check(int ok, int code) {
    if (!ok) {
        throw SpiError{code};
    }
}

// True for codes -60 down to -67, the steps that can fail while writing may be enabled. For
// example -64 asks for a write disable, while -68 and -71 do not.
bool EnablingStep(int code) {
    return code <= kSpiWriteEnableFailed && code >= kSpiBusy;
}

// One SPI transaction: command bytes, then data out or data in. A failure
// inside the open transaction releases chip select before it is passed on.
struct Transfer {
    const uint8_t* command;
    uint32_t commandLength;
    const uint8_t* dataOut = nullptr;
    uint32_t dataOutLength = 0;
    uint8_t* dataIn = nullptr;
    uint32_t dataInLength = 0;
    int selectCode = kSpiSelectFailed;
    int commandCode = kSpiCommandFailed;
};

void Transact(const DeviceRecord& record, const Transfer& t) {
    // A failed select throws before the try block, so no release is sent for a transaction that
    // did not open.
    Check(VendorCommand16(record, 1), t.selectCode);
    try {
        Check(VendorSelectWrite(record, t.command, t.commandLength), t.commandCode);
        if (t.dataOutLength) {
            Check(VendorSelectWrite(record, t.dataOut, t.dataOutLength), kSpiDataFailed);
        }
        if (t.dataInLength) {
            Check(VendorSelectRead(record, t.dataIn, t.dataInLength), kSpiReceiveFailed);
        }
    } catch (const SpiError&) {
        // The result of this release is ignored so that the caller sees the code of the step that
        // failed first.
        VendorCommand16(record, 0);
        throw;
    }
    Check(VendorCommand16(record, 0), kSpiReleaseFailed);
}

// A command without address or data, straight from its table entry.
void Simple(const DeviceRecord& record, const SpiCommand& command) {
    // Only one byte is buffered here, so an entry sent this way must have a bytesOut of 1.
    uint8_t opcode = static_cast<uint8_t>(command.opcode);
    Transact(record, {&opcode, command.bytesOut});
}

// Opcode and the low 24 bits of the address, most significant first.
struct Addressed {
    // Address 0x012345 becomes 01 23 45 after the opcode. The fifth byte stays 0 for commands that
    // send a filler byte after the address, and AAI programming puts its first data byte there.
    uint8_t bytes[5] = {};
    Addressed(const SpiCommand& command, uint32_t address) {
        bytes[0] = static_cast<uint8_t>(command.opcode);
        bytes[1] = static_cast<uint8_t>(address >> 16);
        bytes[2] = static_cast<uint8_t>(address >> 8);
        bytes[3] = static_cast<uint8_t>(address);
    }
};

void WaitReady(const DeviceRecord& record, unsigned delayMs) {
    Check(SpiWaitReady(record, delayMs), kSpiBusy);
}

void Enable(const DeviceRecord& record, int row, bool enable) {
    Check(SpiWriteEnable(record, row, enable ? 1 : 0),
          enable ? kSpiWriteEnableFailed : kSpiWriteDisableFailed);
}

void Disable(const DeviceRecord& record, int row) {
    // The result is dropped on purpose: this runs inside catch blocks, where a second throw would
    // hide the first failure and skip its report.
    SpiWriteEnable(record, row, 0);
}

uint32_t Runs(DWORD length) {
    return length / kRun;
}

}  // namespace

// Reads the status until the busy bit clears, sleeping after each busy answer. With a delay of 10
// ms it gives up after 100 polls, about one second plus the transfers. A poll that fails ends the
// wait at once, and both cases return 0.
int SpiWaitReady(const DeviceRecord& record, unsigned delayMs) {
    const SpiCommand& readStatus = Part(record.flashPartRow).readStatus;
    try {
        for (int poll = 0; poll < kMaxPolls; ++poll) {
            uint8_t opcode = static_cast<uint8_t>(readStatus.opcode);
            // Starting from 0xFF makes a status byte that was not filled in count as busy. Of real
            // answers, 0x02 is ready and 0x03 is busy.
            uint8_t status = 0xFF;
            Transact(record, {.command = &opcode,
                              .commandLength = readStatus.bytesOut,
                              .dataIn = &status,
                              .dataInLength = 1});
            if (!(status & kBusyBit)) {
                return 1;
            }
            Sleep(delayMs);
        }
    } catch (const SpiError&) {
    }
    return 0;
}

int SpiWriteEnable(const DeviceRecord& record, int row, int enable) {
    const SpiFlashPart& part = Part(row);
    try {
        Simple(record, enable ? part.writeEnable : part.writeDisable);
        // Enabling and disabling both wait with the delay of the enable entry.
        WaitReady(record, part.writeEnable.delayMs);
        return 1;
    } catch (const SpiError&) {
        return 0;
    }
}

int SpiReadStatus(const DeviceRecord& record, BYTE* status, int row) {
    const SpiCommand& readStatus = Part(row).readStatus;
    try {
        uint8_t opcode = static_cast<uint8_t>(readStatus.opcode);
        // The status is taken before the wait below, so it can still show the busy bit. The
        // caller's buffer must hold the entry's bytesIn bytes.
        Transact(record, {.command = &opcode,
                          .commandLength = readStatus.bytesOut,
                          .dataIn = status,
                          .dataInLength = readStatus.bytesIn});
        WaitReady(record, readStatus.delayMs);
        return 1;
    } catch (const SpiError&) {
        return 0;
    }
}

int SpiWriteStatus(const DeviceRecord& record, BYTE value, int row) {
    const SpiFlashPart& part = Part(row);
    try {
        Enable(record, row, true);
        // Some parts need a second enabling command directly before a status write; rows without
        // one skip it.
        if (part.enableWriteStatus.Present()) {
            Simple(record, part.enableWriteStatus);
        }
        uint8_t bytes[2] = {static_cast<uint8_t>(part.writeStatus.opcode), value};
        Transact(record, {bytes, part.writeStatus.bytesOut});
        WaitReady(record, part.writeStatus.delayMs);
        Enable(record, row, false);
        return 1;
    } catch (const SpiError& failure) {
        if (EnablingStep(failure.code)) {
            Disable(record, row);
        }
        return 0;
    }
}

int SpiSetProtection(const DeviceRecord& record, int row, int lock) {
    const SpiFlashPart& part = Part(row);
    BYTE value = lock ? part.lockStatus : part.unlockStatus;
    BYTE status = 0xFF;
    // The first read only proves that the status is readable before anything is written; its value
    // is overwritten by the second read, which is the one compared. With protection bits 0x1C and
    // a written value of 0x1C, a status of 0x1E still counts as locked.
    if (!SpiReadStatus(record, &status, row) || !SpiWriteStatus(record, value, row) ||
        !SpiReadStatus(record, &status, row)) {
        return 0;
    }
    // The write-enable latch clears by itself; only the protection counts.
    return (status & part.ProtectBits()) == (value & part.ProtectBits()) ? 1 : 0;
}

// Tries the id command of each row in turn until an answer decides the part. If a step throws, the
// record's row and *flashId keep their old values and *row is 0.
int SpiIdentify(DeviceRecord& record, WORD* flashId, int* row) {
    uint8_t answer[4] = {};
    *row = 0;
    bool decided = false;
    uint8_t lastFirst = 0;
    try {
        for (int probe = 0; probe < kFlashRows && !decided; ++probe) {
            const SpiCommand& id = SpiFlashTable()[probe].idProbe;
            uint8_t command[4] = {static_cast<uint8_t>(id.opcode), 0, 0, 0};
            // The row picks every later command and the lock's value, so
            // one answer read wrong must not pick it: the second read
            // follows the first at once.
            auto probeRead = [&](uint8_t* into) {
                // Failure leaves this lambda as an exception, which passes straight through
                // ReadBelieved, so a broken transaction ends the identification instead of being
                // read again.
                Transact(record, {.command = command,
                                  .commandLength = id.bytesOut,
                                  .dataIn = into,
                                  .dataInLength = id.bytesIn,
                                  .selectCode = kSpiWriteEnableFailed});
                return 0;
            };
            // Answers A, B, A are accepted as A; three different ones give kSpiNoPart.
            Check(ReadBelieved(answer, id.bytesIn, probeRead, kSpiNoPart) == 0, kSpiNoPart);
            WaitReady(record, kProbeDelayMs);
            // Kept apart because an undecided answer is zeroed below, yet its first byte is needed
            // after the loop to tell an absent part from an unknown one.
            lastFirst = answer[0];
            int found = DecideFlashRow(answer, probe);
            if (found != kNoFlashRow) {
                *row = found;
                decided = true;
            } else {
                *row = 0;
                std::memset(answer, 0, sizeof answer);
            }
        }
    } catch (const SpiError& failure) {
        if (EnablingStep(failure.code)) {
            Disable(record, *row);
        }
        return 0;
    }
    // Reached only when no step threw. An undecided part stores row 0 and id 0, then returns 1
    // unless the last probe's first byte was 0xFF; a decided answer of 0x12, 0x34 gives id 0x1234.
    record.flashPartRow = *row;
    *flashId = static_cast<WORD>(answer[0] << 8 | answer[1]);
    // Nothing decided and the input floats high: no part is there.
    return !decided && lastFirst == 0xFF ? 0 : 1;
}

int SpiRead(const DeviceRecord& record, BYTE* buffer, DWORD address, DWORD length, int row,
            HWND window, UINT message) {
    const SpiFlashPart& part = Part(row);
    // Fast read is preferred where the row has it. The opcode, length and delay below all come
    // from the chosen entry, so they stay matched.
    const SpiCommand& read = part.fastRead.Present() ? part.fastRead : part.read;
    Progress progress(record, window, message, kProgressReading, kProgressReadFailed);
    if (!progress.Begin(Runs(length), length)) {
        return 0;
    }
    // Declared outside the try block so that the failure report can name the chunk that broke.
    // Chunks before it are already in the buffer.
    DWORD offset = 0;
    try {
        for (; offset < length; offset += kRun) {
            Addressed command(read, address + offset);
            Transact(record, {.command = command.bytes,
                              .commandLength = read.bytesOut,
                              .dataIn = buffer + offset,
                              .dataInLength = std::min(length - offset, kRun)});
            WaitReady(record, read.delayMs);
            progress.Step(offset);
        }
        return 1;
    } catch (const SpiError& failure) {
        progress.Fail(offset, failure.code);
        return 0;
    }
}

// Programs run by run, and runs before a failure stay programmed. Runs are counted from `address`,
// and serial flash wraps a page program at the end of its page, so the address must keep each run
// inside one page.
int SpiProgram(const DeviceRecord& record, const BYTE* data, DWORD address, DWORD length, int row,
               HWND window, UINT message) {
    const SpiFlashPart& part = Part(row);
    Progress progress(record, window, message, kProgressWriting, kProgressWriteFailed);
    if (!progress.Begin(Runs(length), length)) {
        return 0;
    }
    DWORD offset = 0;
    try {
        for (; offset < length; offset += kRun) {
            uint32_t n = std::min(length - offset, kRun);
            // The part drops its write-enable latch after a program, so each run has to set it
            // again.
            Enable(record, row, true);
            if (part.aaiProgram.Present()) {
                // The first command carries the address and one byte; the
                // part then takes one byte per command at the next address.
                Addressed command(part.aaiProgram, address + offset);
                command.bytes[4] = data[offset];
                Transact(record, {command.bytes, part.aaiProgram.bytesOut});
                for (uint32_t i = 1; i < n; ++i) {
                    uint8_t next[2] = {static_cast<uint8_t>(part.aaiProgram.opcode),
                                       data[offset + i]};
                    // For a run of three bytes, the first command sends the address and byte 0,
                    // then two short commands send bytes 1 and 2. Their command bytes include
                    // data, hence the data failure code.
                    Transact(record, {.command = next,
                                      .commandLength = part.aaiProgram.nextBytesOut,
                                      .commandCode = kSpiDataFailed});
                }
                Check(VendorCommand16(record, 0), kSpiReleaseFailed);
            } else {
                Addressed command(part.pageProgram, address + offset);
                Transact(record, {.command = command.bytes,
                                  .commandLength = part.pageProgram.bytesOut,
                                  .dataOut = data + offset,
                                  .dataOutLength = n});
            }
            // Both ways of programming wait with the page-program delay, so a row that uses AAI
            // needs that value too.
            WaitReady(record, part.pageProgram.delayMs);
            Enable(record, row, false);  // also ends AAI mode
            progress.Step(offset);
        }
        return 1;
    } catch (const SpiError& failure) {
        // No EnablingStep test is needed: the steps in this loop fail with codes from -60 to -67
        // only.
        Disable(record, row);
        progress.Fail(offset, failure.code);
        return 0;
    }
}

int SpiChipErase(const DeviceRecord& record, int row, HWND window, UINT message) {
    const SpiFlashPart& part = Part(row);
    Progress progress(record, window, message, kProgressErasing, kProgressEraseFailed);
    // With a total of 0, the failure report below carries 0 percent.
    if (!progress.Begin(100, 0)) {
        return 0;
    }
    try {
        Enable(record, row, true);
        Simple(record, part.chipErase);
        WaitReady(record, part.chipErase.delayMs);
        Enable(record, row, false);
        uint8_t blank[kBlankCheckLength];
        // This read reports its own progress to the same window, so if its transfer fails, a read
        // failure is posted before the erase failure.
        Check(SpiRead(record, blank, 0, sizeof blank, row, window, message), kSpiNotBlank);
        Check(std::all_of(blank, blank + sizeof blank, [](uint8_t b) { return b == 0xFF; }),
              kSpiNotBlank);
        return 1;
    } catch (const SpiError& failure) {
        // A failed blank check skips the disable, because writing was already disabled before the
        // check began.
        if (EnablingStep(failure.code)) {
            Disable(record, row);
        }
        progress.Fail(0, failure.code);
        return 0;
    }
}

// Widens the range to whole erase units, so bytes next to it in the same units are lost too. With
// a unit of 0x1000, address 0x1800 and length 0x1000 give start 0x1000 and end 0x3000: two erases.
int SpiSectorErase(const DeviceRecord& record, DWORD address, DWORD length, int row, HWND window,
                   UINT message) {
    const SpiFlashPart& part = Part(row);
    uint32_t unit = SpiEraseUnit(row);
    uint32_t start = SpiAlignDown(address, row);
    uint32_t end = SpiAlignUp(address + length, row);
    if (end < start) {  // the range would wrap past the 32-bit address space
        return 0;
    }
    Progress progress(record, window, message, kProgressSectorErasing, kProgressSectorEraseFailed);
    // Steps are reported as absolute addresses, so the total is the end address and not the
    // range's size. Erasing 0x1000 to 0x3000 reports 33 and then 66 percent.
    if (!progress.Begin((end - start) / unit, end)) {
        return 0;
    }
    uint32_t at = start;
    try {
        for (; at < end; at += unit) {
            Addressed command(part.sectorErase, at);
            // As with programming, the latch clears after each erase and must be set for the next
            // unit.
            Enable(record, row, true);
            Transact(record, {command.bytes, part.sectorErase.bytesOut});
            WaitReady(record, part.sectorErase.delayMs);
            Enable(record, row, false);
            progress.Step(at);
        }
        return 1;
    } catch (const SpiError& failure) {
        // Units erased before the failure stay erased; `at` names the one that failed.
        Disable(record, row);
        progress.Fail(at, failure.code);
        return 0;
    }
}

}  // namespace zorvex
