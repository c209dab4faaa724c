// Configuration memory through the real library's exports against emulated
// bridges: every flash part and both memory-command sizes through the
// station's configure sequence, lock and its check, firmware, the image
// update and descriptors; the progress reports a window and a progress bar
// receive; failures injected into the bridge and what they leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "config_image/ceep.h"
#include "emulator/bridge/bridge_device.h"
#include "emulator/bridge/flash_parts.h"
#include "faults_once.h"
#include "library_test.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "platform/test_window.h"
#include "platform/text.h"
#include "win32/message.h"

namespace {

using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::Eeprom;
using testing_support::Pattern;
using Bytes = std::vector<BYTE>;

// Size of the configuration image, and also the address at which firmware begins, so the tests use
// it both as a length and as an offset.
constexpr DWORD kImage = 0x100;
constexpr UINT kProgressMessage = WM_APP + 7;

BridgeOptions Flash(const std::string& part) {
    BridgeOptions options;
    options.flashPart = part;
    options.serial = "FL0001";
    return options;
}

class MemoryTest : public testing_support::OneBridgeTest {
protected:
// Declares one member per export, typed from the library's own declaration and looked up in the
// fixture's loaded library. The base class is built before these initialisers run, so lib_ is
// ready by then.
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexChipLockPhysical);
    EXPORT(ZorvexChipLockCheckPhysical);
    EXPORT(ZorvexEraseChipPhysical);
    EXPORT(ZorvexEraseFirmwarePhysical);
    EXPORT(ZorvexReadFirmwarePhysical);
    EXPORT(ZorvexWriteFirmwarePhysical);
    EXPORT(ZorvexEepromReadPhysical);
    EXPORT(ZorvexEepromWritePhysical);
    EXPORT(ZorvexEraseSectorPhysical);
    EXPORT(ZorvexWriteSectorPhysical);
    EXPORT(ZorvexReadDirectPhysical);
    EXPORT(ZorvexWriteDirectPhysical);
    EXPORT(ZorvexGetChipIDPhysical);
    EXPORT(ZorvexUpdateEepPhysical);
    EXPORT(ZorvexGetEepInfoWchar);
    EXPORT(ZorvexReadEepSnWcharPhysical);
    EXPORT(ZorvexWriteEepProductDescriptorWcharPhysical);
    EXPORT(ZorvexReadEepProductDescriptorWcharPhysical);
#undef EXPORT

    // The station's configure sequence: erase, image and firmware with a
    // blank marker, read back, then the marker and checksum, read back.
    void Configure(const Bytes& image, const Bytes& firmware) {
        // The ASSERT macros return only from this helper, so a failed step ends the sequence here
        // while the calling test goes on to its own checks.
        Bytes block = image;
        if (!firmware.empty()) {
            // Byte 11 is the firmware marker and bytes 12 and 13 its checksum. They go in as 0xFF
            // first, so a sequence that stops early leaves no marker claiming firmware that was
            // not yet read back and compared.
            std::fill_n(block.begin() + 11, 3, 0xFF);
            block.insert(block.end(), firmware.begin(), firmware.end());
        }
        DWORD length = static_cast<DWORD>(block.size());
        ASSERT_EQ(ZorvexEraseChipPhysical_(0, nullptr, 0), 0);
        ASSERT_EQ(ZorvexWriteDirectPhysical_(0, block.data(), 0, length, nullptr, 0), 0);
        Bytes back(length);
        ASSERT_EQ(ZorvexReadDirectPhysical_(0, back.data(), 0, length, nullptr, 0), 0);
        ASSERT_EQ(back, block);
        if (!firmware.empty()) {
            // Only now, with the whole block verified, do the three held-back bytes go in: three
            // bytes from offset 11 of the image to address 11.
            ASSERT_EQ(ZorvexWriteDirectPhysical_(0, image.data() + 11, 11, 3, nullptr, 0), 0);
            Bytes head(kImage);
            // This second read covers the image alone. The firmware was compared above, and the
            // caller compares it again in the bridge's memory.
            ASSERT_EQ(ZorvexEepromReadPhysical_(0, head.data(), 0, kImage, nullptr, 0), 0);
            ASSERT_EQ(head, image);
        }
    }
};

// --- Every part, both memory-command sizes -------------------------------

struct MemoryCase {
    // Becomes the test name's suffix, which googletest requires to be unique and made of letters,
    // digits and underscores. Hence the flash cases are named by row number and not by part name.
    std::string name;
    BridgeOptions options;
};

std::vector<MemoryCase> AllMemories() {
    // The 256-byte memory has to stay first, because the 64 KB list is made by dropping the first
    // entry.
    std::vector<MemoryCase> cases = {{"Eeprom256", Eeprom(1)}, {"Eeprom64K", Eeprom(2)}};
    for (const emulator::FlashPart& part : emulator::FlashParts()) {
        std::string name = "Row" + std::to_string(part.row);
        cases.push_back({name, Flash(part.name)});
    }
    return cases;
}

