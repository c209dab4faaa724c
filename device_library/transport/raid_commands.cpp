// RAID commands of bridges that drive two disks as a pair (F4h, F5h, F6h).
#include <cstring>

#include "transport/command_frame.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {
namespace {

constexpr uint32_t kRaidSeconds = 30;

// Asked before a command is built, so on these two bus types no RAID opcode reaches the device.
bool RaidRefused(const DeviceRecord& record) {
    return record.busType == kBusIde || record.busType == kBusScsi;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. Bytes
// 00 00 00 01 00 00 00 02 give 100000002h.
uint64_t BigEndian64(const uint8_t* at) {
    return uint64_t{BigEndian32(at)} << 32 | BigEndian32(at + 4);
}

// Sends F4h or F6h and fills the fields both answers share.
int ReadRaidAnswer(const DeviceRecord& record, uint8_t opcode, uint32_t size, RaidInfo* info,
                   uint8_t* answer) {
    // Both refusals come before the send and leave info and answer as they were.
    if (RaidRefused(record) || !info) {
        return 0;
    }
    Command command;
    command.cdb[0] = opcode;
    command.cdbLength = wire::kRaidCdbLength;
    command.dataIn = true;
    command.transferLength = size;
    command.timeoutSeconds = TimeOut(kRaidSeconds);
    PutGuard(command.cdb);
    RequestBlock block;
    FillHeader(block, command);
    if (!SendRequest(record, block, Route::PassThrough)) {
        return 0;
    }
    const uint8_t* data = block.Data();
    // The answer array must hold size bytes. Both callers size theirs with the same constant they
    // pass as size.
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
    uint8_t answer[wire::kRaidInfoSize];
    return ReadRaidAnswer(record, wire::kRaidInfo, wire::kRaidInfoSize, info, answer);
}

int VendorGetAutoRaid1Condition(const DeviceRecord& record, AutoRaid1Condition* condition) {
    uint8_t answer[wire::kRaidConditionSize];
    // A null condition converts to a null RaidInfo pointer, so the check in ReadRaidAnswer covers
    // it and the writes below are reached only with a real one.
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
    // The count field is 16 bits wide: 10000h would go out as 0, so it is refused rather than cut.
    if (RaidRefused(record) || count > 0xFFFF) {
        return 0;
    }
    Command command;
    command.cdb[0] = wire::kRaid1Recovery;
    command.cdbLength = wire::kRaid1RecoveryCdbLength;
    command.timeoutSeconds = TimeOut(kRaidSeconds);
    // The selector's low four bits travel in the high half of the byte: 3 becomes 30h.
    command.cdb[wire::kRaidSelectorAt] = static_cast<uint8_t>((selector & 0x0F) << 4);
    PutGuard(command.cdb);
    // The start is a 48-bit big-endian number, two bytes from startHigh and then four from
    // startLow. With 1 and 2 the bytes are 00 01 00 00 00 02.
    PutBigEndian16(command.cdb + wire::kRaidLbaAt, static_cast<uint16_t>(startHigh));
    PutBigEndian32(command.cdb + wire::kRaidLbaAt + 2, startLow);
    PutBigEndian16(command.cdb + wire::kRaidCountAt, static_cast<uint16_t>(count));
    RequestBlock block;
    FillHeader(block, command);
    return SendRequest(record, block, Route::PassThrough);
}

}  // namespace zorvex
