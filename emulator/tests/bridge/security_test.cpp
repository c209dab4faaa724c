// The bridge's secure partition as raw blocks see it: password slots and
// the status byte, the lock on the split, the capacity reply, the READ(10)
// window moving with the public size, clearing that discards the secure
// area, and a bridge built without the feature.
#include <gtest/gtest.h>

#include "emulator/scsi.h"
#include "raw.h"

namespace {

namespace wire = zorvex::wire;
using emulator::BridgeOptions;
using raw::Big32;
using raw::Sector10;
using raw::Send;
using raw::Vendor;

// Drives one emulated bridge with hand-built command blocks and judges it by its replies: status,
// sense bytes and data. The helpers turn passwords, sizes and addresses into blocks, and the tests
// chain them, so later expectations rest on the passwords, split and sectors that earlier steps
// left behind. A power cycle brings the lock back between steps while passwords stay. The disk is
// sized to leave exactly 1000 sectors to share between the public and secure areas, which makes
// the expected numbers easy to follow.
constexpr uint64_t kDisk = wire::kCdromAreaSectors + 1000 + wire::kLogSectors;  // T = 1000

BridgeOptions Small(bool security = true) {
    BridgeOptions options;
    options.diskSectors = kDisk;
    options.security = security;
    return options;
}

// Writes each password as a length byte followed by its characters, with no terminator.
// Payload({"", "abc"}) gives 0, 3, 'a', 'b', 'c': an empty password still takes its length byte.
std::vector<uint8_t> Payload(std::initializer_list<std::string> passwords) {
    std::vector<uint8_t> out;
    for (const std::string& p : passwords) {
        out.push_back(static_cast<uint8_t>(p.size()));
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

raw::Reply PasswordCommand(HANDLE h, uint8_t direction, uint8_t a, uint8_t b,
                           std::vector<uint8_t> data) {
    std::vector<uint8_t> cdb = Vendor(wire::kPassword, 12);
    cdb[wire::kPasswordDirectionAt] = direction;
    cdb[wire::kSelectorAAt] = a;
    cdb[wire::kSelectorBAt] = b;
    // The size is taken before the move; read in the same call as std::move(data), it could be
    // that of an emptied vector.
    auto n = static_cast<DWORD>(data.size());
    return Send(h, cdb, false, std::move(data), n);
}

// Slot 0 stands for whichever slot holds the password; 1 and up name one slot.
raw::Reply Check(HANDLE h, uint8_t slot, const std::string& password) {
    return PasswordCommand(h, wire::kPasswordCheck, slot, 0, Payload({password}));
}

// Slot a must hold the old password, and slot b receives the next one. The two are equal when a
// slot changes its own password.
raw::Reply Change(HANDLE h, uint8_t a, uint8_t b, const std::string& old, const std::string& next) {
    return PasswordCommand(h, wire::kPasswordSet, a, b, Payload({old, next}));
}

// Shares the set direction with Change; selectors 2 and 0 with 32 zero bytes make it a clear. No
// password goes along.
raw::Reply Clear(HANDLE h) {
    return PasswordCommand(h, wire::kPasswordSet, 2, 0, std::vector<uint8_t>(32, 0));
}

uint8_t Status(HANDLE h) {
    raw::Reply r = Send(h, Vendor(wire::kSecurityStatus, 12), true, {}, 1);
    EXPECT_TRUE(r.Good());
    return r.data.at(0);
}

// The new size travels in the block itself, so there is no data phase.
raw::Reply SetPublic(HANDLE h, uint32_t sectors) {
    std::vector<uint8_t> cdb = Vendor(wire::kPartitionSize, 12);
    emulator::PutBig32(&cdb[wire::kPublicSizeAt], sectors);
    return Send(h, cdb, false, {}, 0);
}

// Uses the same opcode as SetPublic, but an 8-byte block with the product guard asks for the sizes
// instead of setting them. Returns the total first, then the public size.
std::pair<uint32_t, uint32_t> Capacity(HANDLE h) {
    std::vector<uint8_t> cdb = Vendor(wire::kPartitionSize, 8);
    emulator::PutBig16(&cdb[wire::kProductGuardOffset], wire::kProductGuard);
    raw::Reply r = Send(h, cdb, true, {}, 16);
    EXPECT_TRUE(r.Good());
    return {Big32(r.data, 4), Big32(r.data, 8)};
}

// With the guard values the reply is the public size itself, without them the last public address:
// 600 against 599 for 600 public sectors.
uint32_t CapacityLast(HANDLE h, bool guarded) {
    std::vector<uint8_t> cdb(10, 0);
    cdb[0] = wire::kReadCapacity10;
    if (guarded) {
        emulator::PutBig16(&cdb[wire::kGuardOffset], wire::kVendorId);
        emulator::PutBig16(&cdb[wire::kProductGuardOffset], wire::kProductGuard);
    }
    return Big32(Send(h, cdb, true, {}, 8).data, 0);
}

TEST(BridgeSecurityTest, SlotsStatusAndTheLockOnTheSplit) {
    raw::Plugged bridge(Small());
    HANDLE h = bridge.handle;
    EXPECT_EQ(Status(h), 0x00);
    EXPECT_EQ(Capacity(h), std::make_pair(1000u, 1000u));
    // The first password goes on with an empty old one.
    ASSERT_TRUE(Change(h, 1, 1, "", "abc").Good());
    EXPECT_EQ(Status(h), 0x01 | 0x02 | 0x04);
    bridge.chip->PowerCycle();
    // Bit 0x02 is gone after the power cycle: the password is still set, but nobody has given it
    // since. The right password brings the bit back, making 0x07.
    EXPECT_EQ(Status(h), 0x05);
    EXPECT_EQ(SetPublic(h, 600).senseKey, 0x07);  // locked: the boundary stays
    EXPECT_EQ(Check(h, 1, "abd").asc, 0x26);
    EXPECT_EQ(Check(h, 1, "abc").status, 0);
    EXPECT_EQ(Status(h), 0x07);
    ASSERT_TRUE(SetPublic(h, 600).Good());
    // One sector more than the 1000 there are to share. The refusal leaves the split at 600, as
    // the next line shows.
    EXPECT_EQ(SetPublic(h, 1001).asc, 0x24);
    EXPECT_EQ(Capacity(h), std::make_pair(1000u, 600u));

    // Slot 3, authorised by slot 1; a check of any slot finds it.
    ASSERT_TRUE(Change(h, 1, 3, "abc", "third").Good());
    // Slot 3 adds 0x10 beside slot 1's 0x04, and the bridge stays unlocked.
    EXPECT_EQ(Status(h), 0x02 | 0x01 | 0x04 | 0x10);
    bridge.chip->PowerCycle();
    EXPECT_TRUE(Check(h, 0, "third").Good());
    EXPECT_EQ(Change(h, 2, 1, "abc", "x").asc, 0x26);  // slot 2 holds no "abc"

    // Length bytes that disagree with the transfer, and bad selectors.
    std::vector<uint8_t> longer = Payload({"abc"});
    longer.push_back(0);
    // The length byte accounts for 4 of the 5 bytes sent; the next check has the opposite fault,
    // promising 4 characters where 3 follow.
    EXPECT_EQ(PasswordCommand(h, wire::kPasswordCheck, 1, 0, longer).asc, 0x24);
    EXPECT_EQ(PasswordCommand(h, wire::kPasswordCheck, 1, 0, {4, 'a', 'b', 'c'}).asc, 0x24);
    EXPECT_EQ(Check(h, 6, "abc").asc, 0x24);
    EXPECT_EQ(Change(h, 1, 0, "abc", "x").asc, 0x24);
    EXPECT_EQ(Change(h, 1, 1, "abc", std::string(34, 'p')).asc, 0x24);
    // 33 characters is the longest password taken. That "abc" still authorises this change also
    // shows that the refused ones above left slot 1 alone.
    EXPECT_TRUE(Change(h, 1, 1, "abc", std::string(33, 'p')).Good());
}

TEST(BridgeSecurityTest, WindowFollowsThePublicSizeAndClearingDiscardsTheSecureArea) {
    raw::Plugged bridge(Small());
    HANDLE h = bridge.handle;
    std::vector<uint8_t> logSector(512, 0x4C);
    // With all 1000 sectors public, address 1000 is the first one past them, which is a log
    // sector.
    ASSERT_TRUE(Send(h, Sector10(wire::kWrite10, 1000, 1), false, logSector, 512).Good());
    EXPECT_EQ(CapacityLast(h, false), 999u);
    EXPECT_EQ(CapacityLast(h, true), 1000u);

    ASSERT_TRUE(SetPublic(h, 600).Good());
    EXPECT_EQ(CapacityLast(h, false), 599u);
    EXPECT_EQ(CapacityLast(h, true), 600u);
    // The log sectors follow the public area; the secure area is out of reach.
    EXPECT_EQ(Send(h, Sector10(wire::kRead10, 600, 1), true, {}, 512).data, logSector);
    // The window runs two sectors past the public area: 600 and 601 answer, 602 is out of range.
    EXPECT_EQ(Send(h, Sector10(wire::kRead10, 601, 1), true, {}, 512).status, 0);
    EXPECT_EQ(Send(h, Sector10(wire::kRead10, 602, 1), true, {}, 512).asc, 0x21);
    // One read across the boundary takes both runs.
    std::vector<uint8_t> last(512, 0x11);
    ASSERT_TRUE(Send(h, Sector10(wire::kWrite10, 599, 1), false, last, 512).Good());
    // Neighbours in the window but not on the medium: 599 is the last public sector, while 600
    // maps to the log sector behind the 400 secure ones.
    raw::Reply across = Send(h, Sector10(wire::kRead10, 599, 2), true, {}, 1024);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), across.data.begin()));
    EXPECT_TRUE(std::equal(logSector.begin(), logSector.end(), across.data.begin() + 512));

