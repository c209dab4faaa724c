// The bridge's vendor commands, disk and board as raw pass-through blocks
// see them: chip information, EEPROM-kind memory, refusals, every fault
// mode, GPIO with buttons and LEDs, the medium layout, the default bench
// and the latency profile.
#include <gtest/gtest.h>

#include "../walk.h"
#include "emulator/scsi.h"
#include "platform/clock.h"
#include "raw.h"

namespace {

namespace wire = zorvex::wire;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using raw::Big32;
using raw::Sector10;
using raw::Send;
using raw::Vendor;

// The SCSI status of a command that failed and left sense data. A busy EEPROM answers 08h instead,
// which carries no such meaning.
constexpr uint8_t kCheckCondition = 2;

// A bridge with no flash and a memory of the given kind. Clearing the part name is what removes
// the flash: the flash commands are then unknown opcodes and chip information reports none fitted.
BridgeOptions Eeprom(uint8_t kind) {
    BridgeOptions options;
    options.flashPart.clear();
    options.memoryKind = kind;
    options.diskSectors = 1 << 22;
    return options;
}

// Asks for exactly 16 bytes in a 12-byte block; the bridge refuses this command with 15 bytes of
// room or in a 10-byte block.
raw::Reply ChipInfo(HANDLE h, raw::Form form = raw::Form::Plain) {
    return Send(h, Vendor(wire::kChipInfo, 12), true, {}, 16, form);
}

// The length goes in byte 1 and the address, high byte first, in bytes 2 and 3.
raw::Reply MemoryRead(HANDLE h, uint16_t address, uint8_t length) {
    std::vector<uint8_t> cdb = Vendor(wire::kMemoryRead, 12);
    cdb[1] = length;
    cdb[2] = static_cast<uint8_t>(address >> 8);
    cdb[3] = static_cast<uint8_t>(address);
    return Send(h, cdb, true, {}, length);
}

raw::Reply MemoryWrite(HANDLE h, uint16_t address, std::vector<uint8_t> data) {
    std::vector<uint8_t> cdb = Vendor(wire::kMemoryWrite, 12);
    cdb[1] = static_cast<uint8_t>(data.size());
    cdb[2] = static_cast<uint8_t>(address >> 8);
    cdb[3] = static_cast<uint8_t>(address);
    // Taken before the call because the order in which arguments are evaluated is not fixed;
    // data.size() next to std::move(data) could already see an empty vector.
    auto n = static_cast<DWORD>(data.size());
    return Send(h, cdb, false, std::move(data), n);
}

TEST(BridgeTest, ChipInformationSaysModelFirmwareMemoryAndSpeed) {
    BridgeOptions options;
    options.model = 0x6D13;
    options.romVersion = 0x03040506;  // a blank memory: the ROM code runs
    raw::Plugged bridge(options);
    for (raw::Form form : {raw::Form::Plain, raw::Form::Direct}) {
        raw::Reply r = ChipInfo(bridge.handle, form);
        ASSERT_TRUE(r.Good());
        // The version 03040506h fills bytes 4..7. Its top two bytes, 3 and 4, follow in bytes 8..9
        // for the running code and in 12..13 for the ROM; they agree here because the ROM code is
        // what runs. Byte 14 is the USB speed, 3 for SuperSpeed.
        EXPECT_EQ(r.data,
                  (std::vector<uint8_t>{wire::kVendorId >> 8, wire::kVendorId & 0xFF, 0x6D, 0x13, 3,
                                        4, 5, 6, 3, 4, wire::kMemory64K, 1, 3, 4, 3, 0}));
    }
    bridge.bench.Replug("port1", emulator::UsbSpeed::High);
    // Replugging makes the device arrive again, so the new connection is looked up and opened; the
    // speed then reads 2.
    HANDLE again = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
    EXPECT_EQ(ChipInfo(again).data[wire::kInfoUsbSpeed], 2);
    CloseHandle(again);
}

// The bridge boots the external firmware only when the memory holds a
// whole one: the marker and the area's sum in bytes 11..13.
TEST(BridgeTest, BootsExternalFirmwareOnlyWhenTheMemoryHoldsAValidOne) {
    BridgeOptions options;
    options.firmwareVersion = 0x02030000;
    options.romVersion = 0x01000000;
    raw::Plugged bridge(options);
    std::vector<uint8_t> firmware(wire::kLargeFirmwareArea);
    for (size_t i = 0; i < firmware.size(); ++i) {
        firmware[i] = static_cast<uint8_t>(i * 7);
    }
    // The sum covers the whole firmware area, not only bytes that look used, so the area has to be
    // written in full.
    const uint16_t sum = wire::FirmwareChecksum(firmware.data(), firmware.size());
    struct Case {
        const char* what;
        uint8_t marker;
        uint16_t checksum;
        bool external;
    } cases[] = {
        {"firmware written", wire::kFirmwareMarker, sum, true},
        {"erased", 0xFF, 0xFFFF, false},
        {"wrong checksum", wire::kFirmwareMarker, static_cast<uint16_t>(sum + 1), false},
        {"no marker", 0x00, sum, false},
    };
    // The firmware body is written once and is valid in every case. Only the three bytes of marker
    // and checksum change, so they alone decide what boots.
    bridge.chip->WriteMemory(wire::kFirmwareBase, firmware);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The marker comes first, then the checksum with its high byte first.
        bridge.chip->WriteMemory(
            wire::kImageMarker,
            {c.marker, static_cast<uint8_t>(c.checksum >> 8), static_cast<uint8_t>(c.checksum)});
        // 1 is the top byte of the ROM version 01000000h; external firmware would show 2. It holds
        // in every round only because the end of the loop erases the marker and power-cycles back
        // to the ROM.
        EXPECT_EQ(ChipInfo(bridge.handle).data[8], 1) << "nothing changes before the power cycle";
        bridge.chip->PowerCycle();
        std::vector<uint8_t> info = ChipInfo(bridge.handle).data;
        ASSERT_EQ(info.size(), wire::kChipInfoSize);
        EXPECT_EQ(Big32(info, wire::kInfoFirmware), c.external ? 0x02030000u : 0x01000000u);
        // With external firmware the pairs are 2, 3 against the ROM's 1, 0 and differ. With the
        // ROM running both are 1, 0.
        EXPECT_EQ(info[8] == info[12] && info[9] == info[13], !c.external);
        bridge.chip->WriteMemory(wire::kImageMarker, {0xFF, 0xFF, 0xFF});
        bridge.chip->PowerCycle();
    }
}

