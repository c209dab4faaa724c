// The disk and GPIO exports of the real library against emulated bridges:
// the read/write test's passes and failures (data kept, files gone), the
// partition table read back from the medium, formats with scripted
// progress and failures, one format at a time, and the board's pins.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "emulator/format_library.h"
#include "faults_once.h"
#include "host_disk.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/modules.h"
#include "platform/test_window.h"
#include "platform/volume.h"
#include "win32/fmifs.h"
#include "win32/library.h"
#include "win32/message.h"
#include "win32/volume.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;

constexpr DWORD kTestBytes = 2 * 1048576 + 65536 + 4096;  // the last command carries a rest
constexpr DWORD kStart = 1000;
constexpr UINT kProgress = 0x8123;

BridgeOptions Plain(uint64_t sectors = 1 << 17) {
    BridgeOptions options;
    options.diskSectors = sectors;
    options.cdromArea = false;  // medium sector = public sector: what the exports wrote is readable
    return options;
}

// Bridges on the station hub's first ports, with the given letters.
BenchSpec Station(std::vector<BridgeOptions> bridges, std::vector<std::string> letters) {
    std::vector<testing_support::DeviceMaker> makers;
    for (size_t i = 0; i < bridges.size(); ++i) {
        BridgeOptions options = bridges[i];
        options.serial = emulator::DefaultBenchSerial(static_cast<int>(i) + 1);
        makers.push_back(BridgeMaker(options));
    }
    BenchSpec spec = emulator::StationBench(makers);
    for (size_t i = 0; i < letters.size(); ++i) {
        spec.devices[i].driveLetters = letters[i];
    }
    return spec;
}

std::vector<uint8_t> MediumBytes(emulator::Bridge& chip, uint64_t lba, uint32_t count) {
    std::vector<uint8_t> bytes(count * 512u);
    chip.Medium().Read(lba, count, bytes.data());
    return bytes;
}

struct TestResult {
    int code;
    double writeMBs = -7, readMBs = -7;
    int compareError = 0, lowRead = -7, lowWrite = -7, errorPort = -7;
};

class DiskExportsTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexReadWriteSectorTestPhysical) sectorTest_ =
        ZORVEX_EXPORT(lib_, ZorvexReadWriteSectorTestPhysical);
    decltype(&ZorvexWriteVendorPartitionPhysical) partition_ =
        ZORVEX_EXPORT(lib_, ZorvexWriteVendorPartitionPhysical);
    decltype(&ZorvexFormatPartition) format_ = ZORVEX_EXPORT(lib_, ZorvexFormatPartition);

    void TearDown() override {
        LibraryTest::TearDown();
        emulator::ResetFormatLibrary();
        platform::ResetModuleAbsence();
    }

    // One bridge of these options, without a letter, on a bench of its own,
    // that can be told to refuse writes.
    std::shared_ptr<testing_support::WriteLimitedBridge> PlugLimited(
        BridgeOptions options, std::unique_ptr<Bench>* bench) {
        options.serial = emulator::DefaultBenchSerial(1);
        auto chip = std::make_shared<testing_support::WriteLimitedBridge>(options);
        *bench =
            std::make_unique<Bench>(emulator::StationBench({testing_support::ChipMaker(chip)}));
        EXPECT_EQ(enumerate_(nullptr, 0), 1);
        return chip;
    }

    TestResult RunTest(int index, DWORD bytes, HWND window = nullptr, UINT message = 0) {
        TestResult r{};
        r.code = sectorTest_(index, kStart, &r.writeMBs, &r.readMBs, &r.compareError, &r.lowRead,
                             &r.lowWrite, &r.errorPort, bytes, window, message);
        return r;
    }
};

