// The drive-vendor SMART log exports against an emulated bridge: the block
// written and read back by ATA PASS-THROUGH and by the tunnel, copies
// that disagree, lengths refused unsent, the log switch, the SATA
// interrupt prelude of the 0x4F64 family, and the export's frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "faults_once.h"
#include "host_disk.h"
#include "library_test.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;

std::vector<BYTE> Pattern(size_t size, uint8_t seed) {
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<BYTE>(seed + i * 13);
    }
    return data;
}

class VendorLogTest : public testing_support::LibraryTest {
protected:
    // One USB bridge with the letter E.
    void Plug(const BridgeOptions& options) {
        emulator::BenchSpec spec = emulator::StationBench({BridgeMaker(options)});
        spec.devices[0].driveLetters = "E";
        bench_ = std::make_unique<emulator::Bench>(spec);
        bridge_ = emulator::BridgeOn(*bench_, "port1");
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
    }
    // The medium sector of the guarded capacity's last LBA plus `past`:
    // the bridge's two log sectors end the medium.
    uint64_t LogSector(int past) { return bridge_->Medium().Sectors() - 2 + past; }
    std::vector<BYTE> MediumSector(uint64_t sector) {
        std::vector<BYTE> bytes(512);
        bridge_->Medium().Read(sector, 1, bytes.data());
        return bytes;
    }
    size_t Executed(uint8_t command) {
        size_t n = 0;
        bridge_->EditDrive([&](emulator::AtaDrive& d) {
            for (const auto& c : d.Executed()) {
                n += c.current.command == command;
            }
        });
        return n;
    }

    decltype(&ZorvexDurvaneSmartWriteLogPhysical) write_ =
        ZORVEX_EXPORT(lib_, ZorvexDurvaneSmartWriteLogPhysical);
    decltype(&ZorvexDurvaneSmartReadLogPhysical) read_ =
        ZORVEX_EXPORT(lib_, ZorvexDurvaneSmartReadLogPhysical);
    std::unique_ptr<emulator::Bench> bench_;
    Bridge* bridge_ = nullptr;
};

TEST_F(VendorLogTest, WrittenAndReadBackByEitherWay) {
    struct Case {
        const char* name;
        bool passThrough;
        size_t length;
    };
    for (const Case& c :
         {Case{"pass-through, one sector", true, 512}, Case{"pass-through, two", true, 1024},
          Case{"tunnel, 85h refused", false, 512}, Case{"tunnel, two sectors", false, 1024}}) {
        SCOPED_TRACE(c.name);
        BridgeOptions options;
        options.satPassThrough = c.passThrough;
        Plug(options);
        uint64_t lastPublic = LogSector(0) - 1;
        std::vector<BYTE> block = Pattern(c.length, 7);
        ASSERT_EQ(write_(0, block.data(), int(c.length)), 0);
        EXPECT_TRUE(bridge_->LogSwitchOn());
        std::vector<BYTE> back(c.length, 0);
        ASSERT_EQ(read_(0, back.data(), int(c.length)), 0);
        EXPECT_EQ(back, block);
        std::vector<BYTE> first(block.begin(), block.begin() + 512);
        // One sector at the last LBA (tunnel) or one past it (pass-through);
        // two sectors one past it do not fit, so that write took the tunnel.
        bool satSector = c.passThrough && c.length == 512;
        EXPECT_EQ(MediumSector(LogSector(satSector ? 1 : 0)), first);
        EXPECT_EQ(Executed(0x35), satSector ? 1u : 0u) << "WRITE DMA EXT";
        EXPECT_EQ(MediumSector(lastPublic), std::vector<BYTE>(512, 0)) << "public area unchanged";
        bench_.reset();
    }
}

TEST_F(VendorLogTest, CopiesThatDisagree) {
    Plug({});
    std::vector<BYTE> block = Pattern(512, 1);
    ASSERT_EQ(write_(0, block.data(), 512), 0);
    std::vector<BYTE> planted = Pattern(512, 99);
    bridge_->EditDrive([&](emulator::AtaDrive& d) {
        std::copy(planted.begin(), planted.end(), d.Smart().logs[wire::kVendorLogB].begin());
    });
    std::vector<BYTE> data(512, 0);
    EXPECT_EQ(read_(0, data.data(), 512), -226);
    EXPECT_EQ(data, planted) << "the last read's content";

    ASSERT_EQ(write_(0, block.data(), 512), 0);
    std::vector<BYTE> other = Pattern(512, 55);
    for (int past : {0, 1}) {
        bridge_->Medium().Write(LogSector(past), 1, other.data());
    }
    EXPECT_EQ(read_(0, data.data(), 512), -227);
}