TEST(BridgeTest, EepromKindMemoryOfBothSizes) {
    for (auto [kind, size] : {std::pair{wire::kMemory256, 0x100u}, {wire::kMemory64K, 0x10000u}}) {
        SCOPED_TRACE(size);
        raw::Plugged bridge(Eeprom(kind));
        raw::Reply info = ChipInfo(bridge.handle);
        EXPECT_EQ(info.data[wire::kInfoMemoryKind], kind);
        EXPECT_EQ(info.data[wire::kInfoFlashFitted], 0);
        // Unwritten memory reads as FFh, the erased state.
        EXPECT_EQ(MemoryRead(bridge.handle, 0, 8).data, std::vector<uint8_t>(8, 0xFF));

        std::vector<uint8_t> data(32);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i + 1);
        }
        // 32 bytes from F0h run 16 bytes past the end of a 256-byte part. Bytes 1..16 land in
        // F0h..FFh and the seventeenth, value 17, at address 0. The read-back wraps the same way
        // and so looks alike for both sizes.
        ASSERT_TRUE(MemoryWrite(bridge.handle, 0xF0, data).Good());
        EXPECT_EQ(MemoryRead(bridge.handle, 0xF0, 32).data, data);
        // A 256-byte part wraps at its end; a 64 KB one goes on.
        EXPECT_EQ(MemoryRead(bridge.handle, 0x00, 1).data[0], size == 0x100 ? 17 : 0xFF);

        // 32 bytes is the most one write may carry; the write above used exactly that.
        raw::Reply tooLong = MemoryWrite(bridge.handle, 0, std::vector<uint8_t>(33, 0));
        EXPECT_EQ(tooLong.status, kCheckCondition);
        EXPECT_EQ(tooLong.asc, 0x24);
        EXPECT_EQ(Send(bridge.handle, Vendor(wire::kSpiSelect, 16), false, {}, 0).asc, 0x20)
            << "no flash to select";
    }
}