TEST_F(DiskExportsTest, SectorPassMeasuresAndLeavesTheAreaAsItWas) {
    platform::UseVirtualClock(1'700'000'000'000'000);
    BridgeOptions options = Plain();
    options.latency = emulator::LatencyProfile::Realistic();
    Bench bench(Station({options}, {""}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    std::vector<uint8_t> before(kTestBytes);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    chip.Medium().Write(kStart, kTestBytes / 512, before.data());

    platform::TestProgressBar bar;
    TestResult r = RunTest(0, kTestBytes, bar.Handle(), 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_GT(r.writeMBs, 0.0) << "the virtual clock moved with each command";
    EXPECT_GT(r.readMBs, 0.0);
    EXPECT_EQ(r.compareError, 0);
    EXPECT_EQ(r.errorPort, -1);
    EXPECT_EQ(r.lowRead, 0);
    EXPECT_EQ(r.lowWrite, 0);
    EXPECT_EQ(MediumBytes(chip, kStart, kTestBytes / 512), before);
    // Six runs of 34 commands (the last one the rest), each a bar run of its
    // own: range, step, position 0, then a step per command. The four timed
    // steps, the save read again and the put-back read back.
    ASSERT_TRUE(bar.WaitForMessages(6 * (3 + 34)));
    int resets = 0;
    for (const platform::RecordedMessage& m : bar.Messages()) {
        resets += m.message == PBM_SETPOS && m.wParam == 0;
    }
    EXPECT_EQ(resets, 6);
    platform::UseRealClock();
}

// On the default bench data take the time their link allows, so the test
// through the device's letter reports what each link can carry.
TEST_F(DiskExportsTest, OnTheDefaultBenchEachLinkSpeedGivesRatesInItsRange) {
    struct Case {
        const char* name;
        emulator::UsbSpeed speed;
        double low, high;  // MB/s
    };
    const Case cases[] = {
        {"full speed", emulator::UsbSpeed::Full, 0.8, 1.2},
        {"high speed", emulator::UsbSpeed::High, 35, 40},
        {"SuperSpeed", emulator::UsbSpeed::Super, 250, 400},
    };
    platform::UseVirtualClock(1'700'000'000'000'000);
    BenchSpec spec = emulator::DefaultBench();
    spec.devices.resize(1);
    Bench bench(spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bench.Replug("port1", c.speed));
        char letters[32] = {};
        ASSERT_EQ(enumerate_(letters, sizeof letters), 1);
        ASSERT_EQ(letters[0], 'E');
        TestResult r = RunTest(0, 4 * 1048576);
        EXPECT_EQ(r.code, 0);
        EXPECT_GE(r.writeMBs, c.low);
        EXPECT_LE(r.writeMBs, c.high);
        EXPECT_GE(r.readMBs, c.low);
        EXPECT_LE(r.readMBs, c.high);
        close_();
    }
    platform::UseRealClock();
}

// With a message, each of the pass's six runs (the four timed loops, the
// save read again, the put-back read back) posts code 1 (reads too) under
// the device's index: 0 % at the start, then the percent of the
// bytes before each command, so the last report stays below 100.
TEST_F(DiskExportsTest, SectorPassPostsEachLoopsProgress) {
    constexpr DWORD kBytes = 3 * 65536 + 4096;
    Bench bench(Station({Plain(), Plain()}, {"", ""}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    platform::TestWindow window;
    EXPECT_EQ(RunTest(1, kBytes, window.Handle(), kProgress).code, 0);
    const LPARAM loop[] = {0, 0, 32, 65, 97};
    ASSERT_TRUE(window.WaitForMessages(6 * std::size(loop)));
    std::vector<platform::RecordedMessage> seen = window.Messages();
    ASSERT_EQ(seen.size(), 6 * std::size(loop));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].message, kProgress);
        EXPECT_EQ(seen[i].wParam, WPARAM{1} << 16 | 1);
        EXPECT_EQ(seen[i].lParam, loop[i % std::size(loop)]);
    }
}

TEST_F(DiskExportsTest, SectorPassFailuresFailTheTestAndKeepTheData) {
    // Commands of a pass over 2 x 64 KiB: save 1-2, the save read again
    // 3-4, pattern 5-6, read back 7-8, restore 9-10, the restore read back
    // 11-12.
    constexpr DWORD kBytes = 2 * 65536;
    struct Case {
        const char* name;
        BridgeFaults faults;
        int code;
    };
    auto nth = [](int n) {
        BridgeFaults f;
        f.failNth = n;
        return f;
    };
    BridgeFaults corrupt;
    corrupt.corruptReads = true;
    const Case cases[] = {
        {"the first save read, though the second succeeds", nth(1), -44},
        {"the first pattern write, though the second succeeds", nth(5), -44},
        {"the read-back after the pattern write", nth(7), -44},
        {"the restore itself, written again", nth(10), -44},
        // Every read altered the same way: the copy is believed as read,
        // and the put-back never reads back as it: the area differs.
        {"data that come back altered", corrupt, -144},
    };
    Bench bench(Station({Plain()}, {""}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    std::vector<uint8_t> before(kBytes, 0x5C);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.Medium().Write(kStart, kBytes / 512, before.data());
        chip.SetFaults(c.faults);
        TestResult r = RunTest(0, kBytes);
        chip.SetFaults({});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.writeMBs, 0.0);
        EXPECT_EQ(r.readMBs, 0.0);
        EXPECT_EQ(r.compareError, -1);
        EXPECT_EQ(r.errorPort, 0);
        EXPECT_EQ(r.lowRead, 0);
        if (c.code == -144) {
            EXPECT_NE(MediumBytes(chip, kStart, kBytes / 512), before);
        } else {
            EXPECT_EQ(MediumBytes(chip, kStart, kBytes / 512), before)
                << "the saved data went back after the failure";
        }
    }
    EXPECT_EQ(RunTest(0, 1000).code, -44) << "a count that is no whole number of sectors";
    EXPECT_EQ(RunTest(3, kBytes).code, -5);
}

// Each command of a pass failed once, and each answer with data altered
// once (the save's among them): 0 leaves the area as it was and passes;
// -144 is answered only while the area differs; any other answer leaves the
// area as it was. An area whose every write after the pattern's first is
// refused cannot get its copy back: -144, with the first piece differing.
TEST_F(DiskExportsTest, SectorPassBelievesItsCopyAndReadsItsPutBackAgain) {
    constexpr DWORD kBytes = 2 * 65536 + 4096;
    std::unique_ptr<Bench> bench;
    auto chip = PlugLimited(Plain(), &bench);
    std::vector<uint8_t> before(kBytes);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    auto seed = [&] { chip->Medium().Write(kStart, kBytes / 512, before.data()); };
    seed();
    const auto faults = testing_support::EachFaultOnce(
        *chip, 24, {}, [&] { ASSERT_EQ(RunTest(0, kBytes).code, 0); }, {0, 4000});
    int answers[2] = {};  // failures, successes: the faults bite, and some miss
    for (const auto& [name, fault] : faults) {
        SCOPED_TRACE(name);
        seed();
        chip->SetFaults(fault);
        TestResult r = RunTest(0, kBytes);
        chip->SetFaults({});
        ++answers[r.code == 0];
        const std::vector<uint8_t> after = MediumBytes(*chip, kStart, kBytes / 512);
        if (r.code == -144) {
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before) << r.code;
        }
        if (r.code == 0) {
            EXPECT_EQ(r.compareError, 0);
        } else {
            EXPECT_EQ(r.compareError, -1);
        }
    }
    EXPECT_GT(answers[0], 0);
    EXPECT_GT(answers[1], 0);

    // The short form tests from sector 0, the partition record's sector:
    // each of its save's reads altered once leaves it as it was.
    auto shortForm = ZORVEX_EXPORT(lib_, ZorvexReadWriteTestPhysical);
    const std::vector<uint8_t> record(512, 0x6B);
    for (int nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE("the short form, read " + std::to_string(nth) + " altered");
        chip->Medium().Write(0, 1, record.data());
        BridgeFaults once;
        once.alterNthRead = nth;
        chip->SetFaults(once);
        double w = 0, rd = 0;
        int compare = 0;
        const int code = shortForm(0, &w, &rd, &compare, 65536);
        chip->SetFaults({});
        EXPECT_TRUE(code == 0 || code == -133) << code;
        EXPECT_EQ(MediumBytes(*chip, 0, 1), record);
    }

    seed();
    chip->Limit(0x2A, 1);
    TestResult r = RunTest(0, kBytes);
    chip->Unlimit();
    EXPECT_EQ(r.code, -144);
    const std::vector<uint8_t> after = MediumBytes(*chip, kStart, kBytes / 512);
    EXPECT_NE(std::vector<uint8_t>(after.begin(), after.begin() + 65536),
              std::vector<uint8_t>(before.begin(), before.begin() + 65536));
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 65536, after.end()),
              std::vector<uint8_t>(before.begin() + 65536, before.end()));
}

