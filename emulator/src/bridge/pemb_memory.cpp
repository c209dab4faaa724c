// The bridge's XDATA and OTP memories.
#include "emulator/bridge/pemb_memory.h"

#include "emulator/scsi.h"
#include "zorvex/wire.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

// Keeps the two memories as byte arrays and serves the commands that read and write them. Each
// command goes through Transfer, which checks length, direction and range before a byte moves, so
// a refused command changes nothing. XDATA starts as zeros and is cleared again by a power reset;
// OTP starts as 0xFF and keeps its contents through a reset.
PembMemory::PembMemory() : xdata_(wire::kXdataSize, 0), otp_(wire::kOtpSize, 0xFF) {}

void PembMemory::Transfer(std::vector<uint8_t>& memory, Op op, const platform::ScsiCommand& c,
                          platform::ScsiResult* r) {
    uint32_t length = c.cdb[wire::kPembLengthAt];
    uint32_t address = GetBig16(c.cdb + wire::kPembAddressAt);
    DataDirection wanted = op == Op::Read ? DataDirection::In : DataDirection::Out;
    // A length of 0 needs neither buffer nor direction and succeeds with nothing moved.
    if (c.dataLength != length || (length && (c.direction != wanted || !c.data))) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    // The address has 16 bits, so the 32-bit sum cannot wrap. A range ending exactly at the
    // memory's size is accepted.
    if (address + length > memory.size()) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t& cell = memory[address + i];
        switch (op) {
            case Op::Read:
                c.data[i] = cell;
                break;
            case Op::Write:
                cell = c.data[i];
                break;
            case Op::Program:
                // A cell holding 0xF0 that is programmed with 0x3C ends as 0x30.
                cell &= c.data[i];  // OTP cells only go from 1 to 0
                break;
        }
    }
    r->transferred = length;
}

void PembMemory::XdataRead(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    Transfer(xdata_, Op::Read, c, r);
}

void PembMemory::XdataWrite(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    Transfer(xdata_, Op::Write, c, r);
}

void PembMemory::OtpRead(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    Transfer(otp_, Op::Read, c, r);
}

void PembMemory::OtpWrite(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    Transfer(otp_, Op::Program, c, r);
}

void PembMemory::Reset(BridgeReset kind) {
    if (kind == BridgeReset::Power) {
        xdata_.assign(xdata_.size(), 0);
    }
}

}  // namespace emulator
