// The bridge's secure-partition and RAID commands (F1h..F6h). The secure
// half: the password command, the status byte, the public size and the
// combined-capacity reply.
#include <cstring>

#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr uint32_t kVendorSeconds = 30;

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

int Send(const DeviceRecord& record, RequestBlock& block, const Command& command,
         SenseData* sense = nullptr) {
    FillHeader(block, command);
    return SendRequest(record, block, Route::PassThrough, nullptr, 0, sense);
}

}  // namespace

int VendorPassword(const DeviceRecord& record, int setMode, const BYTE* payload, DWORD length,
                   BYTE selectorA, BYTE selectorB) {
    RequestBlock block;
    // Nothing longer than the data area goes out: the bytes past it would
    // land beyond the request.
    if (length > block.DataArea() || (length && !payload)) {
        return 0;
    }
    Command command = VendorBlock(wire::kPassword, wire::kMemoryCdbLength, false, length);
    command.cdb[wire::kPasswordDirectionAt] = setMode ? wire::kPasswordSet : wire::kPasswordCheck;
    command.cdb[wire::kSelectorAAt] = selectorA;
    command.cdb[wire::kSelectorBAt] = setMode ? selectorB : 0;
    if (length) {
        std::memcpy(block.Data(), payload, length);
    }
    return Send(record, block, command);
}

int VendorSecurityStatus(const DeviceRecord& record, BYTE* state, int* flag, SenseData* sense) {
    RequestBlock block;
    Command command = VendorBlock(wire::kSecurityStatus, wire::kMemoryCdbLength, true, 1);
    if (!Send(record, block, command, sense)) {
        return 0;
    }
    uint8_t status = block.Data()[0];
    uint8_t slots = (status >> wire::kStatusSlotsShift) & wire::kStatusSlotsMask;
    if (state) {
        *state = slots ? slots : (status & wire::kStatusStandardSet);
    }
    if (flag) {
        *flag = (status & wire::kStatusOpen) ? 1 : 0;
    }
    return 1;
}

int VendorSetPartitionSize(const DeviceRecord& record, DWORD sectors) {
    RequestBlock block;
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
    if (!Send(record, block, command)) {
        return 0;
    }
    if (block.Request()->header.DataTransferLength < wire::kReplyPublicAt + 4) {
        SetLibraryError(kZorvexErrorCapacityReplyShort);
        return 0;
    }
    *capacity = uint64_t{BigEndian32(block.Data() + wire::kReplyCombinedAt)} << 32 |
                BigEndian32(block.Data() + wire::kReplyPublicAt);
    return 1;
}

}  // namespace zorvex
