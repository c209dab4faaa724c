// The real library's RAID and Pemb exports against emulated bridges: the
// RAID mode record in the serial flash and what the bridge reads from it
// at power-up, the pair's state, a RAID1 rebuild with its progress, and
// the bridge controller's XDATA and OTP memories.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/test_window.h"
#include "recording_bridge.h"
#include "win32/message.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using Bytes = std::vector<uint8_t>;

constexpr UINT kProgressMessage = WM_APP + 9;
// This is smaller than the first disk's 300000 sectors, so the size of the pair is that of the
// second disk and the two sizes cannot be mistaken for each other.
constexpr uint64_t kDisk2Sectors = 200000;

BridgeOptions RaidBridge(const std::string& part = "MX25L1005") {
    BridgeOptions options;
    options.flashPart = part;
    options.serial = "RD0001";
    options.diskSectors = 300000;
    options.secondDiskSectors = kDisk2Sectors;
    return options;
}

class RaidPembTest : public testing_support::OneBridgeTest {
protected:
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexSetRaidModePhysical);
    EXPORT(ZorvexGetRaidModePhysical);
    EXPORT(ZorvexGetRaidEachDiskSizePhysical);
    EXPORT(ZorvexGetFwAutoRaid1RecoveryConditionPhysical);
    EXPORT(ZorvexSetRaid1RecoveryPhysical);
    EXPORT(ZorvexChipLockPhysical);
    EXPORT(ZorvexEepromReadPhysical);
    EXPORT(ZorvexPembEnableSataInterruptPhysical);
    EXPORT(ZorvexPembDeviceSoftResetPhysical);
    EXPORT(ZorvexPembXdataReadPhysical);
    EXPORT(ZorvexPembXdataWritePhysical);
    EXPORT(ZorvexPembOtpReadPhysical);
    EXPORT(ZorvexPembOtpWritePhysical);
#undef EXPORT

    // Bits 2 and 3 of the flash's status register are block protect bits; either one set counts as
    // locked.
    static bool Locked(const Bridge& bridge) { return (bridge.FlashStatus() & 0x0C) != 0; }

    int ReadMode(BYTE* mode) {
        BYTE second = 0;
        int result = ZorvexGetRaidModePhysical_(0, mode, &second);
        EXPECT_EQ(*mode, second);
        return result;
    }
};

// --- RAID ------------------------------------------------------------------

TEST_F(RaidPembTest, ModeWrittenLockedAndReadByTheBridgeAfterAPowerCycle) {
    Bridge& bridge = Plug(RaidBridge());
    BYTE mode = 0xEE;
    ASSERT_EQ(ReadMode(&mode), 0);
    EXPECT_EQ(mode, 0) << "no record yet";
    ASSERT_EQ(ZorvexSetRaidModePhysical_(0, 2, nullptr, 0), 0);
    // The record is the vendor ID, low byte first, and then the mode twice. The mode export goes
    // on answering 0 for now because it asks the bridge and not the flash.
    EXPECT_EQ(bridge.ReadMemory(wire::kRaidRecordAddress, 4),
              (Bytes{ZORVEX_VENDOR_ID & 0xFF, ZORVEX_VENDOR_ID >> 8, 2, 2}));
    EXPECT_TRUE(Locked(bridge));
    ASSERT_EQ(ReadMode(&mode), 0);
    EXPECT_EQ(mode, 0) << "the bridge reads the record at power-up";
    bridge.PowerCycle();
    ASSERT_EQ(ReadMode(&mode), 0);
    EXPECT_EQ(mode, 2);
}

TEST_F(RaidPembTest, APartTheRecordWouldWrapOnIsRefusedBeforeAnythingIsUnlocked) {
    for (const char* part : {"M25P05", "Pm25LD512", "AT25F512A"}) {
        SCOPED_TRACE(part);
        Bridge& bridge = Plug(RaidBridge(part));
        // The flash is locked before the call, so finding it locked afterwards, with the image
        // unchanged, shows that the refusal left both alone.
        ASSERT_EQ(ZorvexChipLockPhysical_(0, 1), 0);
        Bytes image = bridge.ReadMemory(0, wire::kImageSize);
        EXPECT_EQ(ZorvexSetRaidModePhysical_(0, 2, nullptr, 0), -15);
        EXPECT_EQ(bridge.ReadMemory(0, wire::kImageSize), image);
        EXPECT_TRUE(Locked(bridge));
    }
}