// All but the 256-byte memory, which has no sectors.
std::vector<MemoryCase> Memories64K() {
    std::vector<MemoryCase> cases = AllMemories();
    cases.erase(cases.begin());
    return cases;
}

class EveryMemory : public MemoryTest, public ::testing::WithParamInterface<MemoryCase> {};

// One pass per memory: identify, lock and unlock, configure, then replace and erase the firmware.
// Results are mostly checked through the bridge's own ReadMemory, so a mistake shared by the
// library's write and read paths would still show.
TEST_P(EveryMemory, ConfigureLockAndFirmwareThroughTheExports) {
    const BridgeOptions& options = GetParam().options;
    Bridge& bridge = Plug(options);
    // A null part stands for a memory-command bridge, and the branches below rely on that to
    // choose between flash and memory-command expectations.
    const emulator::FlashPart* part = emulator::FindFlashPart(options.flashPart);
    bool small = !part && options.memoryKind == 1;

    // The outputs start at values that tell whether the call stored anything: a flash part must
    // replace the row, a memory-command bridge must leave 0x1234 in the id.
    unsigned short id = 0x1234;
    int row = -1;
    ASSERT_EQ(ZorvexGetChipIDPhysical_(0, &id, &row), 0);
    if (part) {
        EXPECT_EQ(row, part->row);
    } else {
        EXPECT_EQ(id, 0x1234) << "a memory-command bridge leaves the outputs alone";
    }

    // Lock, check, unlock, check: the part's status shows it each time.
    int locked = -1;
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 1), 0);
    ASSERT_EQ(ZorvexChipLockCheckPhysical_(0, &locked), 0);
    // A memory-command bridge accepts the lock call with 0 but still reads as unlocked, so success
    // of the call alone does not mean that anything is protected.
    EXPECT_EQ(locked, part ? 1 : 0);
    if (part) {
        // The protection bits differ between parts, so the mask comes from the part's own table
        // entry.
        EXPECT_NE(bridge.FlashStatus() & part->protectBits, 0);
    }
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 0), 0);
    ASSERT_EQ(ZorvexChipLockCheckPhysical_(0, &locked), 0);
    EXPECT_EQ(locked, 0);

    Bytes image = Pattern(kImage, 3);
    image[11] = 0x5A;
    if (small) {
        // With no firmware, Configure writes the 256 bytes in one go, marker included, and skips
        // the second write.
        Configure(image, {});
        EXPECT_EQ(bridge.ReadMemory(0, kImage), image);
        Bytes firmware = Pattern(0x5C00, 1);
        // 0x5C00 bytes of firmware cannot fit behind the image in a 256-byte memory. The call must
        // refuse before it writes, or the image would be damaged.
        EXPECT_EQ(ZorvexWriteFirmwarePhysical_(0, firmware.data(), 0x5C00, nullptr, 0), -3);
        EXPECT_EQ(bridge.ReadMemory(0, kImage), image) << "nothing written";
        return;
    }
    // The two size classes of firmware, alternating over the rows.
    DWORD area = part && part->row % 2 ? 0xB800 : 0x5C00;
    // Flash parts in odd rows get 0xB800 bytes, those in even rows and the 64 KB memory-command
    // case 0x5C00.
    Bytes firmware = Pattern(area, 9);
    // The checksum is the byte sum cut to 16 bits and stored high byte first: a sum of 0x51234
    // becomes 0x1234, so byte 12 holds 0x12 and byte 13 holds 0x34. The unsigned start value keeps
    // the running sum in 32 bits, ample for 0xB800 bytes of at most 255.
    uint16_t sum = std::accumulate(firmware.begin(), firmware.end(), 0u) & 0xFFFF;
    image[12] = sum >> 8;
    image[13] = sum & 0xFF;
    Configure(image, firmware);
    EXPECT_EQ(bridge.ReadMemory(0, kImage), image);
    EXPECT_EQ(bridge.ReadMemory(kImage, area), firmware);

    // The firmware exports: the image stays, marker and checksum follow.
    Bytes other = Pattern(area, 77);
    // This export takes firmware alone, so on a flash part it has to work out the new checksum and
    // update bytes 12 and 13 itself.
    ASSERT_EQ(ZorvexWriteFirmwarePhysical_(0, other.data(), area, nullptr, 0), 0);
    Bytes back(area);
    ASSERT_EQ(ZorvexReadFirmwarePhysical_(0, back.data(), area, nullptr, 0), 0);
    EXPECT_EQ(back, other);
    Bytes head = bridge.ReadMemory(0, kImage);
    // The comparison starts at 14 because bytes 11 to 13 belong to the firmware and may change
    // with it.
    EXPECT_TRUE(std::equal(head.begin() + 14, head.end(), image.begin() + 14));
    if (part) {
        uint16_t otherSum = std::accumulate(other.begin(), other.end(), 0u) & 0xFFFF;
        EXPECT_EQ(head[11], 0x5A);
        EXPECT_EQ(head[12], otherSum >> 8);
        EXPECT_EQ(head[13], otherSum & 0xFF);
    }
    ASSERT_EQ(ZorvexEraseFirmwarePhysical_(0, nullptr, 0), 0);
    head = bridge.ReadMemory(0, kImage);
    EXPECT_TRUE(std::equal(head.begin() + 14, head.end(), image.begin() + 14));
    Bytes erased = bridge.ReadMemory(kImage, area);
    // Erased firmware reads as 0xFF on a flash part but as zeros on a memory-command bridge.
    EXPECT_EQ(erased, Bytes(area, part ? 0xFF : 0x00));
    if (part) {
        // The marker and checksum must go blank together with the firmware, or the image would
        // still announce what was erased.
        EXPECT_EQ(Bytes(head.begin() + 11, head.begin() + 14), Bytes(3, 0xFF));
    }
}

