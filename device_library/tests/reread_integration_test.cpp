// Bytes the library writes back over a device, through its exports against
// emulated bridges, with one read answer altered at a time: every answer an
// operation gets (or a fixed sample of a long operation's), in turn, has
// one byte flipped once. The operation then
// fails, or the memory and the flash's status register are exactly what a
// clean run leaves; reads that never agree leave the memory untouched.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "emulator/bridge/flash_parts.h"
#include "library_test.h"
#include "platform/clock.h"
#include "sweep_sampling.h"

namespace {

using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using Bytes = std::vector<BYTE>;
using testing_support::SweepSampling;

constexpr int kReadsDisagree = -97;
constexpr int kNoFlashPart = -68;
constexpr uint8_t kRelayRead = 0xD6;    // data in from the flash
constexpr uint8_t kMemoryRead = 0xD2;   // the bridge's own memory
constexpr uint32_t kCovered = 0x11000;  // the image, firmware, the 60K block and the RAID record
// The sweeps' samplings. Operations whose tens of thousands of commands
// make each run long take every answer of the first 160 (the
// identification and a 256-byte image read twice), then every 23rd: a
// prime, so the answers taken fall on every offset of the 32-byte runs and
// of the status polls between them.
constexpr SweepSampling kEveryAnswer{INT_MAX, 1};
constexpr SweepSampling kManyAnswers{160, 1};  // every answer but under a sanitizer
constexpr SweepSampling kLongSweep{160, 23};

BridgeOptions Flash(const std::string& part) {
    BridgeOptions options;
    options.flashPart = part;
    options.serial = "FL0001";
    options.secondDiskSectors = 2000;  // a RAID pair, so the mode record has a reader
    return options;
}

BridgeOptions Eeprom(uint8_t kind) {
    BridgeOptions options;
    options.flashPart = "";
    options.memoryKind = kind;
    options.serial = "EE0001";
    return options;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<BYTE>(i * 13 + seed + i / 241);
    }
    return bytes;
}

// What the device holds: its memory and its flash's status register.
struct Held {
    Bytes memory;
    uint8_t status;
    bool operator==(const Held&) const = default;
};

// Empty when equal, else where they first differ.
std::string Difference(const Held& got, const Held& wanted) {
    if (got.status != wanted.status) {
        return "status " + std::to_string(got.status) + " for " + std::to_string(wanted.status);
    }
    for (size_t i = 0; i < got.memory.size(); ++i) {
        if (got.memory[i] != wanted.memory[i]) {
            char text[64];
            std::snprintf(text, sizeof text, "byte %05zX: %02X for %02X", i, got.memory[i],
                          wanted.memory[i]);
            return text;
        }
    }
    return "";
}

class ReReadTest : public testing_support::OneBridgeTest {
public:  // the cases' tables reach the exports
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexChipLockPhysical);
    EXPORT(ZorvexEepromWritePhysical);
    EXPORT(ZorvexWriteSectorPhysical);
    EXPORT(ZorvexEraseFirmwarePhysical);
    EXPORT(ZorvexWriteFirmwarePhysical);
    EXPORT(ZorvexWriteEepSnWcharPhysical);
    EXPORT(ZorvexWriteEepProductDescriptorWcharPhysical);
    EXPORT(ZorvexWriteEepVendorDescriptorWcharPhysical);
    EXPORT(ZorvexWriteEep60KPhysical);
    EXPORT(ZorvexSetRaidModePhysical);
    EXPORT(ZorvexGetChipIDPhysical);
#undef EXPORT