// A disk past 2^32 sectors whose sectors from 2^32 on fail every command.
// A range whose end a 32-bit sector number cannot name fails before the
// save step's first command, as a failed step of the first disk; wrapped,
// it wrote its pattern over sectors 0..7Fh. A test of nothing fails too.
TEST_F(DiskExportsTest, SectorPassRangesAtThirtyTwoBits) {
    struct Case {
        DWORD start, bytes;
        int code;
    };
    const Case cases[] = {
        {0xFFFFFF80, 0x20000, -44},
        {0xFFFFFF80, 0x10000, -44},  // ends at 2^32, a number 32 bits do not hold
        {0xFFFFFF00, 0x10000, 0},    // ends at FFFFFF80h
        {0, 0, -44},
    };
    Bench bench(Station({Plain(uint64_t{1} << 33)}, {""}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    BridgeFaults upperHalf;
    upperHalf.failRange =
        BridgeFaults::Range{BridgeFaults::Space::Sector, uint64_t{1} << 32, uint64_t{1} << 32};
    chip.SetFaults(upperHalf);
    const std::vector<uint8_t> planted(0x80 * 512, 0xA7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        for (uint64_t lba : {uint64_t{0}, uint64_t{0xFFFFFE80}, uint64_t{0xFFFFFF80}}) {
            chip.Medium().Write(lba, 0x80, planted.data());
        }
        int before = chip.CommandCount();
        TestResult r{};
        r.code = sectorTest_(0, c.start, &r.writeMBs, &r.readMBs, &r.compareError, &r.lowRead,
                             &r.lowWrite, &r.errorPort, c.bytes, nullptr, 0);
        EXPECT_EQ(r.code, c.code);
        for (uint64_t lba : {uint64_t{0}, uint64_t{0xFFFFFE80}, uint64_t{0xFFFFFF80}}) {
            EXPECT_EQ(MediumBytes(chip, lba, 0x80), planted) << lba;
        }
        if (c.code == 0) {
            EXPECT_EQ(r.compareError, 0);
            EXPECT_EQ(r.errorPort, -1);
            continue;
        }
        EXPECT_EQ(chip.CommandCount(), before) << "no command sent";
        EXPECT_EQ(r.writeMBs, 0.0);
        EXPECT_EQ(r.readMBs, 0.0);
        EXPECT_EQ(r.compareError, -1);
        EXPECT_EQ(r.lowRead, 0);
        EXPECT_EQ(r.lowWrite, 0);
        EXPECT_EQ(r.errorPort, 0);
    }
}

TEST_F(DiskExportsTest, FilePassLeavesNoTemporaryFileOnAnyPath) {
    // 8 MiB volume: 3 MiB fits twice; 5 MiB fits for the write only.
    Bench bench(Station({Plain(8 * 2048)}, {"E"}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    std::optional<std::string> root = platform::machine::DriveRoot('E');
    ASSERT_TRUE(root);
    auto files = [&] {
        return std::distance(std::filesystem::directory_iterator(*root),
                             std::filesystem::directory_iterator{});
    };

    TestResult passed = RunTest(0, 3 * 1048576);
    EXPECT_EQ(passed.code, 0);
    EXPECT_EQ(passed.compareError, 0);
    EXPECT_EQ(passed.errorPort, -1);
    EXPECT_EQ(files(), 0);

    TestResult nothing = RunTest(0, 0);
    EXPECT_EQ(nothing.code, -44) << "a test of nothing is no pass";
    EXPECT_EQ(nothing.compareError, -1);
    EXPECT_EQ(nothing.errorPort, 0);
    EXPECT_EQ(files(), 0);

    TestResult tooBig = RunTest(0, 5 * 1048576);
    EXPECT_EQ(tooBig.code, -45) << "the read step finds the file's space taken";
    EXPECT_EQ(tooBig.compareError, -1);
    EXPECT_EQ(files(), 0) << "the temporary file went with the failure";

    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexReadWriteTest);
    double w = -1, r = -1;
    int compare = 0;
    EXPECT_EQ(byLetter('E', &w, &r, &compare, 1048576), 0);
    EXPECT_EQ(byLetter('Q', &w, &r, &compare, 1048576), -5);
}

TEST_F(DiskExportsTest, PartitionTableReadBackFromTheMedium) {
    struct Case {
        const char* name;
        uint64_t sectors;
        int code;
        uint8_t entry[16];
    };
    const Case cases[] = {
        {"130 cylinders",
         2088450 + 100,
         0,
         {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0x3F, 0x81, 0x3F, 0, 0, 0, 0xC3, 0xDD, 0x1F, 0x00}},
        // Its 32-bit capacity answer stops at 2^32 sectors; the geometry
        // keeps the whole cylinders of that: 267349 x 16065 sectors.
        {"past 2 TiB: CHS at its maximum, the count of the reported whole cylinders",
         (uint64_t{1} << 32) + 5000000,
         0,
         {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0xFF, 0xFF, 0x3F, 0, 0, 0, 0xD6, 0xE9, 0xFF, 0xFF}},
        {"no whole cylinder: no room for a partition", 16000, -137, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(Station({Plain(c.sectors)}, {""}));
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
        EXPECT_EQ(partition_(0, 1, 7, 0, nullptr, 0), c.code);
        std::vector<uint8_t> mbr = MediumBytes(chip, 0, 1);
        if (c.code != 0) {
            EXPECT_EQ(mbr, std::vector<uint8_t>(512, 0)) << "the disk stays untouched";
        } else {
            EXPECT_EQ(mbr[510], 0x55);
            EXPECT_EQ(mbr[511], 0xAA);
            EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 440, mbr.begin() + 446),
                      std::vector<uint8_t>(6, 0))
                << "signature 0";
            EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 446, mbr.begin() + 462),
                      std::vector<uint8_t>(c.entry, c.entry + 16));
            EXPECT_EQ(std::vector<uint8_t>(mbr.begin() + 462, mbr.begin() + 510),
                      std::vector<uint8_t>(48, 0))
                << "one partition";
            const std::string loader(mbr.begin(), mbr.begin() + 440);
            EXPECT_NE(loader.find("Invalid partition table"), std::string::npos);
        }
        close_();
    }
}