// Rewriting part of an erase unit keeps the rest of the memory, and a
// sector erase clears its range and nothing below it, on every 64 KB
// memory: each flash part (read-modify-write) and the memory-command one.
class Every64KMemory : public EveryMemory {};

// The vector named expected mirrors the whole 64 KB. Every write through the library is copied
// into it as well, so one full comparison finds a lost write and a stray change alike.
TEST_P(Every64KMemory, PartialWritesKeepTheRestAndSectorEraseClearsItsRange) {
    const BridgeOptions& options = GetParam().options;
    Bridge& bridge = Plug(options);
    constexpr DWORD kSpace = 0x10000;
    Bytes expected = Pattern(kSpace, 21);
    bridge.WriteMemory(0, expected);
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 0), 0) << "some parts power up protected";

    Bytes image = Pattern(32, 99);
    // Writes 32 bytes at address 16, inside the image and well short of a full erase unit.
    ASSERT_EQ(ZorvexEepromWritePhysical_(0, image.data(), 16, 32, nullptr, 0), 0);
    std::copy(image.begin(), image.end(), expected.begin() + 16);
    // Across the boundary of two 4 KB units.
    Bytes sector = Pattern(0x20, 55);
    // 0x1FF0 plus 0x20 ends at 0x2010, which puts 16 bytes on each side of the 0x2000 boundary.
    // Both units have to be rewritten with their other contents kept.
    ASSERT_EQ(ZorvexWriteSectorPhysical_(0, sector.data(), 0x1FF0, 0x20, nullptr, 0), 0);
    std::copy(sector.begin(), sector.end(), expected.begin() + 0x1FF0);
    ASSERT_EQ(bridge.ReadMemory(0, kSpace), expected);

    ASSERT_EQ(ZorvexEraseSectorPhysical_(0, 0x8000, 0x1000, nullptr, 0), 0);
    // A sector erase leaves 0xFF on the memory-command bridge too, unlike the firmware erase,
    // which leaves zeros there.
    EXPECT_EQ(bridge.ReadMemory(0x8000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(bridge.ReadMemory(0, 0x8000), Bytes(expected.begin(), expected.begin() + 0x8000));
}

// Each suite is instantiated by its own name, so the tests of the derived suite run only on the 64
// KB list even though it inherits the other fixture.
INSTANTIATE_TEST_SUITE_P(Memories, EveryMemory, ::testing::ValuesIn(AllMemories()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Memories, Every64KMemory, ::testing::ValuesIn(Memories64K()),
                         [](const auto& info) { return info.param.name; });

// --- Progress reports --------------------------------------------------------

struct Report {
    // Low word of wParam: 0 in the reports of a running transfer, 12 in the one that announces a
    // failure.
    WORD code;
    WORD index;
    WORD percent;
    // High word of lParam. In a failure report it carries the low 16 bits of the call's negative
    // result.
    WORD high;
};

// Keeps only the progress messages, in the order the window received them, so other window
// messages do not disturb the counts.
std::vector<Report> Reports(const platform::TestWindow& window) {
    std::vector<Report> reports;
    for (const platform::RecordedMessage& m : window.Messages()) {
        if (m.message == kProgressMessage) {
            reports.push_back(
                {LOWORD(m.wParam), HIWORD(m.wParam), LOWORD(m.lParam), HIWORD(m.lParam)});
        }
    }
    return reports;
}

TEST_F(MemoryTest, PostedReportsOfAReadInEightByteChunks) {
    Plug(Eeprom(1));
    platform::TestWindow window;
    Bytes buffer(kImage);
    ASSERT_EQ(
        ZorvexReadDirectPhysical_(0, buffer.data(), 0, kImage, window.Handle(), kProgressMessage),
        0);
    // The reports are posted, so the call can return before the window has handled them. The tests
    // wait for the expected number before they look.
    ASSERT_TRUE(window.WaitForMessages(33));
    std::vector<Report> reports = Reports(window);
    ASSERT_EQ(reports.size(), 33u) << "the start and one report per chunk, none at the end";
    EXPECT_EQ(reports[0].percent, 0);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code, 0);
        EXPECT_EQ(reports[i].index, 0);
        // Each report gives the share done before its chunk, rounded down. The second chunk
        // reports 1 * 8 * 100 / 256 = 3 and the 32nd 31 * 8 * 100 / 256 = 96, which is why the
        // last value is not 100.
        EXPECT_EQ(reports[i].percent, (i - 1) * 8 * 100 / 256);
    }
    EXPECT_EQ(reports.back().percent, 96);
}