    // The secure area by the vendor commands; the lock does not gate them.
    std::vector<uint8_t> secret(512 * 4, 0x53);
    // The vendor commands count from the start of the medium, so the CD-ROM area is added to the
    // public size.
    uint32_t secure = wire::kCdromAreaSectors + 600;
    ASSERT_TRUE(Change(h, 1, 1, "", "pw").Good());
    bridge.chip->PowerCycle();
    ASSERT_TRUE(
        Send(h, Sector10(wire::kVendorWriteSectors, secure, 4), false, secret, 2048).Good());
    size_t before = bridge.chip->Medium().StoredSectors();
    ASSERT_TRUE(Clear(h).Good());  // no password needed
    EXPECT_EQ(Status(h), 0x00);
    EXPECT_EQ(Send(h, Sector10(wire::kVendorReadSectors, secure, 4), true, {}, 2048).data,
              std::vector<uint8_t>(2048, 0));
    // The four sectors are dropped from the medium's store rather than kept as zeros, and nothing
    // else goes with them.
    EXPECT_EQ(bridge.chip->Medium().StoredSectors(), before - 4);
    EXPECT_EQ(Send(h, Sector10(wire::kRead10, 599, 1), true, {}, 512).data, last);

    ASSERT_TRUE(SetPublic(h, 0).Good());
    // No last address exists for an empty public area, so the plain reply stays at 0 like the
    // guarded one instead of wrapping below it.
    EXPECT_EQ(CapacityLast(h, false), 0u);
    EXPECT_EQ(CapacityLast(h, true), 0u);
    // With nothing public, the window opens directly on the log sectors.
    EXPECT_EQ(Send(h, Sector10(wire::kRead10, 0, 1), true, {}, 512).data, logSector);
}

