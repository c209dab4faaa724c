// The drive behind a bridge, reached by raw requests: through the ATA
// tunnel (D8h, D7h) of a USB bridge, and by ATA pass-through on a bridge
// on an IDE bus, whose vendor commands 80h/81h reach its pins.
#include <gtest/gtest.h>

#include <cstring>

#include "../walk.h"
#include "emulator/bridge/other_disks.h"
#include "platform/clock.h"
#include "raw.h"

namespace {

namespace wire = zorvex::wire;
using raw::Send;

// A D8h block: protocol, features, registers (count, LBA low, mid, high),
// device and command, and the transfer length.
std::vector<uint8_t> Tunnel(uint8_t protocol, std::array<uint8_t, 4> registers, uint8_t command,
                            uint32_t length, uint8_t features = 0) {
    std::vector<uint8_t> cdb = raw::Vendor(wire::kAtaCommand, 16);
    // The four values fixed here do not depend on each other, so a test can ask for a block whose
    // length disagrees with the data area it hands to Send; the refusal checks do that.
    cdb[wire::kAtaProtocolAt] = protocol;
    cdb[wire::kAtaFeaturesAt] = features;
    emulator::PutBig32(&cdb[wire::kAtaLengthAt], length);
    std::copy(registers.begin(), registers.end(), cdb.begin() + wire::kAtaRegistersAt);
    // The previous-register form carries 0 here. Elsewhere E0h selects LBA addressing with the low
    // nibble clear; that nibble is LBA bits 24..27 of a 28-bit command, so such a block reaches
    // sectors up to FFFFFFh.
    cdb[wire::kAtaDeviceAt] = protocol == wire::kAtaProtocolPrevious ? 0 : 0xE0;
    cdb[wire::kAtaCommandAt] = command;
    return cdb;
}

// Fetches the 16-byte answer about the last command given to the drive. The request stays with the
// bridge and adds nothing to AtaLog(), but it has to come before the next tunnelled command, which
// leaves an answer of its own.
std::vector<uint8_t> Status(HANDLE h) {
    return Send(h, raw::Vendor(wire::kAtaStatus, 16), true, {}, 16).data;
}

// Byte i is seed + 7i modulo 256, so Pattern(1) begins 1, 8, 15. As 7 is odd, any 256 bytes in a
// row hold each value once, which an unwritten sector of zeros cannot match, and two different
// seeds differ at every position.
std::vector<uint8_t> Pattern(uint8_t seed, size_t size = 512) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return data;
}