TEST_F(MemoryTest, ProgressBarOfAFlashProgram) {
    Plug(Flash("MX25L1005"));
    ASSERT_EQ(ZorvexEraseChipPhysical_(0, nullptr, 0), 0);
    platform::TestProgressBar bar;
    Bytes data = Pattern(256, 5);
    ASSERT_EQ(ZorvexWriteDirectPhysical_(0, data.data(), 0, 256, bar.Handle(), 0), 0);
    // Three set-up messages and one step for each of the eight chunks of 32 bytes make 11.
    ASSERT_TRUE(bar.WaitForMessages(11));
    std::vector<platform::RecordedMessage> seen = bar.Messages();
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen[0].message, PBM_SETRANGE);
    // The range is counted in chunks, not bytes: 256 / 32 = 8, so eight steps of 1 fill the bar
    // exactly.
    EXPECT_EQ(seen[0].lParam, MAKELPARAM(0, 8));
    EXPECT_EQ(seen[1].message, PBM_SETSTEP);
    EXPECT_EQ(seen[1].wParam, 1u);
    EXPECT_EQ(seen[2].message, PBM_SETPOS);
    for (size_t i = 3; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].message, PBM_STEPIT);
    }
}

TEST_F(MemoryTest, AFailedChunkReportsOnceAndKeepsWhatWasWritten) {
    Bridge& bridge = Plug(Eeprom(2));
    Bytes before = bridge.ReadMemory(0, kImage);
    BridgeFaults faults;
    // A command that touches byte 128 fails. With 32-byte chunks, those at 0, 32, 64 and 96
    // succeed and the fifth does not.
    faults.failRange = BridgeFaults::Range{BridgeFaults::Space::Memory, 128, 1};
    bridge.SetFaults(faults);
    platform::TestWindow window;
    Bytes data = Pattern(kImage, 11);
    EXPECT_EQ(
        ZorvexWriteDirectPhysical_(0, data.data(), 0, kImage, window.Handle(), kProgressMessage),
        -92);
    ASSERT_TRUE(window.WaitForMessages(6));
    std::vector<Report> reports = Reports(window);
    // One report at the start, four for the good chunks and one for the failed chunk, which sends
    // its failure report in place of a normal one.
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports.back().code, 12);
    EXPECT_EQ(reports.back().percent, 50);
    // This is -92 cut to 16 bits: 0x10000 - 92 = 0xFFA4. The 50 above is 128 * 100 / 256.
    EXPECT_EQ(reports.back().high, 0xFFA4);
    bridge.SetFaults({});
    Bytes now = bridge.ReadMemory(0, kImage);
    // Nothing is rolled back: the first 128 bytes are the new data, and everything from the failed
    // chunk on is still the old content.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 128, now.begin()));
    EXPECT_TRUE(std::equal(before.begin() + 128, before.end(), now.begin() + 128));

    // A progress bar is set back to 0 instead.
    bridge.SetFaults(faults);
    platform::TestProgressBar bar;
    EXPECT_EQ(ZorvexWriteDirectPhysical_(0, data.data(), 0, kImage, bar.Handle(), 0), -92);
    // Three set-up messages, four steps and the reset make eight. The count matters because the
    // set-up itself contains a PBM_SETPOS, which would otherwise pass for the reset.
    ASSERT_TRUE(bar.WaitForMessages(8));
    EXPECT_EQ(bar.Messages().back().message, PBM_SETPOS);
    EXPECT_EQ(bar.Messages().back().wParam, 0u);
}

// --- Mended faults -----------------------------------------------------------