protected:
    // The flash's busy times pass on the virtual clock.
    void SetUp() override { platform::UseVirtualClock(1700000000000000); }
    void TearDown() override {
        OneBridgeTest::TearDown();
        platform::UseRealClock();
    }

    Held Take() {
        uint32_t size = std::min(chip_->MemorySize(), kCovered);
        return {chip_->ReadMemory(0, size), chip_->FlashStatus()};
    }

    // The device as the sweep starts from: its factory image, a pattern
    // behind it, the flash unprotected.
    void Start(const Held& start) {
        chip_->SetFaults({});
        chip_->WriteMemory(0, start.memory);
        if (chip_->FlashStatus() != start.status) {
            ASSERT_EQ(ZorvexChipLockPhysical_(0, 0), 0);
        }
        ASSERT_EQ(chip_->FlashStatus(), start.status);
    }

    Held Prepare(const BridgeOptions& options) {
        Plug(options);
        Bytes memory = chip_->ReadMemory(0, 0x100);
        Bytes rest = Pattern(std::min(chip_->MemorySize(), kCovered) - 0x100, 5);
        memory.insert(memory.end(), rest.begin(), rest.end());
        chip_->WriteMemory(0, memory);
        if (!options.flashPart.empty()) {
            EXPECT_EQ(ZorvexChipLockPhysical_(0, 0), 0) << "some parts power up protected";
        }
        return Take();
    }

    // Runs `operation` clean, then once per answer of `opcode` it gets (or
    // those `sampling` takes in this build), that answer's byte `at`
    // flipped. Returns the clean run's result state.
    Held Sweep(const Held& start, uint8_t opcode, uint32_t at,
               const std::function<int()>& operation, SweepSampling sampling = kEveryAnswer) {
        const SweepSampling taken = testing_support::ForThisBuild(sampling);
        Start(start);
        BridgeFaults counting;
        counting.alterNthRead = INT_MAX;
        counting.alterOpcode = opcode;
        chip_->SetFaults(counting);
        EXPECT_EQ(operation(), 0) << "the clean run";
        const int reads = chip_->ReadsAnswered();
        const Held clean = Take();
        EXPECT_GT(reads, 0);
        int failures = 0;
        int swept = 0;
        for (int n = 1; n <= reads; n = taken.Next(n)) {
            ++swept;
            Start(start);
            BridgeFaults once;
            once.alterNthRead = n;
            once.alterAt = at;
            once.alterOpcode = opcode;
            chip_->SetFaults(once);
            const int result = operation();
            EXPECT_GE(chip_->ReadsAnswered(), n) << "answer " << n << " was altered";
            const Held after = Take();
            if (result == 0) {
                EXPECT_EQ(Difference(after, clean), "") << "answer " << n << " of " << reads;
            } else {
                ++failures;
            }
            if (result == kReadsDisagree) {
                EXPECT_EQ(Difference(after, start), "") << "answer " << n << ": nothing erased";
            }
        }
        // One altered answer among a believed read's replies fails nothing;
        // some alterations elsewhere may.
        EXPECT_LT(failures, swept);
        return clean;
    }
};

// --- The erase units, the firmware block and the 60K block -------------------

struct WriteBackCase {
    const char* name;
    BridgeOptions options;
    std::function<int(ReReadTest&)> operation;
    SweepSampling sampling = kManyAnswers;
};

Bytes Written(size_t n) {
    return Pattern(n, 0xA7);
}

TEST_F(ReReadTest, EveryWriteBackFailsOrLeavesWhatACleanRunLeaves) {
    static const Bytes image = Written(0x100);
    static const Bytes firmware = Written(0x5C00);
    static const Bytes top = Written(0x1000);
    const std::vector<WriteBackCase> cases = {
        {"the writer's 256 bytes in a 4 KiB unit", Flash("MX25L3205D"),
         [](ReReadTest& t) {
             return t.ZorvexEepromWritePhysical_(0, image.data(), 0, 0x100, nullptr, 0);
         }},
        {"a sector write across two units", Flash("MX25L3205D"),
         [](ReReadTest& t) {
             return t.ZorvexWriteSectorPhysical_(0, image.data(), 0x1FF0, 0x20, nullptr, 0);
         }},
        {"Erase FW", Flash("MX25L3205D"),
         [](ReReadTest& t) { return t.ZorvexEraseFirmwarePhysical_(0, nullptr, 0); }},
        {"the firmware write's image", Flash("MX25L1005"),
         [](ReReadTest& t) {
             return t.ZorvexWriteFirmwarePhysical_(0, firmware.data(), 0x5C00, nullptr, 0);
         },
         kLongSweep},
        {"the 60K block on flash", Flash("MX25L1005"),
         [](ReReadTest& t) {
             return t.ZorvexWriteEep60KPhysical_(0, top.data(), 0x1000, nullptr, 0);
         },
         kLongSweep},
        {"the 60K block by memory commands", Eeprom(2),
         [](ReReadTest& t) {
             return t.ZorvexWriteEep60KPhysical_(0, top.data(), 0x1000, nullptr, 0);
         },
         kLongSweep},
    };
    for (const WriteBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Held start = Prepare(c.options);
        const uint8_t opcode = c.options.flashPart.empty() ? kMemoryRead : kRelayRead;
        Sweep(
            start, opcode, 9, [&] { return c.operation(*this); }, c.sampling);
    }
}

// --- The descriptors: only the asked one changes ------------------------------

struct DescriptorCase {
    const char* name;
    int (*write)(ReReadTest&, const WCHAR*);
    int (CEEP::*apply)(const char*, int);
    uint32_t at;  // the byte altered: a product id's or the USB power's
};

