// The secure partition's exports of the real library: the exact password
// payloads and selectors on a recording bridge, the status byte through
// both status exports, argument refusals that send nothing, and a password's
// life on the emulated bridge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "library_test.h"
#include "recording_bridge.h"
#include "zorvex/wire.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bench;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::RecordingBridge;

// The vendor id goes into each expected command high byte first, at offsets 4 and 5, so it is
// split here once for the tables below.
constexpr uint8_t kHi = ZORVEX_VENDOR_ID >> 8;
constexpr uint8_t kLo = ZORVEX_VENDOR_ID & 0xFF;

class SecurityExportsTest : public testing_support::OneBridgeTest {
protected:
    // decltype only borrows the declared signature and does not evaluate its operand; the address
    // itself comes from lib_. These initialisers run after the base fixture is constructed, so
    // lib_ has to be usable by then.
    decltype(&ZorvexGetSecurityStatus) status_ = ZORVEX_EXPORT(lib_, ZorvexGetSecurityStatus);
    decltype(&ZorvexKesnarGetSecurityStatus) kesnarStatus_ =
        ZORVEX_EXPORT(lib_, ZorvexKesnarGetSecurityStatus);
    decltype(&ZorvexCheckPassword) check_ = ZORVEX_EXPORT(lib_, ZorvexCheckPassword);
    decltype(&ZorvexChangePasswordPhysical) change_ =
        ZORVEX_EXPORT(lib_, ZorvexChangePasswordPhysical);
    decltype(&ZorvexClearPasswordPhysical) clear_ =
        ZORVEX_EXPORT(lib_, ZorvexClearPasswordPhysical);
    decltype(&ZorvexKesnarCheckPassword) kesnarCheck_ =
        ZORVEX_EXPORT(lib_, ZorvexKesnarCheckPassword);
    decltype(&ZorvexKesnarChangePassword) kesnarChange_ =
        ZORVEX_EXPORT(lib_, ZorvexKesnarChangePassword);
    decltype(&ZorvexSetPartitionDiskSizePhysical) setSize_ =
        ZORVEX_EXPORT(lib_, ZorvexSetPartitionDiskSizePhysical);
    decltype(&ZorvexKesnarSetPartitionDiskSize) kesnarSetSize_ =
        ZORVEX_EXPORT(lib_, ZorvexKesnarSetPartitionDiskSize);
    decltype(&ZorvexGetDiskCombineCapacityVendorPhysical) capacity_ =
        ZORVEX_EXPORT(lib_, ZorvexGetDiskCombineCapacityVendorPhysical);
    decltype(&ZorvexGetDiskCapacitySCSIPhysical) scsiCapacity_ =
        ZORVEX_EXPORT(lib_, ZorvexGetDiskCapacitySCSIPhysical);

    // One recording bridge with the letter E.
    std::unique_ptr<Bench> Recording() {
        // The factory lambda hands its bridge out through recording_, which is how a test later
        // reads or scripts the same device that the library talks to.
        emulator::BenchSpec spec = emulator::StationBench(
            {[this] { return testing_support::MakeBridge({"B0001"}, &recording_); }});
        spec.devices[0].driveLetters = "E";
        auto bench = std::make_unique<Bench>(spec);
        // Enumeration has to come first: it makes index 0 and letter E resolve to this bridge in
        // the calls that follow. The expectation is not an ASSERT because those can't be used in a
        // function that returns a value.
        EXPECT_EQ(enumerate_(nullptr, 0), 1);
        // Drops the commands that enumeration itself sent, so a test sees only what its own calls
        // cause. The caller must hold the returned bench for as long as it uses the bridge.
        recording_->Forget();
        return bench;
    }

    std::shared_ptr<RecordingBridge> recording_;
};

// Pads a command to the 12 bytes in which it is recorded, so a table row spells out only its
// leading bytes. A list longer than 12 would be cut.
std::vector<uint8_t> Block(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> block(bytes);
    block.resize(12, 0);
    return block;
}