// The memory-command chip erase zeroes 0x0000-0x6FFF in the memory's
// chunks, whatever its size; a 64 KB memory keeps what lies above.
TEST_F(MemoryTest, ChipEraseZeroesTheFirst28KOfAMemoryCommandMemory) {
    struct Case {
        uint8_t kind;
        DWORD size;
        // 0x7000 bytes divided by the chunk size: 28672 / 32 = 896 for the 64 KB memory and 28672
        // / 8 = 3584 for the 256-byte one, which gets commands for the full 28 KB although it is
        // smaller.
        int commands;
    };
    for (const Case& c : {Case{2, 0x10000, 896}, Case{1, 0x100, 3584}}) {
        SCOPED_TRACE(c.size);
        Bridge& bridge = Plug(Eeprom(c.kind));
        bridge.WriteMemory(0, Pattern(c.size, 1));
        // Empty for the 256-byte memory, where the later comparison of the upper part then has
        // nothing to compare.
        Bytes top = bridge.ReadMemory(0x7000, c.size > 0x7000 ? c.size - 0x7000 : 0);
        platform::TestProgressBar bar;
        ASSERT_EQ(ZorvexEraseChipPhysical_(0, bar.Handle(), 0), 0);
        EXPECT_EQ(bridge.ReadMemory(0, std::min<DWORD>(c.size, 0x7000)),
                  Bytes(std::min<DWORD>(c.size, 0x7000), 0));
        EXPECT_EQ(bridge.ReadMemory(0x7000, top.size()), top) << "0x7000 and above stay";
        ASSERT_TRUE(bar.WaitForMessages(3 + c.commands));
        std::vector<platform::RecordedMessage> seen = bar.Messages();
        EXPECT_EQ(seen[0].message, PBM_SETRANGE);
        EXPECT_EQ(seen[0].lParam, MAKELPARAM(0, c.commands));
        EXPECT_EQ(seen.size(), 3u + c.commands) << "one step per command";
    }
}

TEST_F(MemoryTest, RangesPastTheMemoryAreRefusedAndEmptyOnesDivideByNothing) {
    Bridge& bridge = Plug(Eeprom(1));
    Bytes image = bridge.ReadMemory(0, kImage);
    Bytes data(0x20, 0xAB);
    // 0xF0 plus 0x20 is 0x110, 16 bytes past the end, so the whole write is refused and not just
    // its tail.
    EXPECT_EQ(ZorvexWriteDirectPhysical_(0, data.data(), 0xF0, 0x20, nullptr, 0), -5)
        << "a 256-byte memory would wrap onto the image";
    EXPECT_EQ(bridge.ReadMemory(0, kImage), image);
    Plug(Eeprom(2));
    EXPECT_EQ(ZorvexWriteDirectPhysical_(0, data.data(), 0xFFF0, 0x20, nullptr, 0), -5);
    // 0x10000 is the first address past a 64 KB memory, so even a single byte there is out of
    // range.
    EXPECT_EQ(ZorvexReadDirectPhysical_(0, data.data(), 0x10000, 1, nullptr, 0), -5);
    platform::TestWindow window;
    // A length of 0 succeeds and sends the start report alone, with no share to work out from a
    // zero total.
    EXPECT_EQ(ZorvexReadDirectPhysical_(0, data.data(), 0x40, 0, window.Handle(), kProgressMessage),
              0);
    ASSERT_TRUE(window.WaitForMessages(1));
    ASSERT_EQ(Reports(window).size(), 1u);
    EXPECT_EQ(Reports(window)[0].percent, 0);
}

// What the read exports answer is shown, saved and written back by their
// callers: with any one answer altered each answers the bytes the memory
// holds, and with any one command failed those bytes or a failure (a flash
// part left unidentified fails the call).
TEST_F(MemoryTest, EachReadExportAnswersWhatTheMemoryHoldsWhateverOneReplyDid) {
    struct Read {
        const char* name;
        // The firmware export takes no address, so for that entry this only tells the comparison
        // where in the memory to look.
        DWORD address;
        DWORD length;
    };
    // The three ranges end at 0x230, 0x100 and 0x300, all inside the 0x400 bytes of pattern
    // written below.
    const Read reads[] = {
        {"direct", 0x1F0, 0x40}, {"eeprom", 0, kImage}, {"firmware", kImage, 0x200}};
    for (const BridgeOptions& options : {Eeprom(2), Flash("MX25L1005")}) {
        Bridge& bridge = Plug(options);
        bridge.WriteMemory(0, Pattern(0x400, 9));
        for (const Read& r : reads) {
            auto call = [&](BYTE* into) {
                if (std::string(r.name) == "direct") {
                    return ZorvexReadDirectPhysical_(0, into, r.address, r.length, nullptr, 0);
                }
                if (std::string(r.name) == "eeprom") {
                    return ZorvexEepromReadPhysical_(0, into, r.address, r.length, nullptr, 0);
                }
                return ZorvexReadFirmwarePhysical_(0, into, r.length, nullptr, 0);
            };
            Bytes back(r.length);
            // The faults are built around a run of the same call that has to succeed, so each
            // entry is tried against a call known to work without it.
            const auto faults = testing_support::EachFaultOnce(
                bridge, 8, {}, [&] { ASSERT_EQ(call(back.data()), 0); }, {0, 17});
            for (const auto& [name, fault] : faults) {
                SCOPED_TRACE(std::string(r.name) + " " + name);
                // Clears the bytes of the previous call, which would otherwise look like a correct
                // answer from a call that stored nothing.
                std::fill(back.begin(), back.end(), 0);
                bridge.SetFaults(fault);
                const int result = call(back.data());
                bridge.SetFaults({});
                if (fault.alterNthRead != 0) {
                    EXPECT_EQ(result, 0) << "two of three reads are sound";
                }
                // A failed command may fail the call, but a call that reports success must have
                // delivered the true bytes.
                if (result == 0) {
                    EXPECT_EQ(back, bridge.ReadMemory(r.address, r.length));
                }
            }
        }
    }
}

