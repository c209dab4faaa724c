// The bridge's secure-partition and RAID commands (F1h..F6h). The secure
// half: the password command, the status byte, the public size and the
// combined-capacity reply; the RAID half: the pair's state and the RAID1
// recovery of a range.
#include <cstring>

#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr uint32_t kVendorSeconds = 30;

// Does what the commands below have in common. Their own selectors, addresses and counts are
// written into the returned cdb afterwards, before Send.
Command VendorBlock(uint8_t opcode, int cdbLength, bool dataIn, uint32_t transferLength) {
    Command command;
    command.cdb[0] = opcode;
    PutGuard(command.cdb);
    command.cdbLength = static_cast<uint8_t>(cdbLength);
    command.dataIn = dataIn;
    command.transferLength = transferLength;
    command.timeoutSeconds = TimeOut(kVendorSeconds);
    return command;
}

// Fills the header and sends at once, so outgoing data must already be in the block. Sense data is
// passed on only when the caller asks for it, as VendorSecurityStatus does.
int Send(const DeviceRecord& record, RequestBlock& block, const Command& command,
         SenseData* sense = nullptr) {
    FillHeader(block, command);
    return SendRequest(record, block, nullptr, 0, sense);
}

}  // namespace

int VendorPassword(const DeviceRecord& record, int setMode, const BYTE* payload, DWORD length,
                   BYTE selectorA, BYTE selectorB) {
    RequestBlock block;
    // Nothing longer than the data area goes out: the bytes past it would
    // land beyond the request.
    if (length > block.DataArea() || (length && !payload)) {
        // A null payload is accepted when length is 0, and the command then goes out without data.
        return 0;
    }
    Command command = VendorBlock(wire::kPassword, wire::kMemoryCdbLength, false, length);
    command.cdb[wire::kPasswordDirectionAt] = setMode ? wire::kPasswordSet : wire::kPasswordCheck;
    command.cdb[wire::kSelectorAAt] = selectorA;
    // The second selector matters only when setting; a check sends 0 there whatever the caller
    // passed.
    command.cdb[wire::kSelectorBAt] = setMode ? selectorB : 0;
    if (length) {
        std::memcpy(block.Data(), payload, length);
    }
    return Send(record, block, command);
}

int VendorSecurityStatus(const DeviceRecord& record, BYTE* state, int* flag, SenseData* sense) {
    RequestBlock block;
    Command command = VendorBlock(wire::kSecurityStatus, wire::kMemoryCdbLength, true, 1);
    // On failure neither state nor flag is written, so they hold nothing about the device unless
    // this returns 1.
    if (!Send(record, block, command, sense)) {
        return 0;
    }
    uint8_t status = block.Data()[0];
    // Shifted first and masked after, so slots is a small number in its own right and not bits
    // still in place.
    uint8_t slots = (status >> wire::kStatusSlotsShift) & wire::kStatusSlotsMask;
    // A non-zero slot value wins. Only when it is 0 does state carry the standard-set bit, and
    // then as the masked bit itself, not as 1.
    if (state) {
        *state = slots ? slots : (status & wire::kStatusStandardSet);
    }
    // Brought down to 1 or 0, whichever bit of the status byte the mask picks.
    if (flag) {
        *flag = (status & wire::kStatusOpen) ? 1 : 0;
    }
    return 1;
}

int VendorSetPartitionSize(const DeviceRecord& record, DWORD sectors) {
    RequestBlock block;
    // Shares its opcode with VendorCombinedCapacity. This one sends the size inside the command
    // and moves no data, while the other reads a reply.
    Command command = VendorBlock(wire::kPartitionSize, wire::kSetSizeCdbLength, false, 0);
    PutBigEndian32(command.cdb + wire::kPublicSizeAt, sectors);
    return Send(record, block, command);
}

// T << 32 | U from reply bytes 4..11. A reply too short to hold both is a
// failure, never a capacity of 0.
int VendorCombinedCapacity(const DeviceRecord& record, uint64_t* capacity) {
    *capacity = 0;
    RequestBlock block;
    Command command =
        VendorBlock(wire::kPartitionSize, wire::kCapacityCdbLength, true, wire::kCapacityReplySize);
    PutBigEndian16(command.cdb + wire::kProductGuardOffset, wire::kProductGuard);
    // The result was set to 0 beforehand, so after either failure below the caller finds 0 and
    // needs the return value to tell it from an answer.
    if (!Send(record, block, command)) {
        return 0;
    }
    // A send can succeed with a short reply. The low half ends at byte 11, so fewer than 12 bytes
    // would leave part of the number unread, and the library error tells this case from a failed
    // send.
    if (block.Request()->header.DataTransferLength < wire::kReplyPublicAt + 4) {
        SetLibraryError(kZorvexErrorCapacityReplyShort);
        return 0;
    }
    *capacity = uint64_t{BigEndian32(block.Data() + wire::kReplyCombinedAt)} << 32 |
                BigEndian32(block.Data() + wire::kReplyPublicAt);
    return 1;
}