// Every command of the sequence failing in turn: each step's code, and the
// flash locked again after every failure but the lock's own.
TEST_F(RaidPembTest, AFailureAtEachStepGivesItsCodeAndLeavesTheFlashLocked) {
    Bridge& bridge = Plug(RaidBridge());
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 1), 0);
    std::set<int> codes;
    // In each round command nth fails. Once nth is beyond the last command of the sequence nothing
    // fails, the call gives 0 and the loop ends; 400 is just a bound in case that does not happen.
    for (int nth = 1; nth < 400; ++nth) {
        BridgeFaults faults;
        faults.failNth = nth;
        bridge.SetFaults(faults);
        int result = ZorvexSetRaidModePhysical_(0, 3, nullptr, 0);
        bridge.SetFaults({});
        if (result == 0) {
            break;
        }
        codes.insert(result);
        if (result != -95 && result != -68) {
            EXPECT_TRUE(Locked(bridge)) << "command " << nth << " failed with " << result;
        }
    }
    // Several commands share a code, so a set collects them. The comparison works both ways: each
    // of these codes has to occur, and no other one may.
    EXPECT_EQ(codes, (std::set<int>{-96, -95, -93, -92, -91, -68}));
    BridgeFaults corrupt;
    // Here the commands succeed but the data read back is wrong, so the failure comes from the
    // comparison. It has a code of its own, and the flash must still be locked afterwards.
    corrupt.corruptReads = true;
    bridge.SetFaults(corrupt);
    EXPECT_EQ(ZorvexSetRaidModePhysical_(0, 3, nullptr, 0), -90);
    EXPECT_TRUE(Locked(bridge));
}

TEST_F(RaidPembTest, QueriesHandOutTheBridgesFields) {
    Bridge& bridge = Plug(RaidBridge());
    uint64_t size1 = 0, size2 = 0, value1 = 7, value2 = 0;
    WORD word1 = 0, word2 = 0;
    ASSERT_EQ(ZorvexGetRaidEachDiskSizePhysical_(0, &size1, &size2, &word1, &word2), 0);
    EXPECT_EQ(size1, 300000u);
    EXPECT_EQ(size2, kDisk2Sectors);
    EXPECT_EQ(word1, wire::kRaidDiskGood);
    EXPECT_EQ(word2, wire::kRaidDiskGood);
    DWORD condition = 9;
    BYTE condition2 = 9;
    auto conditionOf = [&] {
        return ZorvexGetFwAutoRaid1RecoveryConditionPhysical_(0, &condition, &condition2, &value1,
                                                              &word1, &value2, &word2);
    };
    ASSERT_EQ(conditionOf(), 0);
    EXPECT_EQ(condition, 0u);
    bridge.SwapInBlankDisk2();
    ASSERT_EQ(conditionOf(), 0);
    EXPECT_EQ(condition, 1u) << "degraded";
    EXPECT_EQ(value1, 0u) << "next sector to recover";
    EXPECT_EQ(value2, kDisk2Sectors) << "the pair's size";
    EXPECT_EQ(word2, wire::kRaidDiskRebuilding);
    // A recovery over all 200000 sectors of the pair, with no window and so no reports, takes the
    // condition from 1 back to 0.
    ASSERT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 0, kDisk2Sectors, 0, nullptr, 0), 0);
    ASSERT_EQ(conditionOf(), 0);
    EXPECT_EQ(condition, 0u) << "a recovery to the end clears it";

    // Failures give each query's own code and leave the outputs alone.
    const struct {
        uint8_t opcode;
        int code;
        std::function<int()> call;
    } failures[] = {
        {wire::kRaidInfo, -261,
         [&] { return ZorvexGetRaidModePhysical_(0, &condition2, &condition2); }},
        {wire::kRaidInfo, -262,
         [&] { return ZorvexGetRaidEachDiskSizePhysical_(0, &size1, &size2, &word1, &word2); }},
        {wire::kAutoRaid1Condition, -264, conditionOf},
    };
    // kRaidInfo serves two of the queries, and its failure is -261 in one and -262 in the other:
    // the code belongs to the export, not to the bridge command.
    for (const auto& failure : failures) {
        BridgeFaults faults;
        faults.failOpcode = failure.opcode;
        bridge.SetFaults(faults);
        size1 = 0x1234;
        EXPECT_EQ(failure.call(), failure.code);
        EXPECT_EQ(size1, 0x1234u);
    }
    EXPECT_EQ(ZorvexGetRaidModePhysical_(0, nullptr, &condition2), -5);
}