TEST(BridgeTest, IntakeRefusesBadGuardLengthDirectionAndUnknownOpcodes) {
    raw::Plugged bridge(BridgeOptions{});
    std::vector<uint8_t> badGuard = Vendor(wire::kChipInfo, 12);
    // Byte 5 is the low half of the guard in bytes 4..5, where most vendor blocks keep it.
    badGuard[5] ^= 0xFF;
    std::vector<uint8_t> otpGuardMissing = Vendor(wire::kOtpRead, 10);
    std::vector<uint8_t> shortCount = Vendor(wire::kSpiRead, 12);
    // The block asks the relay for 8 bytes while the request offers 4.
    shortCount[3] = 8;
    // The additional sense code tells the reasons apart: 24h for a known command with a bad field,
    // 20h for an unknown opcode. Block length and direction are part of a command's identity: the
    // reset opcode restarts the bridge in 6 bytes and reads the status word in 12. The READ(10)
    // row asks for 2 sectors, 1024 bytes, into 512.
    struct Case {
        const char* what;
        std::vector<uint8_t> cdb;
        bool in;
        DWORD length;
        uint8_t asc;
    } cases[] = {
        {"guard", badGuard, true, 16, 0x24},
        {"OTP guard sits in bytes 8..9", otpGuardMissing, true, 2, 0x24},
        {"chip information in 10 bytes", Vendor(wire::kChipInfo, 10), true, 16, 0x24},
        {"chip information too short", Vendor(wire::kChipInfo, 12), true, 15, 0x24},
        {"chip information as data out", Vendor(wire::kChipInfo, 12), false, 16, 0x24},
        {"relay count and length differ", shortCount, true, 4, 0x24},
        {"select in 12 bytes", Vendor(wire::kSpiSelect, 12), false, 0, 0x24},
        {"soft reset in 10 bytes", Vendor(wire::kReset, 10), false, 0, 0x24},
        {"status word as data out", Vendor(wire::kReset, 12), false, 2, 0x24},
        {"SATA interrupt with data", Vendor(wire::kControl, 6), true, 2, 0x24},
        {"an opcode the bridge lacks", Vendor(0xEE, 12), true, 16, 0x20},
        {"READ(10) with less room than asked", Sector10(wire::kRead10, 0, 2), true, 512, 0x24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw::Reply r = Send(bridge.handle, c.cdb, c.in, {}, c.length);
        ASSERT_TRUE(r.sent);
        EXPECT_EQ(r.status, kCheckCondition);
        // Sense key 05h is ILLEGAL REQUEST, whichever of the rules was broken.
        EXPECT_EQ(r.senseKey, 0x05);
        EXPECT_EQ(r.asc, c.asc);
    }
    // The failed command's sense stays for REQUEST SENSE.
    raw::Reply sense = Send(bridge.handle, {0x03, 0, 0, 0, 18, 0}, true, {}, 18);
    EXPECT_EQ(sense.data[12], 0x24);
}

// A bridge without a second disk does not know the RAID commands: they
// answer INVALID COMMAND, but only once their guard is right (a wrong
// guard is a bad field first).
TEST(BridgeTest, RaidOpcodesWithoutASecondDiskCheckTheirGuardBeforeRefusing) {
    raw::Plugged bridge(BridgeOptions{});
    // Each opcode is sent at its own block length, so the length cannot be what gets refused.
    const std::pair<uint8_t, size_t> forms[] = {
        {wire::kRaidInfo, wire::kRaidCdbLength},
        {wire::kRaid1Recovery, wire::kRaid1RecoveryCdbLength},
        {wire::kAutoRaid1Condition, wire::kRaidCdbLength}};
    for (auto [opcode, length] : forms) {
        SCOPED_TRACE(opcode);
        std::vector<uint8_t> good(length, 0);
        good[0] = opcode;
        good[wire::kGuardOffset] = wire::kVendorId >> 8;
        good[wire::kGuardOffset + 1] = wire::kVendorId & 0xFF;
        std::vector<uint8_t> bad = good;
        bad[wire::kGuardOffset + 1] ^= 0xFF;
        // The recovery command moves no data, while the other two read. A wrong direction could
        // hide the guard check behind another refusal.
        bool in = opcode != wire::kRaid1Recovery;
        EXPECT_EQ(Send(bridge.handle, good, in, {}, in ? 24 : 0).asc, 0x20);
        EXPECT_EQ(Send(bridge.handle, bad, in, {}, in ? 24 : 0).asc, 0x24);
    }
}

TEST(BridgeTest, EveryFaultModeShows) {
    // Each row pairs a fault with the check that makes it visible; eeprom picks a bridge with
    // EEPROM-kind memory over the default one with a flash.
    struct Case {
        const char* what;
        BridgeFaults faults;
        bool eeprom;
        // Runs the commands and checks the fault showed.
        std::function<void(raw::Plugged&)> check;
    };
    // Expects one failure only: the first command passes, the second reports HARDWARE ERROR (04h)
    // and the third passes again.
    auto failsSecond = [](raw::Plugged& b) {
        EXPECT_TRUE(ChipInfo(b.handle).Good());
        raw::Reply r = ChipInfo(b.handle);
        EXPECT_EQ(r.status, kCheckCondition);
        EXPECT_EQ(r.senseKey, 0x04);
        EXPECT_TRUE(ChipInfo(b.handle).Good());
    };
    BridgeFaults nth;
    nth.failNth = 2;
    BridgeFaults opcode;
    opcode.failOpcode = wire::kMemoryRead;
    BridgeFaults memoryRange;
    // Covers addresses 100h..11Fh and is used for both kinds of memory. The checks read E0h..FFh,
    // which ends just below the range, and then 110h inside it.
    memoryRange.failRange = BridgeFaults::Range{BridgeFaults::Space::Memory, 0x100, 0x20};
    BridgeFaults sectorRange;
    // Sector ranges count from the start of the medium. READ(10) numbers sectors from the end of
    // the CD-ROM area, so its sector 100 is this one, and the vendor read reaches it under its
    // full number.
    sectorRange.failRange =
        BridgeFaults::Range{BridgeFaults::Space::Sector, wire::kCdromAreaSectors + 100, 1};
    BridgeFaults corrupt;
    corrupt.corruptReads = true;
    BridgeFaults secondAltered;
    // Counts answers that carry data: the second one gets its byte 3 inverted, and later ones are
    // left alone.
    secondAltered.alterNthRead = 2;
    secondAltered.alterAt = 3;
    BridgeFaults busy;
    busy.stayBusy = true;
    // Keeps failNth at 2 and changes only how the failure looks: the request itself fails with a
    // Windows error instead of returning a SCSI status.
    BridgeFaults noAnswer = nth;
    noAnswer.action = BridgeFaults::Action::NoAnswer;
    BridgeFaults vanish;
    // The second command already finds the device gone, and its interface leaves the system's list
    // as well.
    vanish.vanishAfter = 2;

    Case cases[] = {
        {"the Nth command", nth, false, failsSecond},
        {"one opcode", opcode, true,
         [](raw::Plugged& b) {
             EXPECT_TRUE(ChipInfo(b.handle).Good());
             EXPECT_EQ(MemoryRead(b.handle, 0, 8).status, kCheckCondition);
         }},
        {"an address range of the memory", memoryRange, true,
         [](raw::Plugged& b) {
             EXPECT_TRUE(MemoryRead(b.handle, 0xE0, 32).Good());
             EXPECT_EQ(MemoryRead(b.handle, 0x110, 8).status, kCheckCondition);
         }},
        {"an address range of the flash", memoryRange, false,
         [](raw::Plugged& b) {
             raw::Spi spi(b.handle);
             EXPECT_TRUE(spi.Transaction({0x03, 0, 0x00, 0xE0}, 32, nullptr));
             EXPECT_FALSE(spi.Transaction({0x03, 0, 0x01, 0x10}, 8, nullptr));
         }},
        {"a sector range", sectorRange, false,
         [](raw::Plugged& b) {
             EXPECT_TRUE(Send(b.handle, Sector10(wire::kRead10, 99, 1), true, {}, 512).Good());
             EXPECT_EQ(Send(b.handle, Sector10(wire::kRead10, 100, 1), true, {}, 512).status,
                       kCheckCondition);
             EXPECT_EQ(Send(b.handle,
                            Sector10(wire::kVendorReadSectors, wire::kCdromAreaSectors + 100, 1),
                            true, {}, 512)
                           .status,
                       kCheckCondition);
         }},
        {"a corrupt read-back", corrupt, false,
         [](raw::Plugged& b) {
             raw::Spi spi(b.handle);
             // An erased flash holds FFh, so 00h, FFh shows that only the first byte of a
             // read-back is inverted. In the sector read below the unwritten 00h becomes FFh in
             // the same way.
             EXPECT_EQ(spi.Ask({0x03, 0, 0, 0}, 2), (std::vector<uint8_t>{0x00, 0xFF}));
             EXPECT_EQ(spi.Status() & emulator::kFlashBusy, 0) << "status is no read-back";
             EXPECT_EQ(Send(b.handle, Sector10(wire::kRead10, 0, 1), true, {}, 512).data[0], 0xFF);
         }},
        {"one answer with data altered, a capacity too", secondAltered, false,
         [](raw::Plugged& b) {
             // READ CAPACITY(10): the last sector number in bytes 0..3, high byte first, then the
             // block size. Byte 3 is thus the lowest byte of the sector number, and altering it
             // gives a plausible but wrong capacity.
             const std::vector<uint8_t> capacity = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             raw::Reply first = Send(b.handle, capacity, true, {}, 8);
             EXPECT_TRUE(Send(b.handle, {0, 0, 0, 0, 0, 0}, false, {}, 0).Good());
             raw::Reply second = Send(b.handle, capacity, true, {}, 8);
             ASSERT_TRUE(second.Good());
             std::vector<uint8_t> expected = first.data;
             expected[3] ^= 0xFF;
             EXPECT_EQ(second.data, expected) << "the answer without data does not count";
             EXPECT_EQ(Send(b.handle, capacity, true, {}, 8).data, first.data) << "once";
             EXPECT_EQ(b.chip->ReadsAnswered(), 3);
         }},
        {"a flash that stays busy", busy, false,
         [](raw::Plugged& b) { EXPECT_FALSE(raw::Spi(b.handle).WaitReady(5)); }},
        {"an EEPROM that stays busy", busy, true,
         [](raw::Plugged& b) {
             // Status 08h is BUSY: the write is turned away without sense data, unlike the flash,
             // whose busy state has to be polled.
             EXPECT_EQ(MemoryWrite(b.handle, 0, {1, 2}).status, 0x08);
         }},
        {"no answer", noAnswer, false,
         [](raw::Plugged& b) {
             EXPECT_TRUE(ChipInfo(b.handle).Good());
             raw::Reply r = ChipInfo(b.handle);
             EXPECT_FALSE(r.sent);
             EXPECT_EQ(r.error, ERROR_IO_DEVICE);
         }},
        {"vanishing mid-operation", vanish, false,
         [](raw::Plugged& b) {
             EXPECT_TRUE(ChipInfo(b.handle).Good());
             raw::Reply r = ChipInfo(b.handle);
             EXPECT_FALSE(r.sent);
             EXPECT_EQ(r.error, ERROR_DEVICE_NOT_CONNECTED);
             EXPECT_TRUE(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).empty());
             // Power-cycling the port brings the device back on the bus as a new arrival, so its
             // path is looked up again.
             b.bench.PowerCycle("port1");
             HANDLE back = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
             EXPECT_TRUE(ChipInfo(back).Good()) << "back after a power cycle";
             CloseHandle(back);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bridge for each row, so counters, faults and content of one case cannot reach the
        // next. The faults are set after it is plugged in.
        raw::Plugged bridge(c.eeprom ? Eeprom(wire::kMemory64K) : BridgeOptions{});
        bridge.chip->SetFaults(c.faults);
        c.check(bridge);
    }
}

// A bridge that is back on the bus as soon as a soft reset has gone out.
BridgeOptions QuickReset() {
    BridgeOptions options;
    options.softResetMicros = 0;
    return options;
}

TEST(BridgeTest, PinsButtonsAndLeds) {
    raw::Plugged bridge(QuickReset());
    // Reads the pin word, high byte first. A failed read gives 0, which matches none of the values
    // expected below and so shows as a failure.
    auto pins = [&] {
        raw::Reply r = Send(bridge.handle, Vendor(wire::kGpioRead, 12), true, {}, 2);
        return r.Good() ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0;
    };
    EXPECT_EQ(pins(), 0xFFFF);
    bridge.chip->PressButton(wire::kButtonPin, true);
    // Pressing the button pulls pin 8 low: FFFFh without bit 8 is FEFFh.
    EXPECT_EQ(pins(), 0xFEFF);
    bridge.chip->PressButton(wire::kButtonPin, false);

    std::vector<uint8_t> write = Vendor(wire::kGpioWrite, 12);
    write[6] = 0x00;
    // Bytes 6..7 are the mask and 8..9 the value. Within mask 0030h, value 0020h leaves pin 5 high
    // and takes pin 4 low, which gives FFEFh. LEDs light on a low pin.
    write[7] = 0x30;  // mask: P1_4, P1_5
    write[9] = 0x20;  // value: P1_5 high, P1_4 low
    ASSERT_TRUE(Send(bridge.handle, write, false, {}, 0).Good());
    EXPECT_EQ(pins(), 0xFFEF);
    EXPECT_TRUE(bridge.chip->LedLit(4));
    EXPECT_FALSE(bridge.chip->LedLit(5));
    EXPECT_FALSE(bridge.chip->LedLit(0)) << "no LED on P1_0";

    std::vector<uint8_t> level = Vendor(wire::kControl, 12);
    // The LED bar level travels in byte 6 of the 12-byte control command; in 6 bytes the same
    // opcode is the SATA interrupt.
    level[6] = 75;
    ASSERT_TRUE(Send(bridge.handle, level, false, {}, 0).Good());
    EXPECT_EQ(bridge.chip->LedLevel(), 75);

    bridge.chip->PressButton(wire::kButtonPin, true);
    // The status word has the number of soft resets in its high byte and state bits in its low
    // byte.
    raw::Reply status = Send(bridge.handle, Vendor(wire::kReset, 12), true, {}, 2);
    EXPECT_EQ(status.data[1], 0x03) << "disk present, button pressed";
    ASSERT_TRUE(bridge.SoftReset());
    EXPECT_FALSE(bridge.chip->LedLit(4)) << "a soft reset lets the pins go";
    // The first byte has gone up to 1, so the count survives the reset it counts.
    EXPECT_EQ(Send(bridge.handle, Vendor(wire::kReset, 12), true, {}, 2).data[0], 1);
}

// A power cycle reaches every block: the latches, the LED bar, the count
// of soft resets, the flash's write enable and the faults go; memory, disk
// and a button still held stay.
TEST(BridgeTest, PowerCycleClearsWhatEachBlockHoldsAndKeepsContent) {
    raw::Plugged bridge(QuickReset());
    emulator::Bridge& chip = *bridge.chip;
    // Has to come first: a soft reset lets the pins go, so done later it would clear the latch
    // that the power cycle is meant to clear.
    ASSERT_TRUE(bridge.SoftReset());
    std::vector<uint8_t> write = Vendor(wire::kGpioWrite, 12);
    write[7] = 0x10;  // mask P1_4, value low: its LED lit
    ASSERT_TRUE(Send(bridge.handle, write, false, {}, 0).Good());
    std::vector<uint8_t> level = Vendor(wire::kControl, 12);
    level[6] = 40;
    ASSERT_TRUE(Send(bridge.handle, level, false, {}, 0).Good());
    raw::Spi spi(bridge.handle);
    // The flash holds the write enable until it is used or reset, so it is still set when the
    // power cycle comes.
    ASSERT_TRUE(spi.Transaction({0x06}, 0, nullptr));  // write enable
    ASSERT_NE(chip.FlashStatus() & emulator::kFlashWriteEnabled, 0);
    chip.WriteMemory(0x200, {1, 2, 3});
    chip.Medium().Write(7, 1, std::vector<uint8_t>(512, 0x77).data());
    chip.PressButton(wire::kButtonPin, true);
    BridgeFaults faults;
    // Set last, and on an opcode not needed before the power cycle. The pin read afterwards
    // succeeds only if the fault is gone.
    faults.failOpcode = wire::kGpioRead;
    chip.SetFaults(faults);
    ASSERT_EQ(chip.StatusWord() >> 8, 1);

    chip.PowerCycle();
    // The latch set on pin 4 is released, while pin 8 follows the button, which is an outside
    // input and not something the bridge stores.
    EXPECT_EQ(chip.Pins(), 0xFFFF & ~(1u << wire::kButtonPin)) << "only the held button low";
    EXPECT_FALSE(chip.LedLit(4));
    EXPECT_EQ(chip.LedLevel(), 0);
    EXPECT_EQ(chip.StatusWord(), 0x0003) << "disk present, button held, no resets";
    EXPECT_EQ(chip.FlashStatus() & emulator::kFlashWriteEnabled, 0);
    EXPECT_TRUE(Send(bridge.handle, Vendor(wire::kGpioRead, 12), true, {}, 2).Good());
    EXPECT_EQ(chip.ReadMemory(0x200, 3), (std::vector<uint8_t>{1, 2, 3}));
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(chip.Medium().Read(7, 1, sector.data()));
    EXPECT_EQ(sector[0], 0x77);
}

// The serial numbers of the USB nodes above the disks, in list order.
std::vector<std::string> DiskSerials() {
    std::vector<std::string> serials;
    for (const std::string& path : walk::InterfacePaths(GUID_DEVINTERFACE_DISK)) {
        std::string usb = walk::ParentId(walk::InstanceIdOfPath(path));
        serials.push_back(usb.substr(usb.rfind('\\') + 1));
    }
    return serials;
}

// A soft reset takes the bridge off the bus: the handle it came on is dead
// and its port shows no device. When the reset time has passed it arrives
// anew, last in the list, with the identity its memory now holds, every
// block reset and the firmware booted from the memory; a serial number
// another device carries is taken as none, as Windows takes it.
TEST(BridgeTest, ASoftResetLeavesTheBusAndArrivesAgainAsItsMemoryNowSays) {
    // The restart is timed on the platform clock, so the test can stop one microsecond short of
    // it. The inner block destroys the bench before the real clock returns.
    platform::UseVirtualClock(1'000'000'000'000);
    {
        auto make = [](const char* serial) {
            // Returns a function that builds the bridge, since the bench creates its devices
            // itself. Only the pointer is captured, which is enough for string literals.
            return [serial] {
                BridgeOptions options;
                options.serial = serial;
                options.diskSectors = 1 << 22;
                return emulator::MakeBridge(options);
            };
        };
        emulator::Bench bench(emulator::StationBench({make("SERIALA"), make("SERIALB")}));
        // The same Bridge object stays in the bench through its soft resets, so this reference and
        // the one to its options hold for the whole test.
        emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
        const BridgeOptions& options = chip.Options();
        ASSERT_EQ(DiskSerials(), (std::vector<std::string>{"SERIALA", "SERIALB"}));
        HANDLE h = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));

        std::vector<uint8_t> firmware(wire::kLargeFirmwareArea, 0x5A);
        const uint16_t sum = wire::FirmwareChecksum(firmware.data(), firmware.size());
        // The image is completed in a local buffer, so memory gets the new serial number, marker
        // and checksum in one write.
        std::vector<uint8_t> image = emulator::FactoryImage(options.model, "SERIALC");
        image[wire::kImageMarker] = wire::kFirmwareMarker;
        image[wire::kImageChecksum] = static_cast<uint8_t>(sum >> 8);
        image[wire::kImageChecksum + 1] = static_cast<uint8_t>(sum);
        chip.WriteMemory(wire::kFirmwareBase, firmware);
        chip.WriteMemory(0, image);
        std::vector<uint8_t> led = Vendor(wire::kGpioWrite, 12);
        led[7] = 0x10;  // mask P1_4, value low: its LED lit
        ASSERT_TRUE(Send(h, led, false, {}, 0).Good());
        // Memory already holds valid firmware and a new serial number, yet the ROM still runs:
        // both are read only when the bridge starts.
        ASSERT_EQ(Big32(ChipInfo(h).data, wire::kInfoFirmware), options.romVersion);

        // The reset command itself is answered as good; the bridge goes away after that, so the
        // next command is the first to fail.
        ASSERT_TRUE(Send(h, Vendor(wire::kReset, 6), false, {}, 0).Good());
        raw::Reply stale = ChipInfo(h);
        EXPECT_FALSE(stale.sent);
        EXPECT_EQ(stale.error, ERROR_DEVICE_NOT_CONNECTED);
        CloseHandle(h);
        EXPECT_EQ(walk::ScanUsb().at(0).device, "") << "hub port 1 shows no device";
        // One microsecond early only the other disk is listed. The single step that follows
        // completes the time.
        platform::AdvanceVirtualClock(options.softResetMicros - 1);
        EXPECT_EQ(DiskSerials(), (std::vector<std::string>{"SERIALB"}));
        platform::AdvanceVirtualClock(1);
        ASSERT_EQ(DiskSerials(), (std::vector<std::string>{"SERIALB", "SERIALC"}));
        // Index 1, because the returning bridge goes to the end of the list although it is still
        // in port 1.
        h = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(1));
        EXPECT_EQ(Big32(ChipInfo(h).data, wire::kInfoFirmware), options.firmwareVersion);
        EXPECT_FALSE(chip.LedLit(4));
        EXPECT_EQ(chip.StatusWord() >> 8, 1) << "one soft reset since power-up";

        // Now both devices claim SERIALB. The one that was there keeps the name, and the newcomer
        // is told apart by its second place in the list.
        chip.WriteMemory(0, emulator::FactoryImage(options.model, "SERIALB"));
        ASSERT_TRUE(Send(h, Vendor(wire::kReset, 6), false, {}, 0).Good());
        CloseHandle(h);
        platform::AdvanceVirtualClock(options.softResetMicros);
        std::vector<std::string> serials = DiskSerials();
        ASSERT_EQ(serials.size(), 2u);
        EXPECT_EQ(serials[0], "SERIALB");
        EXPECT_NE(serials[1], "SERIALB") << "named by its port";
        h = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(1));
        EXPECT_TRUE(ChipInfo(h).Good());

        // Unplugged while it restarts, it stays out until plugged again.
        ASSERT_TRUE(Send(h, Vendor(wire::kReset, 6), false, {}, 0).Good());
        CloseHandle(h);
        // The unplug has to cancel the pending return; otherwise the elapsed reset time would
        // bring the disk back to an empty port.
        ASSERT_TRUE(bench.Unplug("port1"));
        platform::AdvanceVirtualClock(options.softResetMicros);
        EXPECT_EQ(DiskSerials().size(), 1u);
        ASSERT_TRUE(bench.Plug("port1"));
        EXPECT_EQ(DiskSerials().size(), 2u);
    }
    platform::UseRealClock();
}