// The RAID half: F4h and F6h read the pair's state, F5h copies a range.

namespace {

// Keeps the three RAID commands below from being sent on these bus types; no error code is set, so
// the caller sees only 0.
bool RaidRefused(const DeviceRecord& record) {
    return record.busType == kBusIde || record.busType == kBusScsi;
}

// Joins two 32-bit halves, high one first: FFh in the last byte alone gives 255, and 1 in the
// fourth byte alone gives 100000000h.
uint64_t BigEndian64(const uint8_t* at) {
    return uint64_t{BigEndian32(at)} << 32 | BigEndian32(at + 4);
}

// Sends F4h or F6h and fills the fields both answers share; the whole
// answer goes to `answer`.
int ReadRaidAnswer(const DeviceRecord& record, uint8_t opcode, uint32_t size, RaidInfo* info,
                   uint8_t* answer) {
    if (RaidRefused(record) || !info) {
        return 0;
    }
    RequestBlock block;
    // The command is a temporary that lives until Send returns, which is long enough, as the send
    // is finished by then.
    if (!Send(record, block, VendorBlock(opcode, wire::kRaidCdbLength, true, size))) {
        return 0;
    }
    const uint8_t* data = block.Data();
    // Kept whole so that a caller can pick out bytes beyond the shared fields, as
    // VendorGetAutoRaid1Condition does with 24 and 25.
    std::memcpy(answer, data, size);
    info->byte0 = data[0];
    info->byte1 = data[1];
    info->mode = data[wire::kRaidMode];
    info->mode2 = data[wire::kRaidMode + 1];
    info->size1 = BigEndian64(data + wire::kRaidSize1);
    info->word1 = BigEndian16(data + wire::kRaidWord1);
    info->size2 = BigEndian64(data + wire::kRaidSize2);
    info->word2 = BigEndian16(data + wire::kRaidWord2);
    return 1;
}

}  // namespace

int VendorGetRaidInfo(const DeviceRecord& record, RaidInfo* info) {
    // Serves only as the target of the copy; everything this function reports is already in info.
    uint8_t answer[wire::kRaidInfoSize];
    return ReadRaidAnswer(record, wire::kRaidInfo, wire::kRaidInfoSize, info, answer);
}

int VendorGetAutoRaid1Condition(const DeviceRecord& record, AutoRaid1Condition* condition) {
    uint8_t answer[wire::kRaidConditionSize];
    // The shared fields are filled through the RaidInfo part of condition, and a null condition
    // fails there, before the two writes below.
    if (!ReadRaidAnswer(record, wire::kAutoRaid1Condition, wire::kRaidConditionSize, condition,
                        answer)) {
        return 0;
    }
    condition->byte24 = answer[24];
    condition->byte25 = answer[25];
    return 1;
}

int VendorRaid1Recovery(const DeviceRecord& record, DWORD startLow, DWORD startHigh, DWORD count,
                        BYTE selector) {
    // A range longer than FFFFh must be split by the caller, since the command has 16 bits for the
    // count.
    if (RaidRefused(record) || count > 0xFFFF) {
        return 0;
    }
    Command command = VendorBlock(wire::kRaid1Recovery, wire::kRaid1RecoveryCdbLength, false, 0);
    // Masked before the shift, so higher selector bits are dropped: 12h and 2 both give 20h.
    command.cdb[wire::kRaidSelectorAt] = static_cast<uint8_t>((selector & 0x0F) << 4);
    // The two high bytes go first and startLow follows two bytes on, so a start of 1 and 0 is sent
    // as 00 01 00 00 00 00, sector 100000000h.
    PutBigEndian16(command.cdb + wire::kRaidLbaAt, static_cast<uint16_t>(startHigh));
    PutBigEndian32(command.cdb + wire::kRaidLbaAt + 2, startLow);
    PutBigEndian16(command.cdb + wire::kRaidCountAt, static_cast<uint16_t>(count));
    RequestBlock block;
    return Send(record, block, command);
}

}  // namespace zorvex