TEST(AtaTunnelTest, CommandsReachTheDriveOverTheWholeMedium) {
    raw::Plugged p({});
    HANDLE h = p.handle;
    constexpr uint8_t kIn = wire::kAtaProtocolPioIn;
    constexpr uint8_t kOut = wire::kAtaProtocolPioOut;

    // ECh is IDENTIFY DEVICE, which returns one 512-byte sector and needs no address, hence the
    // zero registers.
    raw::Reply identify = Send(h, Tunnel(kIn, {}, 0xEC, 512), true, {}, 512);
    ASSERT_TRUE(identify.Good());
    EXPECT_EQ(emulator::GetBig16(&identify.data[wire::kIdentityModel]), wire::kDefaultModel);
    std::vector<uint8_t> answer = Status(h);
    EXPECT_EQ(answer[wire::kAtaAnswerStatus], emulator::kAtaReady);
    EXPECT_EQ(answer[wire::kAtaAnswerOutcome], wire::kAtaOutcomeDone);

    // 28-bit: sector 0x123456 of the drive, which is the medium's own
    // numbering (the CD-ROM area included).
    std::vector<uint8_t> data = Pattern(1);
    // The registers go low byte first: count 1, then 56h, 34h, 12h for sector 123456h. The check
    // reads the medium directly, so a wrong address mapping cannot cancel itself out by being used
    // for both the write and the read.
    ASSERT_TRUE(Send(h, Tunnel(kOut, {1, 0x56, 0x34, 0x12}, 0x30, 512), false, data, 512).Good());
    std::vector<uint8_t> stored(512);
    ASSERT_TRUE(p.chip->Medium().Read(0x123456, 1, stored.data()));
    EXPECT_EQ(stored, data);

    // 48-bit: the previous-register form carries LBA bits 24..47 for the
    // next command only.
    std::vector<uint8_t> high = Pattern(2, 1024);
    // In a 48-bit command the previous LBA low register is bits 24..31, so 01h here plus 10h in
    // the next block addresses sector 01000010h. This block only loads registers; nothing is run
    // on the drive yet.
    ASSERT_TRUE(
        Send(h, Tunnel(wire::kAtaProtocolPrevious, {0, 0x01, 0, 0}, 0, 0), false, {}, 0).Good());
    ASSERT_TRUE(Send(h, Tunnel(kOut, {2, 0x10, 0, 0}, 0x35, 1024), false, high, 1024).Good());
    std::vector<uint8_t> back(1024);
    ASSERT_TRUE(p.chip->Medium().Read(0x01000010, 2, back.data()));
    EXPECT_EQ(back, high);
    // Sent without a fresh previous-register block. If the 01h were still loaded, this would
    // return the first half of the data just written instead of zeros.
    raw::Reply low = Send(h, Tunnel(kIn, {1, 0x10, 0, 0}, 0x25, 512), true, {}, 512);
    ASSERT_TRUE(low.Good());
    EXPECT_EQ(low.data, std::vector<uint8_t>(512, 0)) << "LBA 0x10, not 0x01000010";

    // The four entries are ECh, 30h, 35h and 25h. Loading previous registers and asking for the
    // status leave no entry, so index 2 is the 48-bit write and index 3 the read after it.
    auto log = p.chip->AtaLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].previous.lbaLow, 0x01);
    EXPECT_EQ(log[3].previous.lbaLow, 0);

    // A transfer length 0 sends no data; the drive aborts what lacks it.
    raw::Reply aborted = Send(h, Tunnel(kIn, {}, 0xEC, 0), true, {}, 0);
    // Sense key 0Bh is ABORTED COMMAND: the bridge accepted the block and the drive turned it
    // down. That is why the command still shows up as the fifth log entry below.
    EXPECT_EQ(aborted.senseKey, 0x0B);
    answer = Status(h);
    EXPECT_EQ(answer[wire::kAtaAnswerError], emulator::kAtaAborted);
    EXPECT_EQ(answer[wire::kAtaAnswerStatus] & emulator::kAtaStatusError, 1);
    EXPECT_EQ(answer[wire::kAtaAnswerOutcome], wire::kAtaOutcomeAborted);
    EXPECT_EQ(p.chip->AtaLog().size(), 5u);
    // An unknown command, and a sector past the medium, abort too.
    EXPECT_EQ(Send(h, Tunnel(kIn, {}, 0xB0, 512, 0xD0), true, {}, 512).senseKey, 0x0B);
    // Sector FFFFFFh still lies on the medium and reads well. With FFh in all three previous
    // registers the next read asks for FFFFFF000000h, which does not, and the error register tells
    // the two kinds of abort apart.
    EXPECT_EQ(Send(h, Tunnel(kIn, {1, 0xFF, 0xFF, 0xFF}, 0x25, 512), true, {}, 512).senseKey, 0);
    ASSERT_TRUE(
        Send(h, Tunnel(wire::kAtaProtocolPrevious, {0, 0xFF, 0xFF, 0xFF}, 0, 0), false, {}, 0)
            .Good());
    EXPECT_EQ(Send(h, Tunnel(kIn, {1, 0, 0, 0}, 0x25, 512), true, {}, 512).senseKey, 0x0B);
    EXPECT_EQ(Status(h)[wire::kAtaAnswerError], emulator::kAtaIdNotFound);

    // Refused before the drive: a wrong guard, a length above the data area.
    std::vector<uint8_t> unguarded = Tunnel(kIn, {}, 0xEC, 512);
    // Inverting a single guard byte is enough for INVALID FIELD IN CDB (24h).
    unguarded[wire::kGuardOffset] ^= 0xFF;
    EXPECT_EQ(Send(h, unguarded, true, {}, 512).asc, 0x24);
    EXPECT_EQ(Send(h, Tunnel(kIn, {}, 0xEC, 1024), true, {}, 512).asc, 0x24);
    // Three more than before: B0h and the two 25h reads, failed or not. The two refused blocks
    // never became drive commands.
    EXPECT_EQ(p.chip->AtaLog().size(), 8u);
}