TEST(BridgeTest, MediumBeginsWithTheCdromAreaAndCostsOnlyWhatIsWritten) {
    BridgeOptions options;
    options.diskSectors = 976773168;  // 500 GB
    options.cdromUnit = true;
    raw::Plugged bridge(options);
    // Three parts make up the medium: the CD-ROM area, the public sectors and two log sectors at
    // the end.
    uint64_t publicSectors = options.diskSectors - wire::kCdromAreaSectors - 2;

    // READ CAPACITY reports the last sector number, hence the minus one. With the vendor and
    // product guards in bytes 4..7 the same opcode answers one higher.
    raw::Reply plain = Send(bridge.handle, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, {}, 8);
    EXPECT_EQ(Big32(plain.data, 0), publicSectors - 1);
    EXPECT_EQ(Big32(plain.data, 4), 512u);
    std::vector<uint8_t> guarded = {0x25,
                                    0,
                                    0,
                                    0,
                                    wire::kVendorId >> 8,
                                    wire::kVendorId & 0xFF,
                                    wire::kProductGuard >> 8,
                                    wire::kProductGuard & 0xFF,
                                    0,
                                    0};
    EXPECT_EQ(Big32(Send(bridge.handle, guarded, true, {}, 8).data, 0), publicSectors);
    // The log area behind the reported end is still addressable.
    EXPECT_TRUE(
        Send(bridge.handle, Sector10(wire::kRead10, uint32_t(publicSectors + 1), 1), true, {}, 512)
            .Good());
    // Public sector publicSectors + 1 is the medium's last one, since adding the CD-ROM area gives
    // diskSectors - 1. The next is refused with 21h, address out of range.
    EXPECT_EQ(
        Send(bridge.handle, Sector10(wire::kRead10, uint32_t(publicSectors + 2), 1), true, {}, 512)
            .asc,
        0x21);

    std::vector<uint8_t> sector(512, 0x5A);
    // The vendor write counts from the start of the medium, so its sector kCdromAreaSectors is the
    // one READ(10) calls 0.
    ASSERT_TRUE(Send(bridge.handle, Sector10(wire::kVendorWriteSectors, wire::kCdromAreaSectors, 1),
                     false, sector, 512)
                    .Good());
    EXPECT_EQ(Send(bridge.handle, Sector10(wire::kRead10, 0, 1), true, {}, 512).data, sector);
    ASSERT_TRUE(
        Send(bridge.handle, Sector10(wire::kVendorWriteSectors, 4, 1), false, sector, 512).Good());
    ASSERT_TRUE(Send(bridge.handle, Sector10(wire::kWrite10, uint32_t(publicSectors - 1), 1), false,
                     sector, 512)
                    .Good());
    // Three sectors written, three stored: reads of unwritten sectors, such as the log sector
    // above, must not create any.
    EXPECT_EQ(bridge.chip->Medium().StoredSectors(), 3u);
    std::vector<uint64_t> stored;
    for (const auto& [lba, content] : bridge.chip->Medium().Snapshot()) {
        EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.end()), sector);
        stored.push_back(lba);
    }
    EXPECT_EQ(stored, (std::vector<uint64_t>{4, wire::kCdromAreaSectors,
                                             wire::kCdromAreaSectors + publicSectors - 1}));

    // The CD-ROM unit shows the image area in 2048-byte blocks, read only.
    std::vector<std::string> cdroms = walk::InterfacePaths(GUID_DEVINTERFACE_CDROM);
    ASSERT_EQ(cdroms.size(), 1u);
    HANDLE cd = walk::Open(cdroms[0]);
    raw::Reply inquiry = Send(cd, {0x12, 0, 0, 0, 36, 0}, true, {}, 36);
    EXPECT_EQ(inquiry.data[0], 0x05);
    // One CD block is four disk sectors, so block 1 covers sectors 4..7 and starts with the sector
    // written at 4. The other three were never written and are not compared.
    raw::Reply block = Send(cd, Sector10(wire::kRead10, 1, 1), true, {}, 2048);
    ASSERT_TRUE(block.Good());
    EXPECT_EQ(std::vector<uint8_t>(block.data.begin(), block.data.begin() + 512), sector);
    // Sense key 07h is DATA PROTECT.
    EXPECT_EQ(
        Send(cd, Sector10(wire::kWrite10, 0, 1), false, std::vector<uint8_t>(2048), 2048).senseKey,
        0x07);
    CloseHandle(cd);
}