// Byte 2 tells a check (0x55) from a change or clear (0xAA), and bytes 6 and 7 are the selectors.
// A password travels as a length byte followed by its characters, so "abc" to "defg" is 3, a, b,
// c, 4, d, e, f, g, and an empty one is a single 0. In the kesnar calls a second argument of 1
// puts 0 in byte 6: a check then ignores its slot, even 9, while a change still names its target,
// as in 0, 4 for slot 4.
TEST_F(SecurityExportsTest, PasswordPayloadsAndSelectorsAsSent) {
    auto bench = Recording();
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<uint8_t> cdb;
        std::vector<uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"empty check",
         [&] { return check_('E', ""); },
         Block({0xF1, 0, 0x55, 0, kHi, kLo, 1, 0}),
         {0x00}},
        {"three to four",
         [&] { return change_(0, "abc", "defg"); },
         Block({0xF1, 0, 0xAA, 0, kHi, kLo, 1, 1}),
         {3, 'a', 'b', 'c', 4, 'd', 'e', 'f', 'g'}},
        {"eight characters",
         [&] { return check_('E', "12345678"); },
         Block({0xF1, 0, 0x55, 0, kHi, kLo, 1, 0}),
         {8, '1', '2', '3', '4', '5', '6', '7', '8'}},
        {"clear", [&] { return clear_(0); }, Block({0xF1, 0, 0xAA, 0, kHi, kLo, 2, 0}),
         std::vector<uint8_t>(32, 0)},
        {"kesnar check, any slot",
         [&] { return kesnarCheck_('E', 1, 9, "x"); },
         Block({0xF1, 0, 0x55, 0, kHi, kLo, 0, 0}),
         {1, 'x'}},
        {"kesnar check slot 5",
         [&] { return kesnarCheck_('E', 0, 5, "x"); },
         Block({0xF1, 0, 0x55, 0, kHi, kLo, 5, 0}),
         {1, 'x'}},
        {"kesnar change slot 3",
         [&] { return kesnarChange_('E', 0, 3, "", "y"); },
         Block({0xF1, 0, 0xAA, 0, kHi, kLo, 3, 3}),
         {0, 1, 'y'}},
        {"kesnar change by any slot",
         [&] { return kesnarChange_('E', 1, 4, "o", "n"); },
         Block({0xF1, 0, 0xAA, 0, kHi, kLo, 0, 4}),
         {1, 'o', 1, 'n'}},
        {"kesnar size 0",
         [&] { return kesnarSetSize_('E', 0, 0, 1); },
         Block({0xF3, 0, 0, 0, kHi, kLo}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty record, so the single command expected below can only be
        // its own.
        recording_->Forget();
        EXPECT_EQ(c.call(), 0);
        auto seen = recording_->Seen();
        // An ASSERT, because the next lines index the first entry and must not run on an empty
        // record.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].cdb, c.cdb);
        EXPECT_EQ(seen[0].dataOut, c.data);
    }
}

TEST_F(SecurityExportsTest, RefusedArgumentsSendNothing) {
    auto bench = Recording();
    // 33 characters is the longest password the kesnar exports take; the refused case adds one
    // more, and the last line of the test shows that 33 still passes.
    std::string longest(33, 'k');
    const std::vector<std::pair<const char*, std::function<int()>>> refused = {
        {"nine characters", [&] { return check_('E', "123456789"); }},
        {"null", [&] { return check_('E', nullptr); }},
        {"new nine", [&] { return change_(0, "", "123456789"); }},
        {"kesnar 34", [&] { return kesnarCheck_('E', 0, 1, (longest + "k").c_str()); }},
        {"kesnar null", [&] { return kesnarChange_('E', 0, 1, nullptr, "x"); }},
        {"kesnar slot 0", [&] { return kesnarCheck_('E', 0, 0, "x"); }},
        {"kesnar slot 6", [&] { return kesnarCheck_('E', 0, 6, "x"); }},
        {"kesnar change slot 6", [&] { return kesnarChange_('E', 1, 6, "x", "y"); }},
        {"size 0", [&] { return setSize_(0, 0); }},
        {"no such letter", [&] { return check_('Q', "x"); }},
        {"index past the table", [&] { return clear_(1); }},
        {"null sizes", [&] { return capacity_(0, nullptr); }},
        {"null bytes", [&] { return scsiCapacity_(0, nullptr, nullptr, nullptr); }},
    };
    for (const auto& [what, call] : refused) {
        SCOPED_TRACE(what);
        // Bad lengths, null pointers, slots outside 1 to 5, a zero size and an unknown letter or
        // index all give the same -5. Index 1 is past the table because a single bridge was
        // enumerated, at index 0. Slot 6 is refused for a change even with the any-slot argument
        // set, since it still names the slot to write.
        EXPECT_EQ(call(), -5);
    }
    // Checked before the accepted call below, which does send a command and would fill the record.
    EXPECT_TRUE(recording_->Seen().empty());
    EXPECT_EQ(kesnarCheck_('E', 0, 1, longest.c_str()), 0);
}