TEST(AtaTunnelTest, ResetsForgetTheLoadedRegistersAndTheAnswer) {
    emulator::BridgeOptions quickReset;
    // With no reset time the bridge is back at once, so SoftReset() below needs no clock to be
    // advanced.
    quickReset.softResetMicros = 0;
    raw::Plugged p(quickReset);
    HANDLE h = p.handle;
    std::vector<uint8_t> data = Pattern(3);
    // The data sits where a read of sector 0 would land if the loaded 01h survived. Sector 0
    // itself is unwritten, so the two outcomes cannot be confused.
    ASSERT_TRUE(p.chip->Medium().Write(0x01000000, 1, data.data()));
    ASSERT_TRUE(
        Send(h, Tunnel(wire::kAtaProtocolPrevious, {0, 0x01, 0, 0}, 0, 0), false, {}, 0).Good());
    p.chip->PowerCycle();
    raw::Reply read =
        Send(h, Tunnel(wire::kAtaProtocolPioIn, {1, 0, 0, 0}, 0x25, 512), true, {}, 512);
    ASSERT_TRUE(read.Good());
    EXPECT_NE(read.data, data) << "the registers loaded before the power cycle are gone";
    // The read has left an answer that is not zero; without this check the zeros expected after
    // the soft reset would prove nothing.
    EXPECT_NE(Status(h), std::vector<uint8_t>(16, 0));
    ASSERT_TRUE(p.SoftReset());
    // Uses p.handle and not h, because a handle opened before a soft reset is dead afterwards.
    EXPECT_EQ(Status(p.handle), std::vector<uint8_t>(16, 0));
}

// One ATA pass-through request: registers, flags and data in; the header
// and the data area back.
struct AtaReply {
    // Tells only that DeviceIoControl succeeded. A command the drive aborted is still sent; its
    // failure is bit 0 of the returned status register, header.CurrentTaskFile[6].
    bool sent = false;
    ATA_PASS_THROUGH_EX header{};
    std::vector<uint8_t> data;
};

// Sends one buffer that holds the header and, right behind it, the data area, and receives into
// the same buffer. Registers run features, count, LBA low, mid, high, device, command; on return
// the first holds the error and the last the status. The data must not be longer than length,
// since the copy does not check.
AtaReply PassThrough(HANDLE h, std::array<uint8_t, 7> registers, USHORT flags,
                     std::vector<uint8_t> data, DWORD length) {
    std::vector<uint8_t> block(sizeof(ATA_PASS_THROUGH_EX) + length, 0);
    ATA_PASS_THROUGH_EX a{};
    a.Length = sizeof a;
    a.AtaFlags = flags;
    a.DataTransferLength = length;
    a.TimeOutValue = 2;
    a.DataBufferOffset = sizeof a;
    std::copy(registers.begin(), registers.end(), a.CurrentTaskFile);
    std::memcpy(block.data(), &a, sizeof a);
    std::copy(data.begin(), data.end(), block.begin() + sizeof a);
    AtaReply reply;
    DWORD got = 0;
    reply.sent = DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, block.data(), DWORD(block.size()),
                                 block.data(), DWORD(block.size()), &got, nullptr);
    std::memcpy(&reply.header, block.data(), sizeof a);
    reply.data.assign(block.begin() + sizeof a, block.end());
    return reply;
}

