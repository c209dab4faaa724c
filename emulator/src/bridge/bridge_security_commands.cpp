// The secure partition's commands: F1h (passwords), F2h (status byte) and
// both forms of F3h (set the public size; the capacity reply).
#include <algorithm>
#include <span>

#include "emulator/bridge/bridge.h"
#include "opcode_table.h"

namespace emulator {

namespace wire = zorvex::wire;

namespace {

// A wrong password: the parameter list holds a value the bridge refuses.
constexpr Sense kWrongPassword{0x05, 0x26, 0x00};  // INVALID FIELD IN PARAMETER LIST

void Refuse(platform::ScsiResult* r, BridgeSecurity::Outcome outcome) {
    switch (outcome) {
        case BridgeSecurity::Outcome::Done:
            return;
        case BridgeSecurity::Outcome::BadField:
            CheckCondition(r, kInvalidFieldInCdb);
            return;
        case BridgeSecurity::Outcome::WrongPassword:
            CheckCondition(r, kWrongPassword);
            return;
        case BridgeSecurity::Outcome::Locked:
            CheckCondition(r, kWriteProtected);
            return;
    }
}

}  // namespace

void Bridge::Password(const Cmd& c, Result* r) {
    if (!security_.Present()) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    uint8_t direction = c.cdb[wire::kPasswordDirectionAt];
    if (direction != wire::kPasswordCheck && direction != wire::kPasswordSet) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    bool set = direction == wire::kPasswordSet;
    // Selector B means nothing to a check and must be 0 there.
    if (!set && c.cdb[wire::kSelectorBAt] != 0) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    Refuse(r, security_.Password(set, c.cdb[wire::kSelectorAAt], c.cdb[wire::kSelectorBAt],
                                 std::span<const uint8_t>(c.data, c.dataLength)));
}

void Bridge::SecurityStatus(const Cmd& c, Result* r) {
    if (!security_.Present()) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    uint8_t status = security_.Status();
    Answer(c, r, &status, 1);
}

void Bridge::PartitionSize(const Cmd& c, Result* r) {
    if (!security_.Present()) {
        CheckCondition(r, kInvalidOpcode);
        return;
    }
    if (c.cdbLength == wire::kSetSizeCdbLength) {
        Refuse(r, security_.SetPublicSize(GetBig32(c.cdb + wire::kPublicSizeAt)));
        return;
    }
    if (GetBig16(c.cdb + wire::kProductGuardOffset) != wire::kProductGuard) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    uint8_t reply[wire::kCapacityReplySize] = {};
    PutBig32(reply + wire::kReplyCombinedAt, security_.Combined());
    PutBig32(reply + wire::kReplyPublicAt, static_cast<uint32_t>(security_.PublicSize()));
    Answer(c, r, reply, sizeof reply);
}

}  // namespace emulator