TEST_F(RaidPembTest, RecoveryInStepsWithItsReportsAndNothingBeyondTheRange) {
    Bridge& bridge = Plug(RaidBridge());
    Bytes pattern(512);
    // The range is 65537 sectors, 100 to 65636, and a step takes 32768, so the steps are 100 to
    // 32867, 32868 to 65635 and 65636 alone. The marked sectors are the ends of the range, both
    // sides of the first step boundary and the neighbours 99 and 65637. The mark is the low byte
    // of the sector number, 0x64 for 100 and 0x63 for 32867, and is nowhere 0, which is what the
    // blank disk holds.
    for (uint64_t lba : {99ull, 100ull, 32867ull, 32868ull, 65636ull, 65637ull}) {
        std::fill(pattern.begin(), pattern.end(), static_cast<uint8_t>(lba));
        bridge.Medium().Write(lba, 1, pattern.data());
    }
    bridge.SwapInBlankDisk2();
    platform::TestWindow window;
    ASSERT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 100, 65537, 0, window.Handle(), kProgressMessage),
              0);
    ASSERT_TRUE(window.WaitForMessages(4));
    std::vector<LPARAM> shares;
    for (const auto& m : window.Messages()) {
        EXPECT_EQ(LOWORD(m.wParam), 34);
        shares.push_back(m.lParam);
    }
    // The run opens with 0, and then each step reports the share that lay before it, in whole
    // percent rounded down: 0, then 32768 * 100 / 65537 = 49, then 65536 * 100 / 65537 = 99. A
    // share of 100 is not sent.
    EXPECT_EQ(shares, (std::vector<LPARAM>{0, 0, 49, 99}));
    for (uint64_t lba : {100ull, 32867ull, 32868ull, 65636ull}) {
        EXPECT_EQ(bridge.ReadDisk2(lba, 1), Bytes(512, static_cast<uint8_t>(lba))) << lba;
    }
    EXPECT_EQ(bridge.ReadDisk2(99, 1), Bytes(512, 0));
    EXPECT_EQ(bridge.ReadDisk2(65637, 1), Bytes(512, 0));

    platform::TestWindow failed;
    BridgeFaults second;
    // The second command is the second step, so the first 32768 sectors are done and the failure
    // report carries 49.
    second.failNth = 2;
    bridge.SetFaults(second);
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 100, 65537, 0, failed.Handle(), kProgressMessage),
              -265);
    ASSERT_TRUE(failed.WaitForMessages(3));
    auto messages = failed.Messages();
    ASSERT_EQ(messages.size(), 3u);
    // The low word of wParam is 34 for progress and 35 for a failure, whose lParam packs the share
    // in the low word and the code in the high word. -265 in 16 bits is 0xFEF7, so a receiver has
    // to sign-extend it.
    EXPECT_EQ(LOWORD(messages[2].wParam), 35);
    EXPECT_EQ(LOWORD(messages[2].lParam), 49);
    EXPECT_EQ(HIWORD(messages[2].lParam), static_cast<WORD>(-265));

    // Past 48 address bits nothing is sent; a range past the pair is the
    // bridge's refusal.
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, (uint64_t{1} << 48) - 1, 2, 0, nullptr, 0), -5);
    // This asks for sectors 199999 and 200000. The second is one past the pair, which the export's
    // own check does not catch, so the code is that of a failed command.
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, kDisk2Sectors - 1, 2, 0, nullptr, 0), -265);
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 5, 0, 0, nullptr, 0), 0) << "nothing to copy";
}

TEST_F(RaidPembTest, ProgressBarOfALongRecoveryTakesTheWholeRange) {
    Plug(RaidBridge());
    platform::TestProgressBar bar;
    // 0xFFFFFFFF sectors are 131072 steps; the first fails (past the pair).
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 0, 0xFFFFFFFF, 0, bar.Handle(), 0), -265);
    ASSERT_TRUE(bar.WaitForMessages(4));
    // PBM_SETRANGE packs both limits into 16-bit words, where 131072 (4294967295 / 32768, rounded
    // up) would not fit. PBM_SETRANGE32 takes the upper limit as the whole lParam.
    EXPECT_EQ(bar.Messages()[0].message, PBM_SETRANGE32);
    EXPECT_EQ(bar.Messages()[0].lParam, 131072);
}