TEST(IdeBridgeTest, VendorCommandsReachThePinsAndOthersTheDrive) {
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    emulator::BridgeOptions options;
    options.bus = emulator::BridgeBus::Ide;
    auto bridge = std::make_shared<emulator::Bridge>(options);
    ASSERT_FALSE(emulator::AttachIdeBridge(ide, bridge).empty());
    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    ASSERT_EQ(paths.size(), 1u);
    HANDLE h = walk::Open(paths[0]);
    constexpr uint8_t kHi = wire::kVendorId >> 8;
    constexpr uint8_t kLo = wire::kVendorId & 0xFF;

    bridge->PressButton(wire::kButtonPin, true);
    // The vendor ID in LBA mid and high is the guard of the IDE form, and D9h in the features
    // register selects the pin read.
    AtaReply read = PassThrough(h, {0xD9, 1, 0, kHi, kLo, 0xA0, 0x80}, ATA_FLAGS_DATA_IN, {}, 512);
    ASSERT_TRUE(read.sent);
    EXPECT_EQ(read.header.CurrentTaskFile[6] & 1, 0);
    EXPECT_EQ(read.data[0], 0xD9);
    EXPECT_EQ(emulator::GetBig16(&read.data[wire::kIdeGpioWordAt]), bridge->Pins());
    EXPECT_EQ(bridge->Pins() & (1u << wire::kButtonPin), 0u);

    // The sector repeats the feature code and the guard that the registers carry. Mask 0010h
    // selects pin 4 alone and value 0 pulls it low, which lights its LED.
    std::vector<uint8_t> sector(512, 0);
    sector[0] = 0xDA;
    sector[4] = kHi;
    sector[5] = kLo;
    emulator::PutBig16(&sector[wire::kGpioMaskAt], 0x0010);
    emulator::PutBig16(&sector[wire::kGpioValueAt], 0x0000);
    AtaReply write =
        PassThrough(h, {0xDA, 1, 0, kHi, kLo, 0xA0, 0x81}, ATA_FLAGS_DATA_OUT, sector, 512);
    ASSERT_TRUE(write.sent);
    EXPECT_EQ(write.header.CurrentTaskFile[6] & 1, 0);
    EXPECT_TRUE(bridge->LedLit(4));
    // 00EFh is the low eight pins without pin 4. The button still held down is on pin 8, outside
    // this check.
    EXPECT_EQ(bridge->Pins() & 0x00EF, 0x00EF) << "pins outside the mask keep their level";

    // Unguarded, or the wrong feature: aborted, the pins as they were.
    for (std::array<uint8_t, 7> bad : {std::array<uint8_t, 7>{0xDA, 1, 0, kLo, kHi, 0xA0, 0x81},
                                       std::array<uint8_t, 7>{0xD9, 1, 0, kHi, kLo, 0xA0, 0x81}}) {
        // This value would raise pin 4 and put the LED out if the write were accepted, so the LED
        // staying lit shows the refusal had no effect. The first row swaps the guard bytes, the
        // second pairs the read feature with the write command.
        emulator::PutBig16(&sector[wire::kGpioValueAt], 0x0010);
        AtaReply refused = PassThrough(h, bad, ATA_FLAGS_DATA_OUT, sector, 512);
        ASSERT_TRUE(refused.sent);
        EXPECT_EQ(refused.header.CurrentTaskFile[6] & 1, 1);
        EXPECT_EQ(refused.header.CurrentTaskFile[0], emulator::kAtaAborted);
        EXPECT_TRUE(bridge->LedLit(4));
    }

    AtaReply identify = PassThrough(h, {0, 0, 0, 0, 0, 0, 0xEC}, ATA_FLAGS_DATA_IN, {}, 512);
    ASSERT_TRUE(identify.sent);
    ULONG moved = identify.header.DataTransferLength;  // a packed member, by value
    EXPECT_EQ(moved, 512u);
    EXPECT_EQ(emulator::GetBig16(&identify.data[wire::kIdentityVendor]), wire::kVendorId);
    auto log = bridge->AtaLog();
    ASSERT_EQ(log.size(), 1u) << "the vendor commands stay with the bridge";
    EXPECT_EQ(log[0].current.command, 0xEC);
    CloseHandle(h);
}

namespace smart {

using emulator::AtaDrive;
using emulator::AtaRegisters;
using platform::DataDirection;

constexpr uint8_t kSmart = 0xB0;

struct DriveFixture {
    emulator::SparseImage medium{1 << 20};
    // The drive reaches the medium through this, so a copy of the fixture would have its drive
    // working on the original's medium. The medium is declared first and thus exists before the
    // drive.
    AtaDrive drive{{}, [this]() -> emulator::SparseImage& { return medium; }};