TEST_F(SecurityExportsTest, StatusByteThroughBothExports) {
    auto bench = Recording();
    const struct {
        uint8_t status;
        DWORD state, flag;
        BYTE kesnarState;
    } cases[] = {{0x03, 1, 1, 1}, {0x05, 1, 0, 1}, {0x09, 0, 0, 2}, {0x80, 0, 0, 0}};
    // Both exports decode the same byte differently: 0x09 is state 0 for the first but 2 for the
    // kesnar one, and 0x05 keeps state 1 while the flag falls to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // 7 is a value that no case expects, so an output left unwritten shows up as a failure.
        DWORD state = 7, flag = 7;
        recording_->AnswerNext({c.status});
        ASSERT_EQ(status_('E', &state, &flag), 0);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(flag, c.flag);
        BYTE kesnar = 7;
        // The byte is queued again because the second export is a call of its own and needs its
        // own answer.
        recording_->AnswerNext({c.status});
        ASSERT_EQ(kesnarStatus_('E', &kesnar, &flag), 0);
        EXPECT_EQ(kesnar, c.kesnarState);
    }
    DWORD state = 7;
    recording_->Refuse(0xF2);
    // A refused command gives -3 and leaves the output at 7. The null flag is not itself an
    // argument error, or the result would be -5.
    EXPECT_EQ(status_('E', &state, nullptr), -3);
    EXPECT_EQ(state, 7u);
}

// The geometry of the public area and a failed query
// that zeroes every output it was given.
TEST_F(SecurityExportsTest, GeometryAndItsFailure) {
    auto geometry = ZORVEX_EXPORT(lib_, ZorvexGetDiskGeometry);
    // The size is chosen to fill whole cylinders: 255 heads by 63 sectors by 10 cylinders is
    // 160650 sectors, or 82252800 bytes.
    PlugBridge(255 * 63 * 10);
    ULONGLONG bytes = 1, cylinders = 1;
    DWORD heads = 1, sectors = 1, sectorBytes = 1, media = 1;
    ASSERT_EQ(geometry('E', &bytes, &cylinders, &heads, &sectors, &sectorBytes, &media), 0);
    EXPECT_EQ(cylinders, 10u);
    EXPECT_EQ(heads, 255u);
    EXPECT_EQ(sectors, 63u);
    EXPECT_EQ(sectorBytes, 512u);
    EXPECT_EQ(bytes, 10u * 255 * 63 * 512);
    BridgeFaults faults;
    faults.failOpcode = wire::kReadCapacity10;
    chip_->SetFaults(faults);
    // The null goes to the sectors output, so that variable keeps the 63 of the first call while
    // the other five are zeroed.
    EXPECT_EQ(geometry('E', &bytes, &cylinders, &heads, nullptr, &sectorBytes, &media), -135);
    EXPECT_EQ(bytes + cylinders + heads + sectorBytes + media, 0u);
    EXPECT_EQ(sectors, 63u) << "a null output is skipped";
    // A null byte count is refused as a bad argument, unlike the null sectors output above, which
    // is merely skipped.
    EXPECT_EQ(geometry('E', nullptr, &cylinders, &heads, &sectors, &sectorBytes, &media), -5);
}