TEST_F(ReReadTest, DescriptorWritesChangeOnlyTheAskedDescriptor) {
    const DescriptorCase descriptors[] = {
        {"serial number",
         [](ReReadTest& t, const WCHAR* text) { return t.ZorvexWriteEepSnWcharPhysical_(0, text); },
         &CEEP::SetSerialNumber, 4},
        {"product",
         [](ReReadTest& t, const WCHAR* text) {
             return t.ZorvexWriteEepProductDescriptorWcharPhysical_(0, text);
         },
         &CEEP::SetProductDescriptor, 9},
        {"vendor",
         [](ReReadTest& t, const WCHAR* text) {
             return t.ZorvexWriteEepVendorDescriptorWcharPhysical_(0, text);
         },
         &CEEP::SetVendorDescriptor, 4},
    };
    const BridgeOptions memories[] = {Flash("MX25L3205D"), Eeprom(2), Eeprom(1)};
    // Longer than the factory texts: the chain after it moves.
    const char16_t* text = u"SWEEP-000042";
    for (const BridgeOptions& memory : memories) {
        for (const DescriptorCase& d : descriptors) {
            SCOPED_TRACE(std::string(d.name) +
                         (memory.flashPart.empty() ? " by memory commands" : " on flash"));
            const Held start = Prepare(memory);
            CEEP asked;
            Bytes own(start.memory.begin(), start.memory.begin() + 0x100);
            asked.SetConfigData(own.data(), 0x100);
            ASSERT_EQ((asked.*d.apply)("SWEEP-000042", 12), 1);
            Bytes expected(0x100);
            asked.GetConfigData(expected.data(), 0x100);

            const uint8_t opcode = memory.flashPart.empty() ? kMemoryRead : kRelayRead;
            Held clean = Sweep(
                start, opcode, d.at, [&] { return d.write(*this, text); }, kManyAnswers);
            EXPECT_EQ(Bytes(clean.memory.begin(), clean.memory.begin() + 0x100), expected);
            EXPECT_EQ(Bytes(clean.memory.begin() + 0x100, clean.memory.end()),
                      Bytes(start.memory.begin() + 0x100, start.memory.end()));
        }
    }
}

// --- The flash part's identification ----------------------------------------

TEST_F(ReReadTest, EveryPartIsIdentifiedRightOrNotAtAll) {
    for (const emulator::FlashPart& part : emulator::FlashParts()) {
        SCOPED_TRACE(part.name);
        Plug(Flash(part.name));
        WORD cleanId = 0;
        int cleanRow = -1;
        BridgeFaults counting;
        counting.alterNthRead = INT_MAX;
        counting.alterOpcode = kRelayRead;
        chip_->SetFaults(counting);
        ASSERT_EQ(ZorvexGetChipIDPhysical_(0, &cleanId, &cleanRow), 0);
        ASSERT_EQ(cleanRow, part.row);
        const int reads = chip_->ReadsAnswered();
        for (uint32_t at : {0u, 1u, 2u}) {
            for (int n = 1; n <= reads; ++n) {
                BridgeFaults once;
                once.alterNthRead = n;
                once.alterAt = at;
                once.alterOpcode = kRelayRead;
                chip_->SetFaults(once);
                WORD id = 0;
                int row = -1;
                int result = ZorvexGetChipIDPhysical_(0, &id, &row);
                if (result == 0) {
                    EXPECT_EQ(row, part.row) << "answer " << n << ", byte " << at;
                    EXPECT_EQ(id, cleanId) << "answer " << n << ", byte " << at;
                } else {
                    EXPECT_EQ(result, kNoFlashPart);
                }
            }
        }
    }
}

// The mode record and the lock it leaves: every identification, status
// and data answer altered once.
TEST_F(ReReadTest, TheRaidModeRecordAndTheLockAfterItAreRightOrFail) {
    struct Part {
        const char* name;
        uint8_t lockBits;  // its status register's protection when locked
    };
    for (const Part& part : {Part{"MX25L3205D", 0x3C}, Part{"MX25L1005", 0x0C}}) {
        SCOPED_TRACE(part.name);
        const Held start = Prepare(Flash(part.name));
        for (uint32_t at : {0u, 1u}) {
            Held clean = Sweep(start, kRelayRead, at,
                               [&] { return ZorvexSetRaidModePhysical_(0, 2, nullptr, 0); });
            EXPECT_EQ(Bytes(clean.memory.begin() + 0x10000, clean.memory.begin() + 0x10004),
                      (Bytes{0x15, 0x3E, 2, 2}))
                << "vendor id, then the mode twice";
            EXPECT_EQ(clean.status & 0x3C, part.lockBits) << "locked with the part's own value";
        }
    }
}

}  // namespace