    // Runs one SMART command with empty previous registers. The defaults 4Fh and C2h are the key;
    // a test passes others to leave it out. Data is used in both directions, so on a read the
    // caller's buffer is overwritten and its size is the room offered.
    emulator::AtaOutcome Run(uint8_t features, uint8_t count, uint8_t lbaLow, DataDirection d,
                             std::vector<uint8_t>& data, uint8_t mid = 0x4F, uint8_t high = 0xC2) {
        AtaRegisters r{features, count, lbaLow, mid, high, 0xA0, kSmart};
        return drive.Run({r, {}}, d, data);
    }
};

TEST(AtaDriveSmartTest, DataThresholdsAndTheVerdict) {
    DriveFixture f;
    std::vector<uint8_t> sector(512);
    ASSERT_FALSE(f.Run(0xD0, 1, 1, DataDirection::In, sector).Failed());
    uint8_t sum = 0;
    for (uint8_t b : sector) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // The last byte of the SMART data sector is chosen so that all 512 add up to 0 modulo 256.
    EXPECT_EQ(sum, 0) << "checksum";
    EXPECT_EQ(sector[2], 1) << "first attribute id";
    EXPECT_EQ(sector[372], 2);
    std::vector<uint8_t> none;
    EXPECT_TRUE(f.Run(0xD0, 1, 1, DataDirection::In, none, 0x00, 0x00).Failed())
        << "without the 4Fh/C2h key";
    // DAh gives its verdict in the registers, not in data: 4Fh/C2h come back unchanged while all
    // is well and turn into F4h/2Ch once an attribute has reached its threshold.
    EXPECT_EQ(f.Run(0xDA, 0, 0, DataDirection::None, none).registers.current.lbaMid, 0x4F);
    f.drive.Smart().attributes[3].value = 36;  // attribute 5 at its threshold
    emulator::AtaOutcome failing = f.Run(0xDA, 0, 0, DataDirection::None, none);
    EXPECT_EQ(failing.registers.current.lbaMid, 0xF4);
    EXPECT_EQ(failing.registers.current.lbaHigh, 0x2C);

    f.drive.Smart().enabled = false;
    EXPECT_TRUE(f.Run(0xD1, 1, 1, DataDirection::In, sector).Failed());
    // D8h switches SMART on again and has to work while it is off, or the drive could not be
    // brought back. The same threshold read then goes from failing to passing.
    EXPECT_FALSE(f.Run(0xD8, 1, 1, DataDirection::None, none).Failed());
    EXPECT_FALSE(f.Run(0xD1, 1, 1, DataDirection::In, sector).Failed());
    EXPECT_EQ(sector[3], 6) << "threshold of attribute 1";
    // Seven commands were run and two aborted: the one without the key and the threshold read
    // while SMART was off. The failing verdict counts as executed.
    EXPECT_EQ(f.drive.Executed().size(), f.drive.Log().size() - 2) << "aborts are marked";
}

TEST(AtaDriveSmartTest, SelfTestRunsOnThePlatformClock) {
    platform::UseVirtualClock(1700000000000000);
    DriveFixture f;
    std::vector<uint8_t> none;
    std::vector<uint8_t> sector(512);
    // D4h with 1 in LBA low starts the short self-test. It returns at once, and progress is read
    // from the high half of byte 363 of the SMART data, where Fh means running.
    ASSERT_FALSE(f.Run(0xD4, 0, 1, DataDirection::None, none).Failed());
    f.Run(0xD0, 1, 1, DataDirection::In, sector);
    EXPECT_EQ(sector[363] & 0xF0, 0xF0) << "in progress";
    // Three minutes in microseconds. No real time passes, and the drive takes the test as finished
    // only because it reads the same clock.
    platform::AdvanceVirtualClock(int64_t{3} * 60 * 1000000);
    f.Run(0xD0, 1, 1, DataDirection::In, sector);
    EXPECT_EQ(sector[363], 0);
    f.drive.Smart().refuseSelfTest = true;
    EXPECT_TRUE(f.Run(0xD4, 0, 1, DataDirection::None, none).Failed());
    platform::UseRealClock();
}

TEST(AtaDriveSmartTest, LogsMoveExactlyTheirPages) {
    DriveFixture f;
    std::vector<uint8_t> two = Pattern(3, 1024);
    // D6h writes a log and D5h reads it; the count is in 512-byte pages and LBA low is the log
    // address, so 2 pages at C0h need exactly 1024 bytes.
    ASSERT_FALSE(f.Run(0xD6, 2, 0xC0, DataDirection::Out, two).Failed());
    std::vector<uint8_t> back(1024);
    ASSERT_FALSE(f.Run(0xD5, 2, 0xC0, DataDirection::In, back).Failed());
    EXPECT_EQ(back, two);
    std::vector<uint8_t> other(1024);
    ASSERT_FALSE(f.Run(0xD5, 2, 0x88, DataDirection::In, other).Failed());
    EXPECT_EQ(other, std::vector<uint8_t>(1024, 0)) << "each log is its own";

    struct Case {
        const char* name;
        uint8_t count;
        uint8_t address;
        size_t bytes;
    };
    // The first two rows disagree on size: 1 page is not 1000 bytes, 2 pages are not 512. The last
    // two agree, so only the page limit or the address can make them fail.
    for (const Case& c :
         {Case{"more bytes than pages", 1, 0xC0, 1000}, Case{"fewer", 2, 0xC0, 512},
          Case{"past 16 pages", 17, 0xC0, 17 * 512}, Case{"no such log", 1, 0x80, 512}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.bytes);
        EXPECT_TRUE(f.Run(0xD5, c.count, c.address, DataDirection::In, data).Failed());
    }
}

}  // namespace smart

}  // namespace