TEST_F(VendorLogTest, LengthsRefusedAndTheFrame) {
    Plug({});
    std::vector<BYTE> block = Pattern(1024, 3);
    int before = bridge_->CommandCount();
    EXPECT_EQ(write_(0, block.data(), 511), -222);
    EXPECT_EQ(read_(0, block.data(), 0), -222);
    EXPECT_EQ(write_(0, block.data(), 1000), -220);
    EXPECT_EQ(read_(0, block.data(), 1000), -221);
    EXPECT_EQ(write_(0, nullptr, 512), -5);
    EXPECT_EQ(read_(1, block.data(), 512), -5);
    EXPECT_EQ(bridge_->CommandCount(), before) << "nothing sent";

    auto writeLetter = ZORVEX_EXPORT(lib_, ZorvexDurvaneSmartWriteLog);
    auto readLetter = ZORVEX_EXPORT(lib_, ZorvexDurvaneSmartReadLog);
    EXPECT_EQ(writeLetter('E', block.data(), 512), 0);
    EXPECT_EQ(readLetter('E', block.data(), 512), 0);
    EXPECT_EQ(readLetter('F', block.data(), 512), -5);
    bench_.reset();

    // A first device without a letter: the letter forms refuse every letter.
    emulator::Bench letterless(emulator::StationBench({BridgeMaker({})}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    EXPECT_EQ(writeLetter('E', block.data(), 512), -5);

    emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
    BridgeOptions onScsi;
    onScsi.bus = emulator::BridgeBus::Scsi;
    ASSERT_FALSE(
        emulator::AttachScsiBridge(scsi, std::make_shared<Bridge>(onScsi), {false, true, true})
            .empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    int results[2] = {write_(0, block.data(), 512), write_(1, block.data(), 512)};
    EXPECT_TRUE((results[0] == -15) != (results[1] == -15)) << "the SCSI-bus one is refused";
}

// A refused write of log C0h by pass-through still switches the log
// switch back on; the tunnel way then does the write.
TEST_F(VendorLogTest, ARefusedC0WriteLeavesTheSwitchOn) {
    Plug({});
    BridgeFaults c0Refused;
    c0Refused.failNth = 6;  // IDENTIFY, two capacities, log 88h, switch off, log C0h
    bridge_->SetFaults(c0Refused);
    std::vector<BYTE> block = Pattern(512, 9);
    EXPECT_EQ(write_(0, block.data(), 512), 0);
    EXPECT_TRUE(bridge_->LogSwitchOn());
    EXPECT_EQ(Executed(0x35), 0u) << "the pass-through way stopped before its sector";
}

// The 0x4F64 family enables the SATA interrupt before each tunnelled
// command, and a refusal stops the tunnel way at IDENTIFY; other models
// send no prelude.
TEST_F(VendorLogTest, SataInterruptPreludeOfThe4F64Family) {
    struct Case {
        uint16_t model;
        int result;
    };
    for (const Case& c : {Case{0x4F64, -222}, Case{0x6D13, 0}}) {
        SCOPED_TRACE(c.model);
        BridgeOptions options;
        options.model = c.model;
        options.satPassThrough = false;
        Plug(options);
        BridgeFaults noPrelude;
        noPrelude.failOpcode = wire::kControl;
        bridge_->SetFaults(noPrelude);
        std::vector<BYTE> block = Pattern(512, 4);
        EXPECT_EQ(write_(0, block.data(), 512), c.result);
        bridge_->SetFaults({});
        if (c.result != 0) {
            int before = bridge_->CommandCount();
            ASSERT_EQ(write_(0, block.data(), 512), 0);
            // 85h IDENTIFY refused; then DBh and D8h three times, the
            // capacity twice and WRITE(10).
            EXPECT_EQ(bridge_->CommandCount() - before, 1 + 6 + 3);
        }
        bench_.reset();
    }
}

// A disk past 2^32 sectors: the guarded capacity stops at FFFFFFFFh, which
// names no sector of its own. Both ways fail their capacity step on
// either export, and no sector of the medium is written, neither LBA 0
// (where last + 1 wraps) nor the user's sector FFFFFFFFh.
TEST_F(VendorLogTest, ACapacityPastThirtyTwoBitsMovesNoSector) {
    for (bool passThrough : {true, false}) {
        SCOPED_TRACE(passThrough);
        BridgeOptions options;
        options.security = false;
        options.cdromArea = false;
        options.satPassThrough = passThrough;
        options.diskSectors = (uint64_t{1} << 32) + 0x1000 + 2;
        Plug(options);
        std::vector<BYTE> user = Pattern(512, 77);
        const uint64_t beside[] = {
            0, 1, 0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, LogSector(0), LogSector(1)};
        for (uint64_t lba : beside) {
            bridge_->Medium().Write(lba, 1, user.data());
        }
        size_t stored = bridge_->Medium().StoredSectors();
        std::vector<BYTE> block = Pattern(512, 5);
        EXPECT_EQ(write_(0, block.data(), 512), -225);
        std::vector<BYTE> back(512, 0);
        EXPECT_EQ(read_(0, back.data(), 512), -225);
        EXPECT_EQ(bridge_->Medium().StoredSectors(), stored);
        for (uint64_t lba : beside) {
            EXPECT_EQ(MediumSector(lba), user) << lba;
        }
        EXPECT_EQ(Executed(0x35) + Executed(0x25), 0u) << "no DMA EXT sector command";
        bench_.reset();
    }
}

// Each of a write's first commands failed once, and each answer with data
// it reads altered once, on a 500 GB and a 2 TB disk, by pass-through and
// by the tunnel: whatever the answer, no sector but the log sectors
// changed, and an answer of 0 means the block is on the log sector of its
// way and reads back.
TEST_F(VendorLogTest, AFaultOnceNeverMovesTheBlockOffTheLogSectors) {
    for (uint64_t sectors : {uint64_t{976773168}, uint64_t{3907029168}}) {
        for (bool passThrough : {true, false}) {
            BridgeOptions options;
            options.diskSectors = sectors;
            options.satPassThrough = passThrough;
            Plug(options);
            // The user's sectors where an altered capacity would point: the
            // 2 TB disk's log LBA with its first byte's bits turned.
            const std::vector<BYTE> user = Pattern(512, 200);
            for (uint64_t lba : {uint64_t{400076974}, uint64_t{400076975}}) {
                bridge_->Medium().Write(0x7D800 + lba, 1, user.data());
            }
            bridge_->Medium().Write(LogSector(0) - 1, 1, user.data());
            const auto faults = testing_support::EachFaultOnce(*bridge_, 16, {}, [&] {
                const std::vector<BYTE> block = Pattern(512, 1);
                ASSERT_EQ(write_(0, block.data(), 512), 0);
            });
            int answers[2] = {};  // failures, successes: the faults bite, and some miss
            uint8_t seed = 1;
            for (const auto& [name, fault] : faults) {
                SCOPED_TRACE(std::to_string(sectors) + (passThrough ? " SAT " : " tunnel ") + name);
                const std::vector<BYTE> block = Pattern(512, ++seed);
                const testing_support::MediumSnapshot before = bridge_->Medium().Snapshot();
                bridge_->SetFaults(fault);
                const int result = write_(0, block.data(), 512);
                bridge_->SetFaults({});
                ++answers[result == 0];
                for (uint64_t sector :
                     testing_support::ChangedSectors(before, bridge_->Medium().Snapshot())) {
                    EXPECT_TRUE(sector == LogSector(0) || sector == LogSector(1)) << sector;
                }
                if (result == 0) {
                    EXPECT_TRUE(MediumSector(LogSector(0)) == block ||
                                MediumSector(LogSector(1)) == block);
                    std::vector<BYTE> back(512, 0);
                    EXPECT_EQ(read_(0, back.data(), 512), 0);
                    EXPECT_EQ(back, block);
                }
            }
            EXPECT_GT(answers[0], 0);
            EXPECT_GT(answers[1], 0);
            bench_.reset();
        }
    }
}

// The switch cannot be put back on: the tunnel way still writes the
// block, and the export reports the open switch.
TEST_F(VendorLogTest, ASwitchLeftOffIsReported) {
    Plug({});
    BridgeFaults switchOn;
    switchOn.failNth = 7;  // IDENTIFY, two capacities, log 88h, switch off, log C0h, switch on
    bridge_->SetFaults(switchOn);
    std::vector<BYTE> block = Pattern(512, 21);
    EXPECT_EQ(write_(0, block.data(), 512), -213);
    EXPECT_FALSE(bridge_->LogSwitchOn());
    EXPECT_EQ(MediumSector(LogSector(0)), block) << "the tunnel way wrote its sector";
    EXPECT_EQ(Executed(0x35), 0u) << "the pass-through way stopped at the switch";
}

}  // namespace