TEST(BridgeTest, DefaultBenchHasEightConfiguredBridgesWithLetters) {
    emulator::BenchSpec spec = emulator::DefaultBench();
    ASSERT_EQ(spec.devices.size(), 8u);
    emulator::Bench bench(spec);
    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    ASSERT_EQ(paths.size(), 8u);
    for (int port = 1; port <= 8; ++port) {
        SCOPED_TRACE(port);
        // Port 1 gets E and port 8 gets L.
        EXPECT_EQ(spec.devices[port - 1].driveLetters, std::string(1, char('D' + port)));
        std::string serial = emulator::DefaultBenchSerial(port);
        std::string id = walk::InstanceIdOfPath(paths[port - 1]);
        EXPECT_EQ(walk::ParentId(id), "USB\\VID_3E15&PID_4F64\\" + serial);
        HANDLE h = walk::Open(paths[port - 1]);
        raw::Reply info = ChipInfo(h);
        EXPECT_EQ(info.data[wire::kInfoFlashFitted], 1);
        EXPECT_EQ(info.data[wire::kInfoUsbSpeed], 3);
        CloseHandle(h);
    }
    // A fresh device in a used one's place: memory and disk as they left
    // the factory.
    emulator::Bridge* used = emulator::BridgeOn(bench, "port3");
    // Both the memory and the disk are changed first, so a replacement that kept either one would
    // be noticed.
    used->WriteMemory(0, std::vector<uint8_t>(64, 0));
    used->Medium().Write(0, 1, std::vector<uint8_t>(512, 1).data());
    ASSERT_TRUE(emulator::FreshDevice(bench, "port3"));
    // Looked up again because the device in the port is now another object; used no longer stands
    // for it.
    emulator::Bridge* fresh = emulator::BridgeOn(bench, "port3");
    EXPECT_EQ(fresh->ReadMemory(0, 256), emulator::FactoryImage(0x4F64, "QUANTRELMP000000003"));
    EXPECT_EQ(fresh->Medium().StoredSectors(), 0u);
    EXPECT_TRUE(bench.IsPlugged("port3"));
}