// Where the host's LBA 0 lies on the medium of each kind of bridge: behind
// the CD-ROM image area only while the security block maps the window.
struct BridgeKind {
    const char* name;
    bool cdromArea, security, cdromUnit;
    uint64_t hostZero;  // the medium sector the host reads as LBA 0
};
const BridgeKind kKinds[] = {
    {"default", true, true, false, 0x7D800},
    {"no CD-ROM area", false, true, false, 0},
    {"no security block", true, false, false, 0},
    {"a CD-ROM unit beside the disk", true, true, true, 0x7D800},
};

BridgeOptions OfKind(const BridgeKind& kind, uint64_t sectors) {
    BridgeOptions options;
    options.cdromArea = kind.cdromArea;
    options.security = kind.security;
    options.cdromUnit = kind.cdromUnit;
    options.diskSectors = sectors;
    return options;
}

// The record is read by the host where the call was told to put it, and
// nothing else on the medium changes: not the CD-ROM image's sectors, not
// the user's.
TEST_F(DiskExportsTest, TheRecordLandsAtTheHostsSectorOnEveryBridgeKind) {
    const std::vector<uint8_t> image(512, 0xC3);
    for (const BridgeKind& kind : kKinds) {
        for (DWORD sector : {0u, 9u}) {
            SCOPED_TRACE(std::string(kind.name) + " at " + std::to_string(sector));
            Bench bench(Station({OfKind(kind, 1 << 22)}, {""}));
            ASSERT_EQ(enumerate_(nullptr, 0), 1);
            emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
            for (uint64_t lba : {0, 9, 0x7D7FF, 0x7D800 + 1}) {
                chip.Medium().Write(lba, 1, image.data());
            }
            const testing_support::MediumSnapshot before = chip.Medium().Snapshot();
            EXPECT_EQ(partition_(0, 1, 7, sector, nullptr, 0), 0);
            EXPECT_EQ(testing_support::ChangedSectors(before, chip.Medium().Snapshot()),
                      std::vector<uint64_t>{kind.hostZero + sector});
            const testing_support::FirstEntry entry =
                testing_support::ReadFirstEntry(testing_support::HostSector(chip, sector));
            EXPECT_TRUE(entry.signature);
            EXPECT_EQ(entry.first, 63u);
            EXPECT_TRUE(entry.FitsDisk(testing_support::HostSectors(chip))) << entry.count;
            close_();
        }
    }
}