TEST_F(MemoryTest, ARetriedFirmwareWriteNeverAnnouncesFirmwareItDoesNotHold) {
    Bridge& bridge = Plug(Flash("MX25L1005"));
    Bytes firmware = Pattern(0x5C00, 2);
    int before = bridge.CommandCount();
    ASSERT_EQ(ZorvexWriteFirmwarePhysical_(0, firmware.data(), 0x5C00, nullptr, 0), 0);
    // The number of commands in an undisturbed write, measured so that the faults below can be
    // placed by position and not by a fixed count.
    int whole = bridge.CommandCount() - before;
    // The first attempt fails in its read-back, after the marker went in;
    // the second loses the device while it programs the firmware.
    BridgeFaults faults;
    faults.failNth = whole - 5;
    faults.vanishAfter = whole + 2000;
    bridge.SetFaults(faults);
    // Only a failure is required, not a particular code, since the point here is what stays in the
    // memory.
    EXPECT_LT(ZorvexWriteFirmwarePhysical_(0, firmware.data(), 0x5C00, nullptr, 0), 0);
    Bytes head = bridge.ReadMemory(0, kImage + 32);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.begin() + 32, head.begin() + kImage))
        << "the second attempt was programming";
    EXPECT_EQ(head[11], 0xFF) << "no marker over a firmware not all there";
}

// --- Failures injected at each step ---------------------------------------

TEST_F(MemoryTest, FlashStepsFailWithTheirCodes) {
    struct Case {
        const char* what;
        BridgeFaults faults;
        // The results expected from the three calls below, in the order they are made.
        int erase, write, read;
    };
    BridgeFaults noSelect;
    noSelect.failOpcode = 0xD3;
    BridgeFaults noRead;
    noRead.failRange = BridgeFaults::Range{BridgeFaults::Space::Memory, 0, 0x10000};
    BridgeFaults corrupt;
    corrupt.corruptReads = true;
    // A failed select stops all three calls with the same code, while failing addressed commands
    // give each its own. With corrupted reads only the erase fails, because it checks its result
    // by reading; the write and the read still answer 0.
    for (const auto& [what, faults, erase, write, read] :
         {Case{"no select", noSelect, -68, -68, -68},
          Case{"addressed commands fail", noRead, -91, -92, -93},
          Case{"reads corrupt", corrupt, -91, 0, 0}}) {
        SCOPED_TRACE(what);
        Bridge& bridge = Plug(Flash("MX25L1005"));
        bridge.SetFaults(faults);
        Bytes data(64, 0x11);
        EXPECT_EQ(ZorvexEraseChipPhysical_(0, nullptr, 0), erase);
        EXPECT_EQ(ZorvexWriteDirectPhysical_(0, data.data(), 0x200, 64, nullptr, 0), write);
        EXPECT_EQ(ZorvexReadDirectPhysical_(0, data.data(), 0x200, 64, nullptr, 0), read);
    }
}

TEST_F(MemoryTest, LockFailuresAndLockCheckFailure) {
    Bridge& bridge = Plug(Flash("MX25L1005"));
    BridgeFaults faults;
    faults.failOpcode = 0xD6;  // nothing comes back from the flash
    bridge.SetFaults(faults);
    // Starts at 7 to show that a failed check still stores 0, so callers have to look at the
    // result before they trust the value.
    int locked = 7;
    EXPECT_EQ(ZorvexChipLockCheckPhysical_(0, &locked), -68);
    EXPECT_EQ(locked, 0);
    bridge.SetFaults({});
    // Identification passes, the status poll never sees the part ready.
    faults = {};
    faults.stayBusy = true;
    bridge.SetFaults(faults);
    EXPECT_EQ(ZorvexChipLockPhysical_(0, 1), -68);
}

