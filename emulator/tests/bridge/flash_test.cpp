// The serial-flash parts behind the bridge's SPI relay, driven with raw
// commands: the emulator's table checked for consistency, every part
// answering its identification commands and configured (unlock, erase,
// program, read back, relock), programming that only clears bits, and AAI.
#include <functional>

#include <gtest/gtest.h>

#include <set>

#include "platform/clock.h"
#include "raw.h"

namespace {

using emulator::FlashPart;
using emulator::FlashParts;

emulator::BridgeOptions WithPart(const FlashPart& part) {
    emulator::BridgeOptions options;
    options.flashPart = part.name;
    options.diskSectors = 1 << 21;
    return options;
}

bool PowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

TEST(FlashTableTest, NamesUniqueRowsCoveredSizesAndErasersConsistent) {
    std::set<std::string> names;
    std::set<int> rows;
    for (const FlashPart& p : FlashParts()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second) << "name used twice";
        EXPECT_TRUE(rows.insert(p.row).second) << "row taken twice";
        EXPECT_TRUE(PowerOfTwo(p.size));
        EXPECT_GE(p.size, 0x10000u) << "smaller than the configuration memory";
        EXPECT_TRUE(PowerOfTwo(p.programPage));
        EXPECT_EQ(p.protectBits & ~p.statusWritable, 0) << "protection the status cannot set";
        EXPECT_EQ(p.statusWritable & (emulator::kFlashBusy | emulator::kFlashWriteEnabled), 0);
        EXPECT_EQ(p.volatileProtection, p.powerOnStatus != 0);
        bool chipErase = false;
        uint32_t previous = 0;
        for (const emulator::FlashEraser& e : p.erasers) {
            if (e.opcode == 0) {
                continue;
            }
            if (e.size == 0) {
                chipErase = true;
                continue;
            }
            EXPECT_TRUE(PowerOfTwo(e.size) && p.size % e.size == 0) << std::hex << int(e.opcode);
            EXPECT_GT(e.size, previous) << "erasers from small to large";
            previous = e.size;
        }
        EXPECT_TRUE(chipErase);
        EXPECT_GT(previous, 0u) << "no sector erase";
        for (const emulator::FlashIdAnswer& id : p.ids) {
            EXPECT_TRUE(id.opcode == 0 || (id.length >= 1 && id.length <= 4));
        }
    }
    EXPECT_EQ(rows.size(), 13u);
    EXPECT_EQ(*rows.begin(), 0);
    EXPECT_EQ(*rows.rbegin(), 12);
}