// Each of the call's first commands failed once, and each answer with
// data it reads altered once, on a 500 GB and a 2 TB disk with and without
// the CD-ROM area: a success means the record is at the host's LBA 0 and
// fits the disk the host sees; whatever the answer, no other sector
// changed.
TEST_F(DiskExportsTest, AFaultOnceNeverPutsTheRecordElsewhereOrPastTheDisk) {
    for (uint64_t sectors : {uint64_t{976773168}, uint64_t{3907029168}}) {
        for (const BridgeKind& kind : {kKinds[0], kKinds[1]}) {
            Bench bench(Station({OfKind(kind, sectors)}, {""}));
            ASSERT_EQ(enumerate_(nullptr, 0), 1);
            emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
            const uint64_t hostSectors = testing_support::HostSectors(chip);
            const auto faults = testing_support::EachFaultOnce(
                chip, 8, {}, [&] { ASSERT_EQ(partition_(0, 1, 7, 0, nullptr, 0), 0); });
            int answers[2] = {};  // failures, successes: the faults bite, and some miss
            for (const auto& [name, fault] : faults) {
                SCOPED_TRACE(std::to_string(sectors) + " " + kind.name + " " + name);
                const std::vector<uint8_t> zero(512, 0);
                chip.Medium().Write(kind.hostZero, 1, zero.data());
                const testing_support::MediumSnapshot before = chip.Medium().Snapshot();
                chip.SetFaults(fault);
                const int result = partition_(0, 1, 7, 0, nullptr, 0);
                chip.SetFaults({});
                ++answers[result == 0];
                const std::vector<uint64_t> changed =
                    testing_support::ChangedSectors(before, chip.Medium().Snapshot());
                EXPECT_TRUE(changed.empty() || changed == std::vector<uint64_t>{kind.hostZero})
                    << changed.front();
                if (result == 0) {
                    const testing_support::FirstEntry entry =
                        testing_support::ReadFirstEntry(testing_support::HostSector(chip, 0));
                    EXPECT_TRUE(entry.signature);
                    EXPECT_TRUE(entry.FitsDisk(hostSectors)) << entry.count;
                }
            }
            EXPECT_GT(answers[0], 0);
            EXPECT_GT(answers[1], 0);
            close_();
        }
    }
}