// A status write the part accepts but does not apply is no lock change:
// the library reads the protection back.
TEST_F(MemoryTest, ALockOrUnlockThatDoesNotTakeIsAFailure) {
    Bridge& bridge = Plug(Flash("MX25L1005"));
    BridgeFaults faults;
    faults.statusWritesIgnored = true;
    int locked = 7;

    // The part is locked for real before the fault goes in, so the ignored unlock has a state to
    // fail against. The second half does the same from the unlocked side, where the code is -95
    // and not -96.
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 1), 0);
    bridge.SetFaults(faults);
    EXPECT_EQ(ZorvexChipLockPhysical_(0, 0), -96);
    EXPECT_EQ(ZorvexChipLockCheckPhysical_(0, &locked), 0);
    EXPECT_EQ(locked, 1);

    bridge.SetFaults({});
    ASSERT_EQ(ZorvexChipLockPhysical_(0, 0), 0);
    bridge.SetFaults(faults);
    EXPECT_EQ(ZorvexChipLockPhysical_(0, 1), -95);
    EXPECT_EQ(ZorvexChipLockCheckPhysical_(0, &locked), 0);
    EXPECT_EQ(locked, 0);
}

// --- Image update and descriptors -------------------------------------------

class ImageUpdateTest : public MemoryTest {
protected:
    // The update writes its log to the working directory, so each test gets an empty folder as its
    // own. Emptying it first keeps a log of an earlier run from being found by Log().
    void SetUp() override {
        dir_ = std::filesystem::path(platform::TestStateFolder()) / "image_update";
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        MemoryTest::TearDown();
        // The working directory belongs to the whole process, so it is put back for the tests that
        // follow.
        std::filesystem::current_path(previous_);
    }
    std::u16string EepFile(bool withFirmware) {
        CEEP image(0x4F64);
        if (withFirmware) {
            Bytes firmware = Pattern(0x6000, 4);
            // EXPECT and not ASSERT, because googletest's ASSERT macros can only be used in
            // functions that return void.
            EXPECT_EQ(image.SetFirmware(firmware.data(), static_cast<int>(firmware.size())), 1);
        }
        std::string path = (dir_ / (withFirmware ? "fw.eep" : "plain.eep")).string();
        EXPECT_EQ(image.SaveEepFile(platform::WidenBytes(path).c_str()), 1);
        // Keeps the saved image's 256 bytes, so tests can compare the device or the reported ids
        // with what went into the file.
        image_ = Bytes(image.config, image.config + kImage);
        return platform::WidenBytes(path);
    }
    std::string Log() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("Quantrel_Log-", 0) == 0) {
                // Binary mode keeps the line endings as they are on disk, which the tests compare
                // exactly.
                std::ifstream in(entry.path(), std::ios::binary);
                std::string bytes(std::istreambuf_iterator<char>(in), {});
                std::string narrow;
                // Skips the two leading bytes and then takes the low byte of each 16-bit unit: 41
                // 00 31 00 becomes "A1". That is enough for the plain ASCII these tests log, and
                // an odd last byte is ignored.
                for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
                    narrow.push_back(bytes[i]);
                }
                return narrow;
            }
        }
        return "";
    }
    std::filesystem::path dir_, previous_;
    Bytes image_;
};

TEST_F(ImageUpdateTest, UpdateWritesImageAndFirmwareLocksAndLogsTheSerialAsText) {
    Bridge& bridge = Plug(Flash("MX25L3205D"));
    std::u16string path = EepFile(true);
    // The serial contains format specifiers on purpose. It must reach both the log and the device
    // as plain characters.
    ASSERT_EQ(ZorvexUpdateEepPhysical_(0, path.c_str(), u"SN%s%n01", nullptr, 0), 0);
    Bytes head = bridge.ReadMemory(0, kImage);
    EXPECT_EQ(head[11], 0x5A);
    // Only the marker and checksum are compared with the file, since the update also puts the
    // given serial into the image.
    EXPECT_EQ(Bytes(head.begin() + 12, head.begin() + 14),
              Bytes(image_.begin() + 12, image_.begin() + 14));
    EXPECT_NE(bridge.FlashStatus() & 0x3C, 0) << "locked at the end";
    EXPECT_EQ(Log(), "SN%s%n01 configure success\r\r\n");

    // Zeroed beforehand so that the text compared below ends properly whether or not the call
    // terminates it.
    WCHAR serial[64] = {};
    ASSERT_EQ(ZorvexReadEepSnWcharPhysical_(0, serial, sizeof serial), 0);
    EXPECT_EQ(std::u16string(serial), u"SN%s%n01");
    // The buffer length is in bytes: 64 characters of two bytes are 128, and 129 is refused.
    EXPECT_EQ(ZorvexReadEepSnWcharPhysical_(0, serial, 129), -110);
    Bytes locked = bridge.ReadMemory(0, kImage);
    EXPECT_EQ(ZorvexWriteEepProductDescriptorWcharPhysical_(0, u"Box"), -90)
        << "a locked flash is not unlocked for a descriptor";
    EXPECT_EQ(bridge.ReadMemory(0, kImage), locked);
}