TEST_F(RaidPembTest, OtherBusesAndBridgesWithoutFlashAreRefused) {
    BYTE mode = 0;
    uint64_t big = 0;
    WORD word = 0;
    DWORD condition = 0;
    {
        // The adapters live in this block so that both disks are gone before the bridge without
        // flash is plugged in below, where index 0 must be that bridge.
        emulator::StorageAdapter ide(emulator::StorageBus::Ide);
        const std::string ideDisk = emulator::AttachIdeDisk(ide, {});
        ASSERT_FALSE(ideDisk.empty());
        emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
        BridgeOptions onScsi = RaidBridge();
        onScsi.bus = emulator::BridgeBus::Scsi;
        ASSERT_FALSE(
            emulator::AttachScsiBridge(scsi, std::make_shared<Bridge>(onScsi), {false, true, false})
                .empty());
        ASSERT_EQ(enumerate_(nullptr, 0), 2);
        for (int index : {0, 1}) {
            SCOPED_TRACE(index);
            EXPECT_EQ(ZorvexSetRaidModePhysical_(index, 1, nullptr, 0), -15);
            EXPECT_EQ(ZorvexGetRaidModePhysical_(index, &mode, &mode), -15);
            EXPECT_EQ(ZorvexGetRaidEachDiskSizePhysical_(index, &big, &big, &word, &word), -15);
            EXPECT_EQ(ZorvexGetFwAutoRaid1RecoveryConditionPhysical_(index, &condition, &mode, &big,
                                                                     &word, &big, &word),
                      -15);
            EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(index, 0, 1, 0, nullptr, 0), -15);
        }
        // The RAID exports ask the kind after the wait, the Pemb ones before.
        platform::UseVirtualClock(1700000000000000);
        {
            // An IDE disk's mutex is named by its own instance.
            testing_support::MutexHolder held(testing_support::DeviceMutexName(ideDisk).c_str());
            EXPECT_EQ(ZorvexGetRaidModePhysical_(0, &mode, &mode), -4);
            EXPECT_EQ(ZorvexPembEnableSataInterruptPhysical_(0), -15);
        }
        platform::UseRealClock();
    }
    BridgeOptions noFlash = RaidBridge("");
    Plug(noFlash);
    EXPECT_EQ(ZorvexGetRaidModePhysical_(0, &mode, &mode), -15);
    EXPECT_EQ(ZorvexPembEnableSataInterruptPhysical_(0), 0) << "the device stays usable";
    EXPECT_EQ(ZorvexSetRaid1RecoveryPhysical_(0, 0, 1, 0, nullptr, 0), 0) << "bus type only";
}

// --- Pemb ------------------------------------------------------------------

TEST_F(RaidPembTest, LengthsAndAddressesAreCheckedAfterTheBusType) {
    Bridge& bridge = Plug(RaidBridge());
    BYTE buffer[256] = {};
    struct Case {
        int length;
        DWORD address;
        int result;
    };
    // The even lengths 0, 2 and 16 are taken, the odd ones and -1 give -506, and so does a start
    // address above 0xFFFF. The case of 2 bytes at 0xFFFF passes that check, as only the start is
    // looked at; its second byte would lie at 0x10000, and the read fails with -502.
    const Case cases[] = {{0, 0, 0},      {2, 0x10, 0},  {16, 0x3F0, 0},    {2, 0xFFFF, -502},
                          {1, 0, -506},   {3, 0, -506},  {15, 0, -506},     {17, 0, -506},
                          {255, 0, -506}, {-1, 0, -506}, {2, 0x10000, -506}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " at " << c.address);
        int before = bridge.CommandCount();
        EXPECT_EQ(ZorvexPembXdataReadPhysical_(0, c.address, c.length, buffer), c.result);
        EXPECT_EQ(ZorvexPembOtpReadPhysical_(0, 1, 2, 3, c.address, c.length, buffer), c.result);
        if (c.result == -506) {
            EXPECT_EQ(bridge.CommandCount(), before);
        }
    }
    EXPECT_EQ(ZorvexPembXdataWritePhysical_(0, 0, 2, nullptr), -5);

    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    ASSERT_FALSE(emulator::AttachIdeDisk(ide, {}).empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    int ideIndex = -1;
    // The order in which the bridge and the disk are listed is not assumed: the IDE disk is the
    // one that answers -15 to a Pemb call.
    for (int i = 0; i < 2; ++i) {
        if (ZorvexPembEnableSataInterruptPhysical_(i) == -15) {
            ideIndex = i;
        }
    }
    ASSERT_GE(ideIndex, 0);
    // Address and length are both out of range as well, so -15 rather than -506 shows that the bus
    // type is checked first.
    EXPECT_EQ(ZorvexPembXdataReadPhysical_(ideIndex, 0x10000, 3, buffer), -15);
    EXPECT_EQ(ZorvexPembOtpWritePhysical_(ideIndex, 0, 0, 0, 0, 1, buffer), -15);
    EXPECT_EQ(ZorvexPembDeviceSoftResetPhysical_(ideIndex), -15);
    EXPECT_EQ(ZorvexPembXdataReadPhysical_(5, 0, 2, buffer), -5);
}