TEST(BridgeSecurityTest, BridgeWithoutTheFeature) {
    raw::Plugged plain(Small(false));
    EXPECT_EQ(Send(plain.handle, Vendor(wire::kSecurityStatus, 12), true, {}, 1).asc, 0x20);
    EXPECT_EQ(Clear(plain.handle).asc, 0x20);
    EXPECT_EQ(SetPublic(plain.handle, 1).asc, 0x20);
    // READ(10) reaches the medium from its first sector.
    std::vector<uint8_t> sector(512, 0x77);
    ASSERT_TRUE(
        Send(plain.handle, Sector10(wire::kVendorWriteSectors, 5, 1), false, sector, 512).Good());
    EXPECT_EQ(Send(plain.handle, Sector10(wire::kRead10, 5, 1), true, {}, 512).data, sector);
    // Without a split the guarded reply covers everything but the log sectors, the CD-ROM area
    // included.
    EXPECT_EQ(CapacityLast(plain.handle, true), kDisk - wire::kLogSectors);
}

TEST(BridgeSecurityTest, UnknownOpcodeFaultAnswersAsABridgeWithoutTheCommand) {
    raw::Plugged faulty(Small());
    emulator::BridgeFaults faults;
    faults.unknownOpcode = wire::kSecurityStatus;
    faulty.chip->SetFaults(faults);
    raw::Reply r = Send(faulty.handle, Vendor(wire::kSecurityStatus, 12), true, {}, 1);
    EXPECT_EQ(r.senseKey, 0x05);
    EXPECT_EQ(r.asc, 0x20);
    // The fault takes away one opcode only; the size query still answers.
    EXPECT_EQ(Capacity(faulty.handle).first, 1000u);
}

}  // namespace