// A reply whose public size exceeds the combined size has no secure
// extent: every export that splits it refuses it.
TEST_F(SecurityExportsTest, PublicSizeAboveTheCombinedSizeIsNoCapacity) {
    auto bench = Recording();
    auto info = ZORVEX_EXPORT(lib_, ZorvexGetVendorDiskInfoPhysical);
    auto clean = ZORVEX_EXPORT(lib_, ZorvexCleanSecurityDiskPhysical);
    auto size = ZORVEX_EXPORT(lib_, ZorvexSetSecurityDiskSize);
    // Read high byte first, bytes 4 to 7 hold 0x1000 and bytes 8 to 11 hold 0x1001, so the public
    // size is above the combined one by a single sector, the smallest excess there can be.
    const std::vector<uint8_t> reply = {0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 1, 0, 0, 0, 0};
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"disk info",
         [&] {
             ULONGLONG a = 7, b = 7, c = 7;
             int result = info(0, &a, &b, &c);
             EXPECT_EQ(a + b + c, 21u) << "outputs written only on success";
             return result;
         }},
        {"cleaning", [&] { return clean(0, 1, 1, nullptr, 0); }},
        {"sizing", [&] { return size('E', 0, 0); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        recording_->Forget();
        // The bridge says so each time it is asked: the sizes are taken
        // only from two answers that agree.
        recording_->AnswerNext(reply, 0xF3, 3);
        EXPECT_EQ(call(), -136);
        for (const testing_support::SeenCommand& c : recording_->Seen()) {
            EXPECT_NE(c.cdb[0], 0xE6) << "nothing written";
        }
    }
}

// Set, check, change and clear on the emulated bridge, with the status
// after each step and the capacity outputs.
TEST_F(SecurityExportsTest, PasswordLifeOnTheBridge) {
    PlugBridge(0x40000);
    // Starts from values the test never expects and returns them as one pair, so each step can
    // compare state and flag together.
    auto status = [&] {
        BYTE state = 0xEE;
        DWORD flag = 9;
        EXPECT_EQ(kesnarStatus_('E', &state, &flag), 0);
        return std::make_pair(int{state}, int(flag));
    };
    EXPECT_EQ(status(), std::make_pair(0, 0));
    ASSERT_EQ(change_(0, "", "12345678"), 0);
    EXPECT_EQ(status(), std::make_pair(1, 1));
    // The power cycle keeps the password but loses the unlocked state, so the flag goes from 1 to
    // 0. The bridge is enumerated again before it is used.
    ASSERT_TRUE(bench_->PowerCycle("port1"));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    EXPECT_EQ(status(), std::make_pair(1, 0));
    EXPECT_EQ(setSize_(0, 0x100), -3) << "locked";
    // Only the last digit differs. The failed attempt does not stop the right password from
    // unlocking on the next call.
    EXPECT_EQ(check_('E', "12345670"), -3);
    EXPECT_EQ(check_('E', "12345678"), 0);
    EXPECT_EQ(status(), std::make_pair(1, 1));
    EXPECT_EQ(setSize_(0, 0x100), 0);
    ULONGLONG sizes = 0;
    EXPECT_EQ(capacity_(0, &sizes), 0);
    // One value carries both sizes: the combined 0x40000 in the upper 32 bits and the public 0x100
    // in the lower.
    EXPECT_EQ(sizes, 0x4000000000100u);
    ULONGLONG bytes = 0;
    DWORD last = 0;
    EXPECT_EQ(scsiCapacity_(0, &bytes, &last, nullptr), 0);
    EXPECT_EQ(last, 0x100u);
    EXPECT_EQ(bytes, 0x100u * 512);

    // With the second argument 0 the old password is checked against the slot being changed, so
    // slot 1's password can't open slot 2.
    EXPECT_EQ(kesnarChange_('E', 0, 2, "12345678", std::string(33, 's').c_str()), -3)
        << "slot 2 is not authorised by its own empty password";
    EXPECT_EQ(kesnarChange_('E', 0, 1, "12345678", std::string(33, 's').c_str()), 0);
    // With the second argument 1 any slot may authorise, so the password just stored in slot 1
    // lets slot 2 be set.
    EXPECT_EQ(kesnarChange_('E', 1, 2, std::string(33, 's').c_str(), "two"), 0);
    // The state was 1 with slot 1 alone and is 3 with slots 1 and 2 both set.
    EXPECT_EQ(status(), std::make_pair(0x03, 1));
    EXPECT_EQ(kesnarCheck_('E', 0, 2, "two"), 0);
    EXPECT_EQ(clear_(0), 0);
    // Clearing through the physical export ends the password in slot 2 as well, since the state
    // falls from 3 to 0.
    EXPECT_EQ(status(), std::make_pair(0, 0));
}

}  // namespace