TEST_F(ImageUpdateTest, UpdateFailuresAreLoggedWithTheirCode) {
    Bridge& bridge = Plug(Flash("MX25L1005"));
    std::u16string path = EepFile(false);
    EXPECT_EQ(ZorvexUpdateEepPhysical_(0, u"missing.eep", u"A1", nullptr, 0), -42);
    std::u16string tooLong(34, u'9');
    EXPECT_EQ(ZorvexUpdateEepPhysical_(0, path.c_str(), tooLong.c_str(), nullptr, 0), -5);
    BridgeFaults faults;
    faults.corruptReads = true;
    bridge.SetFaults(faults);
    EXPECT_EQ(ZorvexUpdateEepPhysical_(0, path.c_str(), u"B2", nullptr, 0), -91);
    // Three calls fail but only two lines appear, because the serial of 34 characters is refused
    // without a log entry. Codes are padded to four digits, so -42 is logged as -0042.
    EXPECT_EQ(Log(),
              "A1 configure fail error code -0042\r\r\nB2 configure fail error code -0091\r\r\n");
}

TEST_F(ImageUpdateTest, DescriptorsReadAndReplacedOnAMemoryCommandBridge) {
    Plug(Eeprom(2));
    std::u16string path = EepFile(false);
    ASSERT_EQ(ZorvexUpdateEepPhysical_(0, path.c_str(), u"SERIAL0042", nullptr, 0), 0);
    ASSERT_EQ(ZorvexWriteEepProductDescriptorWcharPhysical_(0, u"Station Box"), 0);
    WCHAR text[64];
    // The filler shows where the call stops writing: "Station Box" has 11 characters, so index 11
    // must still hold it.
    std::fill(std::begin(text), std::end(text), u'#');
    ASSERT_EQ(ZorvexReadEepProductDescriptorWcharPhysical_(0, text, sizeof text), 0);
    EXPECT_EQ(std::u16string(text, 11), u"Station Box");
    EXPECT_EQ(text[11], u'#') << "no terminating zero";
    ASSERT_EQ(ZorvexReadEepSnWcharPhysical_(0, text, sizeof text), 0);
    // Only the first 10 characters are compared, as the buffer still holds the end of the product
    // text behind them.
    EXPECT_EQ(std::u16string(text, 10), u"SERIAL0042") << "the serial moved with the chain";
    EXPECT_EQ(ZorvexWriteEepProductDescriptorWcharPhysical_(0, u""), -110);
}

// An image whose firmware the memory cannot hold is refused before the
// erase: the device keeps its image, and the failure is logged.
TEST_F(ImageUpdateTest, FirmwareThatDoesNotFitLeavesTheMemoryAsItWas) {
    Bridge& bridge = Plug(Eeprom(1));
    std::u16string path = EepFile(true);
    Bytes before = bridge.ReadMemory(0, kImage);
    ASSERT_NE(before, Bytes(kImage, 0xFF));
    EXPECT_EQ(ZorvexUpdateEepPhysical_(0, path.c_str(), u"C3", nullptr, 0), -92);
    EXPECT_EQ(bridge.ReadMemory(0, kImage), before);
    EXPECT_EQ(Log(), "C3 configure fail error code -0092\r\r\n");
}

// Each text gets at most its given length of characters: none for a length
// of 0, which fails the call after the ids are stored.
TEST_F(ImageUpdateTest, ImageInformationWritesNoMoreThanEachTextsLength) {
    // No bridge is plugged in: this export works from the file alone.
    std::u16string path = EepFile(false);
    struct Case {
        int vendorLength, productLength, serialLength;
        int result;
    };
    // Each text in turn gets length 0 while the others keep 33, and the last case gives all three
    // room and must succeed.
    for (const Case& c :
         {Case{0, 33, 33, -5}, Case{33, 0, 33, -5}, Case{33, 33, 0, -5}, Case{33, 33, 33, 0}}) {
        SCOPED_TRACE(c.vendorLength * 100 + c.productLength * 10 + c.serialLength);
        WCHAR vendor[40], product[40], serial[40];
        for (WCHAR* text : {vendor, product, serial}) {
            std::fill_n(text, 40, u'#');
        }
        WORD vid = 0, pid = 0, rev = 0, checksum = 7;
        EXPECT_EQ(ZorvexGetEepInfoWchar_(path.c_str(), &vid, &pid, &rev, &checksum, vendor,
                                         c.vendorLength, product, c.productLength, serial,
                                         c.serialLength),
                  c.result);
        // The vendor id is stored low byte first at offsets 2 and 3. It is checked in the failing
        // cases too, since the ids are filled in before the lengths can fail the call.
        EXPECT_EQ(vid, image_[2] | image_[3] << 8);
        const std::pair<WCHAR*, int> texts[] = {
            {vendor, c.vendorLength}, {product, c.productLength}, {serial, c.serialLength}};
        for (const auto& [text, length] : texts) {
            // Looks at the first character past the allowed length: index 33 of 40, or index 0 for
            // a length of 0, where not even a terminator may be written.
            EXPECT_EQ(text[length], u'#') << "nothing written past the text's length";
        }
    }
}

}  // namespace