// The station's configuration sequence on every part, by raw commands:
// its id answers, unlock, erase, program image and firmware, read back, relock.
TEST(FlashTest, EveryPartIdentifiedConfiguredAndReadBack) {
    std::vector<uint8_t> image = emulator::FactoryImage(0x4F64, "QUANTRELMP000000042");
    for (uint32_t i = 0; i < 0x1000; ++i) {
        image.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    for (const FlashPart& p : FlashParts()) {
        SCOPED_TRACE(p.name);
        raw::Plugged bridge(WithPart(p));
        ASSERT_NE(bridge.handle, INVALID_HANDLE_VALUE);
        raw::FlashDriver flash(bridge.handle, p);

        // Which row the answers decide is the library's business; here the
        // part shifts out its answer after the dummy bytes, over and over.
        for (const emulator::FlashIdAnswer& id : p.ids) {
            if (id.opcode == 0) {
                continue;
            }
            std::vector<uint8_t> twice;
            for (size_t i = 0; i < 2u * id.length; ++i) {
                twice.push_back(id.bytes[i % id.length]);
            }
            EXPECT_EQ(flash.Identify(id, twice.size()), twice) << std::hex << int(id.opcode);
        }
        flash.WriteStatus(0x00);
        EXPECT_EQ(flash.Bus().Status() & p.protectBits, 0) << "still locked";
        flash.ChipErase();
        EXPECT_EQ(flash.Read(0, 64, false), std::vector<uint8_t>(64, 0xFF));
        flash.Program(0, image);
        EXPECT_EQ(flash.Read(0, image.size(), false), image);
        if (p.fastRead) {
            EXPECT_EQ(flash.Read(0x100, 100, true),
                      std::vector<uint8_t>(image.begin() + 0x100, image.begin() + 0x164));
        }

        flash.WriteStatus(p.protectBits);
        EXPECT_EQ(flash.Bus().Status() & p.protectBits, p.protectBits);
        flash.Program(0, std::vector<uint8_t>(32, 0x00));
        flash.ChipErase();
        EXPECT_EQ(flash.Read(0, 64, false), std::vector<uint8_t>(image.begin(), image.begin() + 64))
            << "a locked part took a program or an erase";
        EXPECT_EQ(bridge.chip->UsbIdentity().serial, "QUANTRELMP000000042");
    }
}

TEST(FlashTest, ProgrammingWithoutEraseOnlyClearsBits) {
    const FlashPart& part = *emulator::FindFlashPart("MX25V8035F");
    raw::Plugged bridge(WithPart(part));
    raw::FlashDriver flash(bridge.handle, part);
    flash.Program(0x2000, {0xF0, 0x0F, 0xAA});
    flash.Program(0x2000, {0x3C, 0xFF, 0x55});
    EXPECT_EQ(flash.Read(0x2000, 3, false), (std::vector<uint8_t>{0x30, 0x0F, 0x00}));
    // A sector erase brings back only its own 4 KB.
    flash.Program(0x3000, {0x00});
    flash.WriteEnable();
    flash.Bus().Ask({0x20, 0x00, 0x20, 0x10}, 0);
    EXPECT_EQ(flash.Read(0x2000, 1, false)[0], 0xFF);
    EXPECT_EQ(flash.Read(0x3000, 1, false)[0], 0x00);
}

// A realistically timed part on the virtual clock, whose bulk erase keeps
// it busy about a second.
void OnTimedPart(const std::function<void(raw::Plugged&, raw::FlashDriver&)>& body) {
    const FlashPart& part = *emulator::FindFlashPart("M25P05-A");
    emulator::BridgeOptions options = WithPart(part);
    options.latency = emulator::LatencyProfile::Realistic();
    platform::UseVirtualClock(1'000'000'000'000);
    {
        raw::Plugged bridge(options);
        raw::FlashDriver flash(bridge.handle, part);
        body(bridge, flash);
    }
    platform::UseRealClock();
}

TEST(FlashTest, WritesWithoutWriteEnableOrWhileBusyAreIgnored) {
    OnTimedPart([](raw::Plugged& bridge, raw::FlashDriver& flash) {
        flash.Bus().Ask({0x02, 0, 0, 0, 0x00}, 0);  // no Write Enable
        EXPECT_EQ(flash.Read(0, 1, false)[0], 0xFF);

        flash.WriteEnable();
        flash.Bus().Ask({0xC7}, 0);  // bulk erase: about a second of busy
        EXPECT_EQ(flash.Bus().Status() & emulator::kFlashBusy, emulator::kFlashBusy);
        flash.WriteEnable();
        EXPECT_EQ(flash.Bus().Status() & emulator::kFlashWriteEnabled, 0) << "taken while busy";
        platform::AdvanceVirtualClock(1'000'000);
        EXPECT_EQ(flash.Bus().Status(), 0x00);
        EXPECT_GE(bridge.chip->PhysicalMicros(), 1'000'000) << "the erase is physical time";
    });
}

// The host polls a busy part while it is busy: the floor counts that time once.
TEST(FlashTest, PhysicalTimeCountsPollsDuringBusyOnce) {
    OnTimedPart([](raw::Plugged& bridge, raw::FlashDriver& flash) {
        flash.WriteEnable();
        int64_t start = platform::UnixMicros();
        int64_t before = bridge.chip->PhysicalMicros();
        flash.Bus().Ask({0xC7}, 0);  // bulk erase: busy far longer than a round trip
        int64_t erasing = bridge.chip->PhysicalMicros() - before;
        EXPECT_GE(erasing, 1'000'000);
        for (int poll = 0; poll < 5; ++poll) {
            EXPECT_EQ(flash.Bus().Status() & emulator::kFlashBusy, emulator::kFlashBusy);
        }
        EXPECT_EQ(bridge.chip->PhysicalMicros() - before, erasing) << "polls inside the busy time";
        platform::AdvanceVirtualClock(erasing);
        EXPECT_EQ(flash.Bus().Status(), 0x00);
        int64_t after = bridge.chip->PhysicalMicros() - before;
        EXPECT_GT(after, erasing) << "a poll after it is counted";
        EXPECT_LE(after, platform::UnixMicros() - start);
    });
}

TEST(FlashTest, AaiProgramsByteAfterByteUntilWriteDisable) {
    const FlashPart& part = *emulator::FindFlashPart("SST25VF512");
    raw::Plugged bridge(WithPart(part));
    raw::FlashDriver flash(bridge.handle, part);
    // The part comes up protected, as every power-up leaves it.
    EXPECT_EQ(flash.Bus().Status() & part.protectBits, part.protectBits);
    flash.WriteStatus(0);
    flash.ChipErase();

    flash.WriteEnable();
    flash.Bus().Ask({0xAF, 0x00, 0x01, 0x00, 0x11}, 0);
    EXPECT_EQ(flash.Bus().Status() & emulator::kFlashAai, emulator::kFlashAai);
    flash.Bus().Ask({0xAF, 0x22}, 0);
    flash.Bus().Ask({0x03, 0, 0, 0}, 4);  // other commands are ignored in AAI mode
    flash.Bus().Ask({0xAF, 0x33}, 0);
    flash.Bus().Ask({0x04}, 0);
    EXPECT_EQ(flash.Bus().Status() & (emulator::kFlashAai | emulator::kFlashWriteEnabled), 0);
    flash.Bus().Ask({0xAF, 0x44}, 0);  // out of AAI mode: nothing
    EXPECT_EQ(flash.Read(0x100, 4, false), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF}));

    // Two runs as a 40-byte program makes them, each addressed anew.
    std::vector<uint8_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(0x80 + i);
    }
    flash.Program(0x200, data);
    EXPECT_EQ(flash.Read(0x200, 40, false), data);

    bridge.bench.PowerCycle("port1");
    EXPECT_EQ(bridge.chip->FlashStatus() & part.protectBits, part.protectBits);
}

}  // namespace
