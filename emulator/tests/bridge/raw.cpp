// Raw commands, the SPI relay and the test's flash driver.
#include "raw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../walk.h"
#include "zorvex/wire.h"

namespace raw {

namespace wire = zorvex::wire;

// Sends one command in either pass-through form and brings both answers to the same Reply. If the
// request itself fails, sent is not set and error tells why; a command the device refuses still
// counts as sent, with its status and sense filled in. The length argument, not the size of data,
// sets the transfer length.
Reply Send(HANDLE device, std::vector<uint8_t> cdb, bool dataIn, std::vector<uint8_t> data,
           DWORD length, Form form) {
    Reply reply;
    std::vector<uint8_t> block;
    if (form == Form::Plain) {
        auto answer = walk::Command(device, cdb, dataIn, data, length);
        // Taken at once, before another call can replace it. It means something only when sent is
        // not set.
        reply.error = GetLastError();
        if (!answer) {
            return reply;
        }
        block = *answer;
    } else {
        // The direct block with the data behind it in the same buffer;
        // DataBuffer holds their offset (see SCSI_PASS_THROUGH_DIRECT).
        block.assign(sizeof(DirectPassThroughBlock) + std::max<DWORD>(length, 1), 0);
        SCSI_PASS_THROUGH_DIRECT h{};
        h.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
        h.TargetId = 1;
        h.CdbLength = static_cast<UCHAR>(cdb.size());
        h.SenseInfoLength = 32;
        h.DataIn = dataIn ? 1 : 0;
        h.DataTransferLength = length;
        h.TimeOutValue = 30;
        h.DataBuffer = sizeof(DirectPassThroughBlock);
        h.SenseInfoOffset = offsetof(DirectPassThroughBlock, sense);
        // The Cdb field has 16 bytes, so a longer command must not be passed.
        std::memcpy(h.Cdb, cdb.data(), cdb.size());
        std::memcpy(block.data(), &h, sizeof h);
        // Room was made for length bytes, at least one, so data must not be longer than that.
        std::copy(data.begin(), data.end(), block.begin() + sizeof(DirectPassThroughBlock));
        DWORD got = 0;
        if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, block.data(),
                             static_cast<DWORD>(block.size()), block.data(),
                             static_cast<DWORD>(block.size()), &got, nullptr)) {
            reply.error = GetLastError();
            return reply;
        }
    }
    reply.sent = true;
    reply.status = block[2];
    // Both forms keep 32 bytes of sense data at offset 48. In fixed format the key is the low half
    // of byte 2 and the additional code is byte 12. Plain data follows at 48 + 32 = 80.
    reply.senseKey = block[48 + 2] & 0x0F;
    reply.asc = block[48 + 12];
    size_t offset = form == Form::Plain ? 80 : sizeof(DirectPassThroughBlock);
    reply.data.assign(block.begin() + offset, block.begin() + offset + length);
    return reply;
}

// Builds a ten-byte sector command with address and count high byte first: a count of 300 is
// 0x012C, so bytes 7 and 8 are 01 and 2C.
std::vector<uint8_t> Sector10(uint8_t opcode, uint32_t lba, uint16_t count) {
    return {opcode,
            0,
            static_cast<uint8_t>(lba >> 24),
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            0};
}