TEST(BridgeTest, RealisticLatencyChargesThePlatformClock) {
    platform::UseVirtualClock(1'000'000'000'000);
    {
        BridgeOptions options;
        options.latency = emulator::LatencyProfile::Realistic();
        raw::Plugged bridge(options);
        // Both counters are sampled just before the command, so the time spent plugging in does
        // not count.
        int64_t before = platform::UnixMicros();
        int64_t physical = bridge.chip->PhysicalMicros();
        ASSERT_TRUE(ChipInfo(bridge.handle).Good());
        int64_t command = platform::UnixMicros() - before;
        EXPECT_GT(command, 0);
        EXPECT_LT(command, 1000) << "a SuperSpeed round trip";
        // The bridge's own account of time equals what the clock moved: nothing is charged twice
        // and nothing else advances the clock.
        EXPECT_EQ(bridge.chip->PhysicalMicros() - physical, command);

        bridge.bench.Replug("port1", emulator::UsbSpeed::High);
        HANDLE h = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
        before = platform::UnixMicros();
        // 128 sectors of 512 bytes. High speed signals at 60 MB/s, so 64 KiB takes at least about
        // 1090 microseconds on the wire; passing 1500 means overhead is charged as well.
        ASSERT_TRUE(Send(h, Sector10(wire::kRead10, 0, 128), true, {}, 65536).Good());
        EXPECT_GT(platform::UnixMicros() - before, 1500) << "64 KiB at high speed";
        CloseHandle(h);
    }
    platform::UseRealClock();
    // Latency is opt-in: with default options a command runs and charges nothing, so the other
    // tests need no virtual clock for it.
    raw::Plugged quick(BridgeOptions{});
    ASSERT_TRUE(ChipInfo(quick.handle).Good());
    EXPECT_EQ(quick.chip->PhysicalMicros(), 0) << "zero latency by default";
}

}  // namespace