TEST_F(RaidPembTest, XdataAndOtpRoundTrips) {
    emulator::BridgeOptions options = RaidBridge();
    options.softResetMicros = 0;  // back on the bus at once
    Bridge& bridge = Plug(options);
    const BYTE data[16] = {0x12, 0x34, 0xF0, 0x0F, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(ZorvexPembXdataWritePhysical_(0, 0x1234, 16, data), 0);
    BYTE back[16] = {};
    ASSERT_EQ(ZorvexPembXdataReadPhysical_(0, 0x1234, 16, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);

    // Programming only clears bits: a second write shows the AND of both.
    const BYTE first[2] = {0xF0, 0x3C};
    const BYTE second[2] = {0x0F, 0xFF};
    ASSERT_EQ(ZorvexPembOtpWritePhysical_(0, 0x1FF, 0, 0, 0x20, 2, first), 0);
    ASSERT_EQ(ZorvexPembOtpWritePhysical_(0, 0, 0, 0, 0x20, 2, second), 0);
    ASSERT_EQ(ZorvexPembOtpReadPhysical_(0, 0, 0, 0, 0x20, 2, back), 0);
    // 0xF0 & 0x0F is 0x00 and 0x3C & 0xFF is 0x3C: the second write clears what was left of the
    // first byte and cannot set bits in the second.
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(back[1], 0x3C);

    // A soft reset keeps XDATA; a power cycle clears it and keeps the OTP.
    // The bridge leaves the bus on a soft reset, so only a new enumeration
    // reaches it again.
    ASSERT_EQ(ZorvexPembDeviceSoftResetPhysical_(0), 0);
    EXPECT_EQ(ZorvexPembXdataReadPhysical_(0, 0x1234, 2, back), -502);
    close_();
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    ASSERT_EQ(ZorvexPembXdataReadPhysical_(0, 0x1234, 2, back), 0);
    EXPECT_EQ(back[0], 0x12);
    bridge.PowerCycle();
    // Unlike the soft reset, the power cycle needs no new enumeration: index 0 keeps working.
    // XDATA reads as 0, while the second OTP byte, at 0x20 + 1, still holds 0x3C.
    ASSERT_EQ(ZorvexPembXdataReadPhysical_(0, 0x1234, 2, back), 0);
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(bridge.Otp()[0x21], 0x3C);
}

TEST_F(RaidPembTest, FailedCommandsGiveTheirCodesAndLeaveTheBufferAlone) {
    Bridge& bridge = Plug(RaidBridge());
    const BYTE data[2] = {1, 2};
    const struct {
        uint8_t opcode;
        int code;
        std::function<int(BYTE*)> call;
    } cases[] = {
        {wire::kControl, -500, [&](BYTE*) { return ZorvexPembEnableSataInterruptPhysical_(0); }},
        {wire::kReset, -501, [&](BYTE*) { return ZorvexPembDeviceSoftResetPhysical_(0); }},
        {wire::kXdataRead, -502, [&](BYTE* b) { return ZorvexPembXdataReadPhysical_(0, 0, 2, b); }},
        {wire::kOtpRead, -502,
         [&](BYTE* b) { return ZorvexPembOtpReadPhysical_(0, 0, 0, 0, 0, 2, b); }},
        {wire::kXdataWrite, -503,
         [&](BYTE*) { return ZorvexPembXdataWritePhysical_(0, 0, 2, data); }},
        {wire::kOtpWrite, -503,
         [&](BYTE*) { return ZorvexPembOtpWritePhysical_(0, 0, 0, 0, 0, 2, data); }},
    };
    // One opcode fails per round. XDATA and OTP share -502 for reads and -503 for writes, so the
    // code alone does not tell which memory failed. The buffer starts as 0xAA, which a failed read
    // must leave.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        BridgeFaults faults;
        faults.failOpcode = c.opcode;
        bridge.SetFaults(faults);
        BYTE buffer[2] = {0xAA, 0xAA};
        EXPECT_EQ(c.call(buffer), c.code);
        EXPECT_EQ(buffer[0], 0xAA);
    }
    bridge.SetFaults({});
    auto xdataByLetter = ZORVEX_EXPORT(lib_, ZorvexPembXdataRead);
    auto resetByLetter = ZORVEX_EXPORT(lib_, ZorvexPembDeviceSoftReset);
    BYTE buffer[2];
    EXPECT_EQ(xdataByLetter('Q', 0, 3, buffer), -5) << "an unknown letter before the length";
    EXPECT_EQ(resetByLetter('Q'), -5);
}

}  // namespace