// Reads four bytes, high byte first: 00 1F FF FF gives 2097151. Bytes are widened to unsigned
// before the shift, so a top byte of 0x80 or more does not reach a sign bit. The vector must reach
// at least to at + 3.
uint32_t Big32(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// The vendor ID fills bytes 4 and 5, so length must be at least 6. The other bytes stay zero for
// the caller to set, as the SPI runs do with their count in byte 3.
std::vector<uint8_t> Vendor(uint8_t opcode, size_t length) {
    std::vector<uint8_t> cdb(length, 0);
    cdb[0] = opcode;
    cdb[4] = wire::kVendorId >> 8;
    cdb[5] = wire::kVendorId & 0xFF;
    return cdb;
}

// The chip is looked up on the bench, so bench has to be declared before chip in the class. A
// missing disk does not fail here but leaves INVALID_HANDLE_VALUE for the test to check.
Plugged::Plugged(emulator::BridgeOptions options)
    : bench(emulator::StationBench({[options] { return emulator::MakeBridge(options); }})),
      chip(emulator::BridgeOn(bench, "port1")) {
    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    handle = paths.empty() ? INVALID_HANDLE_VALUE : walk::Open(paths[0]);
}

// If the reset command fails, the old handle stays open and usable. Otherwise it is closed and the
// disk looked up afresh, so copies of the old handle value must not be used any more.
bool Plugged::SoftReset() {
    if (!Send(handle, Vendor(wire::kReset, 6), false, {}, 0).Good()) {
        return false;
    }
    CloseHandle(handle);
    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    handle = paths.empty() ? INVALID_HANDLE_VALUE : walk::Open(paths[0]);
    return handle != INVALID_HANDLE_VALUE;
}

Plugged::~Plugged() {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

// Runs one SPI exchange between a select and a release, with data in runs of at most 32 bytes: a
// 36-byte program command goes out as 32 and 4. A failed run stops the rest, so answer may hold
// only part of the data; a null answer discards it.
bool Spi::Transaction(const std::vector<uint8_t>& out, size_t in, std::vector<uint8_t>* answer) {
    if (!Send(device_, Vendor(wire::kSpiSelect, 16), false, {}, 0).Good()) {
        return false;
    }
    bool ok = true;
    for (size_t at = 0; ok && at < out.size(); at += 32) {
        std::vector<uint8_t> run(out.begin() + at, out.begin() + std::min(out.size(), at + 32));
        std::vector<uint8_t> cdb = Vendor(wire::kSpiWrite, 12);
        cdb[3] = static_cast<uint8_t>(run.size());
        ok = Send(device_, cdb, false, run, static_cast<DWORD>(run.size())).Good();
    }
    for (size_t at = 0; ok && at < in; at += 32) {
        auto n = static_cast<DWORD>(std::min<size_t>(in - at, 32));
        std::vector<uint8_t> cdb = Vendor(wire::kSpiRead, 12);
        cdb[3] = static_cast<uint8_t>(n);
        Reply r = Send(device_, cdb, true, {}, n);
        ok = r.Good();
        if (ok && answer) {
            answer->insert(answer->end(), r.data.begin(), r.data.end());
        }
    }
    // The release is sent before ok is looked at. With the operands swapped, a failed run would
    // skip it and leave the part selected.
    return Send(device_, Vendor(wire::kSpiRelease, 16), false, {}, 0).Good() && ok;
}

// A failed exchange is recorded as a test failure but does not stop the caller, which may get
// fewer bytes than it asked for.
std::vector<uint8_t> Spi::Ask(const std::vector<uint8_t>& out, size_t in) {
    std::vector<uint8_t> answer;
    EXPECT_TRUE(Transaction(out, in, &answer));
    return answer;
}

uint8_t Spi::Status() {
    std::vector<uint8_t> s = Ask({0x05}, 1);
    // No answer reads as 0xFF, which has the busy bit set, so WaitReady does not mistake a failure
    // for a ready part.
    return s.empty() ? 0xFF : s[0];
}

// The limit is a number of status reads, not a time; there is no pause between them.
bool Spi::WaitReady(int polls) {
    for (int i = 0; i < polls; ++i) {
        if ((Status() & emulator::kFlashBusy) == 0) {
            return true;
        }
    }
    return false;
}

// Sends the opcode and its dummy bytes as zeros. The length may exceed the part's answer, which
// shows whether the answer repeats.
std::vector<uint8_t> FlashDriver::Identify(const emulator::FlashIdAnswer& id, size_t length) {
    std::vector<uint8_t> out(1 + id.dummy, 0);
    out[0] = id.opcode;
    return spi_.Ask(out, length);
}

void FlashDriver::WriteEnable() {
    spi_.Ask({0x06}, 0);
}

void FlashDriver::WriteStatus(uint8_t value) {
    WriteEnable();
    // Parts with a separate enable opcode for status writes get it directly before the write
    // itself.
    if (part_.ewsrOpcode != 0) {
        spi_.Ask({part_.ewsrOpcode}, 0);
    }
    spi_.Ask({0x01, value}, 0);
    EXPECT_TRUE(spi_.WaitReady());
}

void FlashDriver::ChipErase() {
    for (const emulator::FlashEraser& e : part_.erasers) {
        // Size 0 marks the eraser that clears the whole chip, while opcode 0 is an empty slot. A
        // locked part also ends up ready, so success here does not prove the erase; callers read
        // back.
        if (e.opcode != 0 && e.size == 0) {
            WriteEnable();
            spi_.Ask({e.opcode}, 0);
            EXPECT_TRUE(spi_.WaitReady());
            return;
        }
    }
    ADD_FAILURE() << part_.name << " has no chip erase";
}

// Programs in pieces of up to 32 bytes, each addressed anew: 40 bytes at 0x200 become 32 at 0x200
// and 8 at 0x220. Starting at a multiple of 32 keeps each piece inside one page of 32 bytes or
// more. Nothing is erased first.
void FlashDriver::Program(uint32_t address, const std::vector<uint8_t>& data) {
    auto addressed = [](uint8_t opcode, uint32_t a) {
        return std::vector<uint8_t>{opcode, static_cast<uint8_t>(a >> 16),
                                    static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    };
    for (size_t at = 0; at < data.size(); at += 32) {
        size_t n = std::min<size_t>(data.size() - at, 32);
        uint32_t a = address + static_cast<uint32_t>(at);
        WriteEnable();
        // In AAI mode only the first command carries an address; each later one is the opcode and
        // a single byte, and the part advances the address itself.
        if (part_.aaiOpcode != 0) {
            std::vector<uint8_t> first = addressed(part_.aaiOpcode, a);
            first.push_back(data[at]);
            spi_.Ask(first, 0);
            for (size_t i = 1; i < n; ++i) {
                spi_.Ask({part_.aaiOpcode, data[at + i]}, 0);
            }
        } else {
            std::vector<uint8_t> cmd = addressed(0x02, a);
            cmd.insert(cmd.end(), data.begin() + at, data.begin() + at + n);
            spi_.Ask(cmd, 0);
        }
        // The wait comes before Write Disable because a busy part ignores commands, and would then
        // stay in AAI mode.
        EXPECT_TRUE(spi_.WaitReady());
        spi_.Ask({0x04}, 0);  // Write Disable, which also ends AAI mode
    }
}

// Each run of 32 bytes is a new command with its own address: 100 bytes from 0x100 are read at
// 0x100, 0x120 and 0x140, then 4 at 0x160. Fast read needs one dummy byte after the address.
std::vector<uint8_t> FlashDriver::Read(uint32_t address, size_t length, bool fast) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < length; at += 32) {
        uint32_t a = address + static_cast<uint32_t>(at);
        std::vector<uint8_t> cmd{static_cast<uint8_t>(fast ? 0x0B : 0x03),
                                 static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                                 static_cast<uint8_t>(a)};
        if (fast) {
            cmd.push_back(0);
        }
        std::vector<uint8_t> run = spi_.Ask(cmd, std::min<size_t>(length - at, 32));
        out.insert(out.end(), run.begin(), run.end());
    }
    return out;
}

}  // namespace raw