// WRITE(10) refused: the vendor write takes the record, and the host's read
// decides. Where both address the disk alike the record stands; where the
// CD-ROM image area lies in front, the vendor write landed in the image,
// which gets its sector back, and the call fails.
TEST_F(DiskExportsTest, ARefusedWrite10FallsBackToTheVendorWriteOnlyWhereTheHostReadsIt) {
    BridgeFaults noWrite10;
    noWrite10.failOpcode = 0x2A;
    {
        Bench bench(Station({Plain(2088450)}, {""}));
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
        platform::TestWindow window;
        chip.SetFaults(noWrite10);
        EXPECT_EQ(partition_(0, 0x100, 7, 0, window.Handle(), kProgress), 0);
        chip.SetFaults({});
        std::vector<uint8_t> mbr = testing_support::HostSector(chip, 0);
        ASSERT_EQ(mbr.size(), 512u);
        EXPECT_EQ(mbr[446], 0x00) << "only the low byte of active counts";
        EXPECT_EQ(mbr[510], 0x55);
        // WRITE(10): start 24/0, then 25 with -131; the vendor write: start
        // 24/0 and one piece.
        ASSERT_TRUE(window.WaitForMessages(4));
        std::vector<platform::RecordedMessage> seen = window.Messages();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[1].wParam, 25u);
        EXPECT_EQ(static_cast<uint32_t>(seen[1].lParam), 0xFF7Du << 16);
        EXPECT_EQ(seen[3].wParam, 24u);

        BridgeFaults noSectorZero;
        noSectorZero.failRange = BridgeFaults::Range{BridgeFaults::Space::Sector, 0, 1};
        chip.SetFaults(noSectorZero);
        EXPECT_EQ(partition_(0, 1, 7, 0, nullptr, 0), -139);
        chip.SetFaults({});
        EXPECT_EQ(partition_(1, 1, 7, 0, nullptr, 0), -5);
        auto byLetter = ZORVEX_EXPORT(lib_, ZorvexWriteVendorPartition);
        EXPECT_EQ(byLetter('E', 1, 7, 0, nullptr, 0), -5) << "the first device has no letter";
        close_();
    }
    Bench bench(Station({BridgeOptions{}}, {""}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    const std::vector<uint8_t> image(512, 0xC3);
    chip.Medium().Write(0, 1, image.data());
    const testing_support::MediumSnapshot before = chip.Medium().Snapshot();
    chip.SetFaults(noWrite10);
    EXPECT_EQ(partition_(0, 1, 7, 0, nullptr, 0), -139);
    chip.SetFaults({});
    EXPECT_EQ(testing_support::ChangedSectors(before, chip.Medium().Snapshot()),
              std::vector<uint64_t>{})
        << "the CD-ROM image's first sector is back";
    EXPECT_EQ(testing_support::HostSector(chip, 0), std::vector<uint8_t>(512, 0));
}

// WRITE(10) refused, so the record goes by the vendor write, which on the
// default bridge lands in front of where the host reads: at the host's
// sector 0 on the CD-ROM image's first sector, at 0x80000 on the host's
// LBA 0x2800, a user's sector. Each answer with data altered once and each
// command failed once: the call never answers 0 there, -147 only while that
// medium sector differs, and any other answer leaves the medium as it was.
// A put-back refused leaves that sector alone changed, with -147.
TEST_F(DiskExportsTest, TheVendorRouteGivesBackWhatItWroteOverOrNamesIt) {
    std::unique_ptr<Bench> bench;
    auto chip = PlugLimited({}, &bench);
    BridgeFaults noWrite10;
    noWrite10.failOpcode = 0x2A;
    const std::vector<uint8_t> user(512, 0xC3);
    for (DWORD sector : {0u, 0x80000u}) {
        // The sector of that number on the medium and the one the host reads
        // there hold the same bytes, so only the write can tell them apart.
        auto seed = [&] {
            chip->Medium().Write(sector, 1, user.data());
            chip->Medium().Write(sector + 0x7D800, 1, user.data());
        };
        seed();
        const auto faults = testing_support::EachFaultOnce(
            *chip, 12, noWrite10, [&] { ASSERT_EQ(partition_(0, 1, 7, sector, nullptr, 0), -139); },
            {0, 511});
        for (const auto& [name, fault] : faults) {
            SCOPED_TRACE(std::to_string(sector) + " " + name);
            seed();
            const testing_support::MediumSnapshot before = chip->Medium().Snapshot();
            chip->SetFaults(fault);
            const int result = partition_(0, 1, 7, sector, nullptr, 0);
            chip->SetFaults({});
            EXPECT_NE(result, 0);
            const std::vector<uint64_t> changed =
                testing_support::ChangedSectors(before, chip->Medium().Snapshot());
            if (result == -147) {
                EXPECT_EQ(changed, std::vector<uint64_t>{sector});
            } else {
                EXPECT_EQ(changed, std::vector<uint64_t>{}) << result;
            }
        }
        SCOPED_TRACE(sector);
        seed();
        const testing_support::MediumSnapshot before = chip->Medium().Snapshot();
        chip->SetFaults(noWrite10);
        chip->Limit(0xE6, 1);
        EXPECT_EQ(partition_(0, 1, 7, sector, nullptr, 0), -147);
        chip->Unlimit();
        chip->SetFaults({});
        EXPECT_EQ(testing_support::ChangedSectors(before, chip->Medium().Snapshot()),
                  std::vector<uint64_t>{sector});
        // The host's sector and the medium's differ: the vendor write could
        // not land where the host reads, so nothing is sent at all.
        chip->Medium().Write(sector + 0x7D800, 1, std::vector<uint8_t>(512, 0x3C).data());
        const testing_support::MediumSnapshot differing = chip->Medium().Snapshot();
        chip->SetFaults(noWrite10);
        chip->Limit(0xE6, 0);
        EXPECT_EQ(partition_(0, 1, 7, sector, nullptr, 0), -139);
        EXPECT_EQ(chip->Tried(), 0);
        chip->Unlimit();
        chip->SetFaults({});
        EXPECT_EQ(testing_support::ChangedSectors(differing, chip->Medium().Snapshot()),
                  std::vector<uint64_t>{});
    }
}

std::vector<std::pair<WORD, WORD>> Posts(const platform::TestWindow& window) {
    std::vector<std::pair<WORD, WORD>> posts;
    for (const platform::RecordedMessage& m : window.Messages()) {
        posts.emplace_back(static_cast<WORD>(m.wParam & 0xFFFF),
                           static_cast<WORD>(m.lParam & 0xFFFF));
    }
    return posts;
}

TEST_F(DiskExportsTest, FormatReportsItsProgressAndItsOutcome) {
    Bench bench(Station({Plain(1 << 16), Plain(1 << 16)}, {"E", "F"}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    std::u16string label = u"Portable disk";

    emulator::FormatScript quick;
    for (int i = 0; i < 12; ++i) {
        quick.steps.push_back({FORMAT_STRUCTURE_PROGRESS});
    }
    for (int round = 0; round < 2; ++round) {
        emulator::SetFormatScript(quick);
        platform::TestWindow window;
        EXPECT_EQ(format_('F', label.c_str(), "NTFS", 1, 0, 0, window.Handle(), kProgress), 0);
        ASSERT_TRUE(window.WaitForMessages(13));
        std::vector<std::pair<WORD, WORD>> expected;
        for (int i = 0; i < 12; ++i) {
            expected.push_back({32, static_cast<WORD>(std::min(i, 10) * 10)});
        }
        expected.push_back({32, 110});
        EXPECT_EQ(Posts(window), expected) << "each format counts from 0";
        EXPECT_EQ(window.Messages()[0].wParam >> 16, 1u) << "the device index";
    }
    char16_t name[64] = {};
    ASSERT_TRUE(GetVolumeInformationW(u"F:\\", name, 64, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::u16string(name), label);

    emulator::SetFormatScript(
        emulator::FormatScript{{{FORMAT_PROGRESS, 40}, {FORMAT_PROGRESS, 90}}, false});
    platform::TestWindow failed;
    EXPECT_EQ(format_('E', label.c_str(), "NTFS", 0, 0, 0, failed.Handle(), kProgress), -241);
    ASSERT_TRUE(failed.WaitForMessages(3));
    EXPECT_EQ(Posts(failed), (std::vector<std::pair<WORD, WORD>>{{30, 40}, {30, 90}, {31, 0}}));

    emulator::SetFormatScript(std::nullopt);
    EXPECT_EQ(format_('E', u"", "NTFS", 1, 0, 0, nullptr, 0), -5);
    EXPECT_EQ(format_('E', label.c_str(), "", 1, 0, 0, nullptr, 0), -5);
    EXPECT_EQ(format_('Z', label.c_str(), "NTFS", 1, 0, 0, nullptr, 0), -5);
    platform::SetEntryPointAbsent("fmifs.dll", "EnableVolumeCompression", true);
    EXPECT_EQ(format_('E', label.c_str(), "NTFS", 1, 0, 0, nullptr, 0), -240);
}

// A FormatEx that holds the format open until the test lets it go.
std::promise<void>* gEntered = nullptr;
std::shared_future<void> gRelease;
FORMATEX_ENTRY gRealFormat = nullptr;

void HeldFormat(const WCHAR* root, DWORD media, const WCHAR* fileSystem, const WCHAR* label,
                BOOL quick, DWORD clusterSize, FORMAT_CALLBACK callback) {
    gEntered->set_value();
    gRelease.wait();
    gRealFormat(root, media, fileSystem, label, quick, clusterSize, callback);
}

TEST_F(DiskExportsTest, OneFormatAtATime) {
    Bench bench(Station({Plain(1 << 16), Plain(1 << 16)}, {"E", "F"}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    HMODULE fmifs = LoadLibraryA("fmifs.dll");
    FARPROC realFormat = GetProcAddress(fmifs, "FormatEx");
    FARPROC realCompress = GetProcAddress(fmifs, "EnableVolumeCompression");
    gRealFormat = reinterpret_cast<FORMATEX_ENTRY>(reinterpret_cast<void*>(realFormat));
    std::promise<void> entered;
    std::promise<void> release;
    gEntered = &entered;
    gRelease = release.get_future().share();
    platform::RegisterModule("fmifs.dll", {{"FormatEx", platform::Entry(&HeldFormat)},
                                           {"EnableVolumeCompression", realCompress}});

    std::u16string label = u"Portable disk";
    std::future<int> first = std::async(std::launch::async, [&] {
        return format_('E', label.c_str(), "NTFS", 1, 0, 0, nullptr, 0);
    });
    entered.get_future().wait();
    EXPECT_EQ(format_('F', label.c_str(), "NTFS", 1, 0, 0, nullptr, 0), -244);
    release.set_value();
    EXPECT_EQ(first.get(), 0);
    platform::RegisterModule("fmifs.dll",
                             {{"FormatEx", realFormat}, {"EnableVolumeCompression", realCompress}});
    EXPECT_EQ(format_('F', label.c_str(), "NTFS", 1, 0, 0, nullptr, 0), 0) << "free again";
}

class GpioExportsTest : public DiskExportsTest {
protected:
    decltype(&ZorvexGetGPIOPhysical) get_ = ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysical);
    decltype(&ZorvexSetGPIOPhysical) set_ = ZORVEX_EXPORT(lib_, ZorvexSetGPIOPhysical);
};

TEST_F(GpioExportsTest, PinsButtonsAndLeds) {
    Bench bench(Station({Plain(), Plain()}, {"E", "F"}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    const uint16_t button = 1u << zorvex::wire::kButtonPin;

    unsigned short word = 0;
    ASSERT_EQ(get_(0, &word), 0);
    EXPECT_TRUE(word & button) << "released";
    chip.PressButton(zorvex::wire::kButtonPin, true);
    ASSERT_EQ(get_(0, &word), 0);
    EXPECT_FALSE(word & button) << "pressed reads low";
    chip.PressButton(zorvex::wire::kButtonPin, false);

    BridgeFaults noRead;
    noRead.failOpcode = zorvex::wire::kGpioRead;
    chip.SetFaults(noRead);
    chip.PressButton(zorvex::wire::kButtonPin, true);
    EXPECT_EQ(get_(0, &word), -3);
    EXPECT_EQ(word, 0xFFFF) << "a failed read shows no pin low, so no press";
    chip.SetFaults({});
    chip.PressButton(zorvex::wire::kButtonPin, false);
    EXPECT_EQ(get_(2, &word), -5);
    EXPECT_EQ(word, 0xFFFF);

    // Pin 4 low lights its LED; the other pins keep their levels.
    ASSERT_EQ(set_(0, 0xFFFF, 0xFFEF), 0);
    EXPECT_TRUE(chip.LedLit(4));
    EXPECT_FALSE(chip.LedLit(5));
    ASSERT_EQ(get_(0, &word), 0);
    EXPECT_EQ(word & 0x00F0, 0x00E0);

    auto led = ZORVEX_EXPORT(lib_, ZorvexDisplayLedLight);
    EXPECT_EQ(led('E', 0x0000), 0);
    for (int pin = 4; pin <= 7; ++pin) {
        EXPECT_TRUE(chip.LedLit(pin)) << pin;
    }
    EXPECT_EQ(led('Q', 0x0000), -5);
    auto bar = ZORVEX_EXPORT(lib_, ZorvexDisplay8LedLight);
    EXPECT_EQ(bar('E', 100), 0);
    EXPECT_EQ(chip.LedLevel(), 100);
    EXPECT_EQ(bar('E', 101), -5);
    EXPECT_EQ(chip.LedLevel(), 100);

    BridgeFaults noWrite;
    noWrite.failOpcode = zorvex::wire::kGpioWrite;
    emulator::BridgeOn(bench, "port2")->SetFaults(noWrite);
    EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexSetGPIO)('F', 0xFFFF, 0), -3);
    EXPECT_FALSE(emulator::BridgeOn(bench, "port2")->LedLit(4));
}

}  // namespace