namespace {

// What the exports hand their builders, as the bridge receives it: the
// low byte of each OTP parameter, and time-outs of 30 s (SATA interrupt,
// soft reset) or 3 s (memories) per device in the table.
TEST_F(RaidPembTest, ParameterBytesAndTimeOutsAsSent) {
    // The pointer is filled in when the bench builds the first bridge, so it may be used only
    // after that. The second bridge is not recorded; it is there to make the table two devices
    // long.
    std::shared_ptr<testing_support::RecordingBridge> recording;
    emulator::Bench bench(
        emulator::StationBench({[&] { return testing_support::MakeBridge({"B0001"}, &recording); },
                                [&] { return testing_support::MakeBridge({"B0002"}, nullptr); }}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    int index = 0;
    recording->Forget();
    BYTE buffer[16] = {};
    // Which index the recording bridge got is not assumed: a read goes to index 0, and if it fails
    // or the recorder saw nothing, the bridge is at index 1. The probe is then forgotten, so that
    // the list holds just the four calls below.
    if (ZorvexPembOtpReadPhysical_(0, 0x1FF, 0x122, 0x3, 0x40, 2, buffer) != 0 ||
        recording->Seen().empty()) {
        index = 1;
    }
    recording->Forget();
    ASSERT_EQ(ZorvexPembOtpReadPhysical_(index, 0x1FF, 0x122, 0x3, 0x40, 2, buffer), 0);
    ASSERT_EQ(ZorvexPembEnableSataInterruptPhysical_(index), 0);
    ASSERT_EQ(ZorvexPembDeviceSoftResetPhysical_(index), 0);
    ASSERT_EQ(ZorvexPembXdataWritePhysical_(index, 0x1234, 2, buffer), 0);
    auto seen = recording->Seen();
    ASSERT_EQ(seen.size(), 4u);
    const uint8_t hi = ZORVEX_VENDOR_ID >> 8;
    const uint8_t lo = ZORVEX_VENDOR_ID & 0xFF;
    // The address 0x0040 goes high byte first after the length. Of 0x1FF, 0x122 and 0x3 the bytes
    // FFh, 22h and 03h are sent. The vendor ID ends the block high byte first, the opposite of its
    // order in the flash record.
    EXPECT_EQ(seen[0].cdb, (Bytes{0xE0, 2, 0x00, 0x40, 0xFF, 0x22, 0, 0x03, hi, lo}));
    EXPECT_EQ(seen[3].cdb, (Bytes{0xDE, 2, 0x12, 0x34, hi, lo}));
    // In the order of the calls these are OTP read, SATA interrupt, soft reset and XDATA write.
    // Two devices in the table make 2 * 3 = 6 and 2 * 30 = 60 seconds.
    const uint32_t timeouts[] = {6, 60, 60, 6};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].timeoutSeconds, timeouts[i]) << i;
    }
}

}  // namespace
