// The command builders against a recording bridge on the emulated machine:
// the exact command blocks, directions, lengths and time-outs they send,
// the refusals that send nothing, and what they hand back; the GPIO
// channel of SCSI-bus bridges.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "chip/gpio_channel.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "disk/partition.h"
#include "disk/speed_test.h"
#include "emulator/bridge/other_disks.h"
#include "platform/volume.h"
#include "recording_bridge.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/error.h"
#include "win32/file.h"

namespace {

using namespace zorvex;
using platform::DataDirection;
using testing_support::RecordingBridge;
namespace wire = zorvex::wire;

constexpr uint8_t kHi = ZORVEX_VENDOR_ID >> 8;
constexpr uint8_t kLo = ZORVEX_VENDOR_ID & 0xFF;

class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        bench_ = std::make_unique<emulator::Bench>(emulator::StationBench(
            {[this] { return testing_support::MakeBridge({"B0001"}, &bridge_); }}));
        auto paths = testing_support::DiskInterfacePaths();
        ASSERT_EQ(paths.size(), 1u);
        handle_ =
            CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
        record_.deviceHandle = handle_;
        record_.busType = kBusUsb;
        State().platformIsNT = 1;
        bridge_->Forget();
    }
    void TearDown() override {
        Table().Close(CloseDeviceHandle);
        CloseHandle(handle_);
        bench_.reset();
    }

    std::unique_ptr<emulator::Bench> bench_;
    std::shared_ptr<RecordingBridge> bridge_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DeviceRecord record_{};
};

std::vector<uint8_t> Block(std::initializer_list<uint8_t> bytes, size_t length) {
    std::vector<uint8_t> block(bytes);
    block.resize(length, 0);
    return block;
}

struct LayoutCase {
    const char* name;
    std::function<int(const DeviceRecord&)> send;
    std::vector<uint8_t> cdb;
    DataDirection direction;  // of a command that moves data
    uint32_t length;
    uint32_t timeout;
    uint8_t lun = 0;
};

// Each case sends exactly one command with the case's block and header.
void ExpectEachSent(RecordingBridge& bridge, const DeviceRecord& record,
                    const std::vector<LayoutCase>& cases) {
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.Forget();
        EXPECT_EQ(c.send(record), 1);
        auto seen = bridge.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].cdb, c.cdb);
        EXPECT_EQ(seen[0].dataLength, c.length);
        if (c.length) {
            EXPECT_EQ(seen[0].direction, c.direction);
        }
        EXPECT_EQ(seen[0].timeoutSeconds, c.timeout);
        EXPECT_EQ(seen[0].lun, c.lun);
    }
}

TEST_F(BuilderTest, EachBuilderSendsItsExactBlock) {
    static BYTE data[65536];
    static BYTE buffer[65536];
    const std::vector<LayoutCase> cases = {
        {"chip info", [](auto& r) { return ReadChipInfoBlock(r, buffer, 16, 5); },
         Block({0xD0, 0, 0, 0, kHi, kLo}, 12), DataDirection::In, 16, 5},
        {"memory write", [](auto& r) { return VendorWriteMemory(r, 0x1234, data, 32); },
         Block({0xD1, 32, 0x12, 0x34, kHi, kLo}, 12), DataDirection::Out, 32, 3},
        {"memory read", [](auto& r) { return VendorReadMemory(r, 0x10100, buffer, 8); },
         Block({0xD2, 8, 0x01, 0x00, kHi, kLo}, 12), DataDirection::In, 8, 3},
        {"spi write", [](auto& r) { return VendorSelectWrite(r, data, 4); },
         Block({0xD5, 0, 0, 4, kHi, kLo}, 12), DataDirection::Out, 4, 3},
        {"spi read", [](auto& r) { return VendorSelectRead(r, buffer, 3); },
         Block({0xD6, 0, 0, 3, kHi, kLo}, 12), DataDirection::In, 3, 3},
        {"gpio read",
         [](auto& r) {
             uint16_t w;
             return ReadGpioWord(r, &w);
         },
         Block({0xD9, 0, 0, 0, kHi, kLo}, 12), DataDirection::In, 2, 30},
        {"gpio write", [](auto& r) { return WriteGpioWord(r, 0x0001, 0x0000); },
         Block({0xDA, 0, 0, 0, kHi, kLo, 0x00, 0x01, 0x00, 0x00}, 12), DataDirection::None, 0, 30},
        {"sata interrupt", [](auto& r) { return SendEnableSataInterrupt(r, 0); },
         Block({0xDB, 0, 0, 0, kHi, kLo}, 6), DataDirection::None, 0, 30},
        {"disk size", [](auto& r) { return VendorGpioDiskSize(r, 7); },
         Block({0xDB, 0, 0, 0, kHi, kLo, 7}, 12), DataDirection::None, 0, 30},
        {"start stop", [](auto& r) { return VendorApStartStop(r, 0x1234); },
         Block({0xDB, 0, 0x12, 0x34, kHi, kLo}, 12), DataDirection::None, 0, 30},
        {"status word",
         [](auto& r) {
             uint16_t w;
             return VendorReadStatusWord(r, &w);
         },
         Block({0xDC, 0, 0, 0, kHi, kLo}, 12), DataDirection::In, 2, 30},
        {"soft reset", [](auto& r) { return VendorSoftReset(r); },
         Block({0xDC, 0, 0, 0, kHi, kLo}, 6), DataDirection::None, 0, 30},
        {"inquiry", [](auto& r) { return InquiryVpd(r, 0, buffer, 36); },
         Block({0x12, 0, 0, 0, 0x24}, 12), DataDirection::In, 36, 30},
        {"inquiry page", [](auto& r) { return InquiryVpd(r, 0x80, buffer, 64); },
         Block({0x12, 1, 0x80, 0, 64}, 12), DataDirection::In, 64, 30},
        {"vendor write 64K", [](auto& r) { return VendorWriteSectors(r, 1000, data, 65536); },
         Block({0xE6, 0, 0, 0, 0x03, 0xE8, 0, 0x00, 0x80, 0}, 10), DataDirection::Out, 65536, 30},
        {"vendor read", [](auto& r) { return VendorReadSectors(r, 5, buffer, 512); },
         Block({0xE5, 0, 0, 0, 0, 5, 0, 0, 1, 0}, 10), DataDirection::In, 512, 30},
        {"read10 odd length", [](auto& r) { return ScsiRead10(r, 7, buffer, 1000, 0); },
         Block({0x28, 0, 0, 0, 0, 7, 0, 0, 1, 0}, 10), DataDirection::In, 1000, 30},
        {"write10 lun 0", [](auto& r) { return ScsiWrite10(r, 0x00A0B0C0, data, 1024, 0); },
         Block({0x2A, 0, 0x00, 0xA0, 0xB0, 0xC0, 0, 0, 2, 0}, 10), DataDirection::Out, 1024, 30},
        {"capacity",
         [](auto& r) {
             uint64_t bytes;
             return VendorQueryCommand(r, &bytes, nullptr, nullptr);
         },
         Block({0x25, 0, 0, 0, kHi, kLo, 0x6D, 0x13}, 10), DataDirection::In, 8, 30},
        {"spi select", [](auto& r) { return VendorCommand16(r, 1); },
         Block({0xD3, 0, 0, 0, kHi, kLo}, 16), DataDirection::None, 0, 3},
        {"spi release", [](auto& r) { return VendorCommand16(r, 0); },
         Block({0xD4, 0, 0, 0, kHi, kLo}, 16), DataDirection::None, 0, 3},
        {"password check", [](auto& r) { return VendorPassword(r, 0, data, 4, 1, 9); },
         Block({0xF1, 0, 0x55, 0, kHi, kLo, 1, 0}, 12), DataDirection::Out, 4, 30},
        {"password set", [](auto& r) { return VendorPassword(r, 1, data, 32, 2, 0); },
         Block({0xF1, 0, 0xAA, 0, kHi, kLo, 2, 0}, 12), DataDirection::Out, 32, 30},
        {"security status", [](auto& r) { return VendorSecurityStatus(r, nullptr, nullptr); },
         Block({0xF2, 0, 0, 0, kHi, kLo}, 12), DataDirection::In, 1, 30},
        {"set public size", [](auto& r) { return VendorSetPartitionSize(r, 0x01020304); },
         Block({0xF3, 0, 0, 0, kHi, kLo, 0, 0, 1, 2, 3, 4}, 12), DataDirection::None, 0, 30},
        {"combined capacity",
         [](auto& r) {
             uint64_t sizes;
             return VendorCombinedCapacity(r, &sizes);
         },
         Block({0xF3, 0, 0, 0, kHi, kLo, 0x6D, 0x13}, 8), DataDirection::In, 16, 30},
    };
    ExpectEachSent(*bridge_, record_, cases);
}

TEST_F(BuilderTest, RefusedArgumentsSendNothing) {
    BYTE buffer[1024] = {};
    DeviceRecord ide = record_;
    ide.busType = kBusIde;
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"memory write 33", [&] { return VendorWriteMemory(record_, 0, buffer, 33); }},
        {"memory read 33", [&] { return VendorReadMemory(record_, 0, buffer, 33); }},
        {"spi write 33", [&] { return VendorSelectWrite(record_, buffer, 33); }},
        {"spi read 33", [&] { return VendorSelectRead(record_, buffer, 33); }},
        {"chip info 15", [&] { return ReadChipInfoBlock(record_, buffer, 15, 30); }},
        {"chip info 513", [&] { return ReadChipInfoBlock(record_, buffer, 513, 30); }},
        {"chip info on IDE", [&] { return ReadChipInfoBlock(ide, buffer, 16, 30); }},
        {"vendor write 1000", [&] { return VendorWriteSectors(record_, 0, buffer, 1000); }},
        {"read10 on IDE", [&] { return ScsiRead10(ide, 0, buffer, 512, 0); }},
        {"password past the data area",
         [&] { return VendorPassword(record_, 1, buffer, 513, 1, 1); }},
        {"read10 null", [&] { return ScsiRead10(record_, 0, nullptr, 512, 0); }},
        // Ranges whose end a 32-bit sector number cannot name.
        {"vendor write at 2^32",
         [&] { return VendorWriteSectors(record_, uint64_t{1} << 32, buffer, 512); }},
        {"vendor read ending at 2^32",
         [&] { return VendorReadSectors(record_, 0xFFFFFFFF, buffer, 512); }},
        {"write10 ending past 2^32",
         [&] { return ScsiWrite10(record_, 0xFFFFFFFE, buffer, 1024, 0); }},
        {"read10 at 2^33", [&] { return ScsiRead10(record_, uint64_t{1} << 33, buffer, 512, 0); }},
        // Data areas whose request would not fit in 32 bits.
        {"read10 near 4 GiB", [&] { return ScsiRead10(record_, 0, buffer, 0xFFFFFFF0, 0); }},
        {"cdb near 4 GiB",
         [&] {
             CommandFrame frame{};
             frame.cdb[0] = 0x28;
             frame.dataIn = 1;
             frame.transferLength = 512;
             return ScsiExecuteCdb(record_, 10, frame, nullptr, 0xFFFFFFB0, 0, nullptr, 0, 30);
         }},
        {"cdb ex near 4 GiB",
         [&] {
             const BYTE cdb[16] = {0x28};
             return ScsiExecuteCdbEx(record_, cdb, 10, 1, nullptr, 0xFFFFFFFF, nullptr, 0, 30);
         }},
    };
    for (const auto& [name, send] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), 0);
    }
    EXPECT_TRUE(bridge_->Seen().empty());
    SetLastError(0);
    EXPECT_EQ(ReadChipInfoBlock(ide, buffer, 16, 30), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ReadChipInfoBlock(record_, buffer, 512, 30), 1);
}

// The routines that run over a range of sectors refuse one that reaches
// past what 32 bits name with their own code, before their first command.
TEST_F(BuilderTest, RangesPastThirtyTwoBitsFailTheirRoutineUnsent) {
    static BYTE buffer[0x20000];
    double rate = 0;
    const DWORD start = 0xFFFFFF80;  // 256 sectors from here wrap to sector 7Fh
    struct Case {
        const char* name;
        std::function<int()> run;
        int code;
    };
    const Case cases[] = {
        {"dma ext one past the last",
         [&] { return SatSectorCommand(record_, 0, 0xFFFFFFFF, buffer, 512, 5); }, -3},
        {"vendor verified writer",
         [&] { return WriteSectorsVendorHelper(record_, start, buffer, 0x20000, nullptr, 0); },
         -131},
        {"scsi verified writer",
         [&] { return WriteSectorsScsiHelper(record_, start, buffer, 0x20000, nullptr, 0); }, -131},
        {"timed write",
         [&] {
             return WriteSpeedTestHelper(record_, start, buffer, 0x20000, &rate, nullptr, 0, 0);
         },
         -44},
        {"timed read",
         [&] { return ReadSpeedTestHelper(record_, start, buffer, 0x20000, &rate, nullptr, 0, 0); },
         -44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.code);
    }
    EXPECT_TRUE(bridge_->Seen().empty());
}

TEST_F(BuilderTest, AnswersAreTakenAndFailuresLeaveTheirMark) {
    uint16_t word = 0xFFFF;
    bridge_->AnswerNext({0x12, 0x34});
    EXPECT_EQ(ReadGpioWord(record_, &word), 1);
    EXPECT_EQ(word, 0x1234);
    bridge_->Refuse(0xD9);
    EXPECT_EQ(ReadGpioWord(record_, &word), 0);
    EXPECT_EQ(word, 0);  // written even after a failure

    uint64_t bytes = 0;
    DWORD last = 0;
    DWORD blockLength = 0;
    bridge_->AnswerNext({0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x02, 0x00});
    EXPECT_EQ(VendorQueryCommand(record_, &bytes, &last, &blockLength), 1);
    EXPECT_EQ(last, 4096u);
    EXPECT_EQ(blockLength, 512u);
    EXPECT_EQ(bytes, 2097152u);
    bridge_->Refuse(0x25);
    EXPECT_EQ(VendorQueryCommand(record_, &bytes, &last, &blockLength), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(last, 0u);

    BYTE memory[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    bridge_->Refuse(0xD2);
    EXPECT_EQ(VendorReadMemory(record_, 0, memory, 8), 0);
    EXPECT_EQ(memory[0], 1);  // unchanged after a failure
}

// The status byte's two outputs and the capacity reply's halves; a reply
// too short to hold both halves is a failure with its error word.
TEST_F(BuilderTest, SecurityStatusAndCapacityRepliesAreRead) {
    const struct {
        uint8_t status, state;
        int flag;
    } statuses[] = {{0x03, 1, 1}, {0x05, 1, 0}, {0x09, 2, 0}, {0x80, 0, 0}};
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        BYTE state = 0xEE;
        int flag = 7;
        bridge_->AnswerNext({c.status});
        ASSERT_EQ(VendorSecurityStatus(record_, &state, &flag), 1);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(flag, c.flag);
    }
    BYTE state = 0xEE;
    bridge_->Refuse(0xF2);
    SenseData sense;
    EXPECT_EQ(VendorSecurityStatus(record_, &state, nullptr, &sense), 0);
    EXPECT_EQ(state, 0xEE);
    EXPECT_TRUE(sense.UnknownOpcode());

    const struct {
        std::vector<uint8_t> reply;
        uint32_t moved;
        int sent;
        uint64_t sizes;
    } replies[] = {
        {{0, 0, 0, 0, 0x00, 0x0F, 0, 0, 0x00, 0x01, 0, 0}, 16, 1, 0x000F000000010000},
        {{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 16, 1, 0x100000000},
        {{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 5}, 12, 1, 0x700000005},
        {{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 5}, 11, 0, 0},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.moved);
        uint64_t sizes = 99;
        bridge_->AnswerNext(c.reply);
        bridge_->ShortenNext(c.moved);
        SetLibraryError(static_cast<ZorvexLibraryError>(0));
        EXPECT_EQ(VendorCombinedCapacity(record_, &sizes), c.sent);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(State().lastError, c.sent ? 0u : uint32_t{kZorvexErrorCapacityReplyShort});
    }
}

// A read that reports success with fewer bytes than asked leaves the rest
// of the caller's buffer unread: it is a failed read.
TEST_F(BuilderTest, AShortReadIsAFailedRead) {
    BYTE buffer[1024];
    const std::vector<std::pair<const char*, std::function<int(uint32_t)>>> reads = {
        {"vendor read", [&](uint32_t n) { return VendorReadSectors(record_, 0, buffer, n); }},
        {"read10", [&](uint32_t n) { return ScsiRead10(record_, 0, buffer, n, 0); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        bridge_->ShortenNext(512);
        SetLastError(0);
        EXPECT_EQ(read(1024), 0);
        EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
        bridge_->ShortenNext(512);
        EXPECT_EQ(read(512), 1) << "all that was asked";
    }
}

TEST_F(BuilderTest, CommandsTakeTheRouteTheRecordWasOpenedOn) {
    // No service runs: asking for the pipe opens the device straight.
    DeviceRecord opened{};
    ASSERT_TRUE(OpenRecordDevice(opened, testing_support::DiskInterfacePaths()[0].c_str(),
                                 CommandRoute::ServicePipe));
    EXPECT_EQ(opened.commandRoute, CommandRoute::NtDirect);
    BYTE info[16];
    EXPECT_EQ(ReadChipInfoBlock(opened, info, sizeof info, 5), 1);
    EXPECT_EQ(bridge_->Seen().size(), 1u);
    EXPECT_TRUE(CloseDeviceHandle(opened));

    // The ASPI route never reaches an NT handle, whatever the platform.
    bridge_->Forget();
    DeviceRecord aspi = record_;
    aspi.commandRoute = CommandRoute::Aspi;
    EXPECT_EQ(ReadChipInfoBlock(aspi, info, sizeof info, 5), 0);
    EXPECT_FALSE(CloseDeviceHandle(aspi));
    EXPECT_TRUE(bridge_->Seen().empty());

    DeviceRecord missing{};
    EXPECT_FALSE(OpenRecordDevice(missing, "\\\\.\\NoSuchDevice", CommandRoute::NtDirect));
    EXPECT_FALSE(CloseDeviceHandle(missing));
}

TEST_F(BuilderTest, TimeOutsGrowWithTheTable) {
    for (int i = 0; i < 4; ++i) {
        Table().Append(DeviceRecord{});
    }
    BYTE buffer[512];
    EXPECT_EQ(InquiryVpd(record_, 0, buffer, 36), 1);
    EXPECT_EQ(VendorCommand16(record_, 1), 1);
    auto seen = bridge_->Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].timeoutSeconds, 120u);
    EXPECT_EQ(seen[1].timeoutSeconds, 12u);
}

TEST_F(BuilderTest, ProgressAndHandleLookup) {
    DWORD index = 7;
    EXPECT_EQ(FindDeviceIndexByHandle(record_, &index), 0);
    EXPECT_EQ(index, 0u);
    DeviceRecord other{};
    other.deviceHandle = reinterpret_cast<HANDLE>(0x1234);
    Table().Append(other);
    Table().Append(record_);
    Table().Append(record_);
    EXPECT_EQ(FindDeviceIndexByHandle(record_, &index), 1);
    EXPECT_EQ(index, 1u);  // the lower of two
    Table().Update(0, [](DeviceRecord& r) { r.deviceHandle = nullptr; });
    Table().Update(1, [](DeviceRecord& r) { r.deviceHandle = nullptr; });
    Table().Update(2, [](DeviceRecord& r) { r.deviceHandle = nullptr; });
}

// The logical block address of a READ(10) command block.
template <typename Command>
uint32_t Read10Lba(const Command& command) {
    return uint32_t{command.cdb[2]} << 24 | uint32_t{command.cdb[3]} << 16 |
           uint32_t{command.cdb[4]} << 8 | command.cdb[5];
}

TEST_F(BuilderTest, GpioChannelSendsEnableSequenceThenRequest) {
    // The bridges' enable addresses for the build's default vendor id 3E15h,
    // each carrying a byte of it or of the product guard 6D13h.
    constexpr uint32_t kEnable[] = {0x5A003E, 0x5B0015, 0x5C006D, 0x5D0013};
    ASSERT_EQ(SetGpioHelper(record_, 0xFF12), 0);
    auto seen = bridge_->Seen();
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& command : seen) {
        EXPECT_EQ(command.cdb[0], 0x28);
        EXPECT_EQ(command.dataLength, 512u);
    }
    if (zorvex::wire::kVendorId == 0x3E15) {
        for (size_t i = 0; i < std::size(kEnable); ++i) {
            EXPECT_EQ(Read10Lba(seen[i]), kEnable[i]) << "enable command " << i;
        }
    }
    EXPECT_EQ(Read10Lba(seen[4]), 0x610000u + 0xFF12) << "the set address plus the pin word";
    EXPECT_EQ(std::vector<uint8_t>(seen[4].cdb.begin() + 2, seen[4].cdb.begin() + 6),
              (std::vector<uint8_t>{0x00, 0x61, 0xFF, 0x12}));
    bridge_->Forget();
    ASSERT_EQ(SetGpioHelper(record_, 0), 0);
    EXPECT_EQ(Read10Lba(bridge_->Seen().at(4)), 0x610000u);
    bridge_->Forget();
    ASSERT_EQ(SetGpioHelper(record_, 0xFFFF), 0);
    EXPECT_EQ(Read10Lba(bridge_->Seen().at(4)), 0x61FFFFu);
    bridge_->Forget();

    std::vector<uint8_t> status(512, 0);
    status[2] = 0x12;
    status[3] = 0x34;
    status[4] = 0x56;
    status[5] = 0x78;
    status[20] = 0x12;
    status[21] = 0x34;
    bridge_->SetStatusSector(status);
    uint16_t word = 0;
    EXPECT_EQ(GetGpioHelper(record_, &word), 0);
    EXPECT_EQ(word, 0x1234);
    EXPECT_EQ(Read10Lba(bridge_->Seen().at(4)), 0x600000u) << "the status address";
    uint8_t identity[1024];
    std::fill(std::begin(identity), std::end(identity), 0xEE);
    EXPECT_EQ(GpioIdentifyHelper(record_, identity), 0);
    EXPECT_EQ(identity[40], 0x12);
    EXPECT_EQ(identity[43], 0x78);
    EXPECT_EQ(identity[39], 0xEE);
    EXPECT_EQ(identity[44], 0xEE);

    // A failing third enable command ends the routine there.
    bridge_->Forget();
    bridge_->RefuseReadAt(Read10Lba(seen[2]));
    word = 0xAAAA;
    EXPECT_EQ(GetGpioHelper(record_, &word), kZorvexFailed);
    EXPECT_EQ(word, 0xAAAA);
    EXPECT_EQ(bridge_->Seen().size(), 3u);
}

// The ATA tunnel's blocks. Register images put each register where the
// form wants it: the PIO forms the current registers with device and
// command, the previous-register form the high bytes alone.
TEST_F(BuilderTest, TunnelBuildersSendTheirExactBlocks) {
    static BYTE buffer[1024];
    AtaCommandBlock identify{};
    identify.dataIn = 1;
    identify.transferLength = 512;
    identify.sectorCount = 0x0201;
    identify.lbaLow = 0x0403;
    identify.lbaMid = 0x0605;
    identify.lbaHigh = 0x0807;
    identify.device = 0xA0;
    identify.command = 0xEC;
    AtaTaskFile write{{0x11, 0x01, 0x22, 0x33, 0x44, 0xE0, 0x30, 0}, {}};
    AtaTaskFile lba48{{0x00, 0x08, 0x10, 0x20, 0x30, 0x40, 0x25, 0},
                      {0x0F, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0}};
    const std::vector<LayoutCase> cases = {
        {"28-bit PIO read",
         [&](auto& r) { return VendorAtaCommand(r, identify, buffer, 512, 0, 0, 1); },
         Block({0xD8, 0x15, 0, 0, kHi, kLo, 0x00, 0x00, 0x02, 0x00, 0x01, 0x03, 0x05, 0x07, 0xA0,
                0xEC},
               16),
         DataDirection::In, 512, 30},
        {"previous form of a block",
         [&](auto& r) { return VendorAtaCommand(r, identify, nullptr, 0, 1, 0, 1); },
         Block({0xD8, 0x00, 0, 0, kHi, kLo, 0, 0, 0, 0, 0x02, 0x04, 0x06, 0x08}, 16),
         DataDirection::None, 0, 30},
        {"PIO write of a register image",
         [&](auto& r) { return VendorAtaTaskFile(r, write, 0, buffer, 512, 1, 5); },
         Block({0xD8, 0x05, 1, 0x11, kHi, kLo, 0x00, 0x00, 0x02, 0x00, 0x01, 0x22, 0x33, 0x44, 0xE0,
                0x30},
               16),
         DataDirection::Out, 512, 30},
        {"48-bit previous form",
         [&](auto& r) { return VendorAtaTaskFile(r, lba48, 0x0A, buffer, 1024, 0, 5); },
         Block({0xD8, 0x00, 0, 0x0F, kHi, kLo, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0}, 16),
         DataDirection::None, 0, 30},
        {"48-bit PIO read",
         [&](auto& r) { return VendorAtaTaskFile(r, lba48, 0x02, buffer, 1024, 0, 5); },
         Block({0xD8, 0x15, 0, 0x00, kHi, kLo, 0x00, 0x00, 0x04, 0x00, 0x08, 0x10, 0x20, 0x30, 0x40,
                0x25},
               16),
         DataDirection::In, 1024, 30},
        {"status", [&](auto& r) { return VendorAtaStatus(r, buffer, 16, 0, 2); },
         Block({0xD7, 0, 0, 0, kHi, kLo}, 16), DataDirection::In, 16, 30},
    };
    ExpectEachSent(*bridge_, record_, cases);

    // Per device: the enumeration's tunnelled IDENTIFY waits 1 s for each.
    for (int i = 0; i < 4; ++i) {
        Table().Append(DeviceRecord{});
    }
    bridge_->Forget();
    EXPECT_EQ(VendorAtaCommand(record_, identify, buffer, 512, 0, 0, 1), 1);
    EXPECT_EQ(bridge_->Seen().at(0).timeoutSeconds, 4u);
}

// The SMART commands through the tunnel: data in even without data, 30 s.
TEST_F(BuilderTest, SmartTunnelHelpersSendTheirExactBlocks) {
    static BYTE buffer[512];
    auto smart = [](uint8_t features, uint8_t count, uint8_t lbaLow, uint8_t length) {
        return Block({0xD8, 0x15, 0, features, kHi, kLo, 0, 0, length, 0, count, lbaLow, 0x4F, 0xC2,
                      0xA0, 0xB0},
                     16);
    };
    const std::vector<LayoutCase> cases = {
        {"identify", [](auto& r) { return SmartIdentifyHelper(r, buffer) == 0; },
         Block({0xD8, 0x15, 0, 0, kHi, kLo, 0, 0, 0x02, 0, 0, 0, 0, 0, 0xA0, 0xEC}, 16),
         DataDirection::In, 512, 30},
        {"enable", [](auto& r) { return SmartEnableHelper(r); }, smart(0xD8, 1, 1, 0),
         DataDirection::In, 0, 30},
        {"return status", [](auto& r) { return SmartReturnStatusHelper(r) == 0; },
         smart(0xDA, 0, 0, 0), DataDirection::In, 0, 30},
        {"read data", [](auto& r) { return SmartReadDataHelper(r, buffer); }, smart(0xD0, 1, 1, 2),
         DataDirection::In, 512, 30},
        {"self-test", [](auto& r) { return SmartShortSelfTestHelper(r, 2); }, smart(0xD4, 0, 2, 0),
         DataDirection::In, 0, 30},
        {"thresholds", [](auto& r) { return SmartReadThresholdsHelper(r, buffer); },
         smart(0xD1, 1, 1, 2), DataDirection::In, 512, 30},
    };
    ExpectEachSent(*bridge_, record_, cases);
}

// The drive-vendor logs' ATA PASS-THROUGH(16) blocks and the log switch:
// log pages and sectors counted from the length, 5 s per device.
TEST_F(BuilderTest, VendorLogCommandsSendTheirExactBlocks) {
    static BYTE buffer[1024];
    const std::vector<LayoutCase> cases = {
        {"identify", [](auto& r) { return SatIdentifyCommand(r, buffer, 1024, 5) == 0; },
         Block({0x85, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, 16), DataDirection::In,
         1024, 30},
        {"write log C0h, two pages",
         [](auto& r) { return SatSmartLogCommand(r, 0, 0xC0, buffer, 1024, 5) == 0; },
         Block({0x85, 0x0A, 0, 0, 0xD6, 0, 2, 0, 0xC0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, 16),
         DataDirection::Out, 1024, 30},
        {"read log 88h",
         [](auto& r) { return SatSmartLogCommand(r, 1, 0x88, buffer, 512, 5) == 0; },
         Block({0x85, 0x08, 0, 0, 0xD5, 0, 1, 0, 0x88, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}, 16),
         DataDirection::In, 512, 30},
        {"read DMA EXT past 24 bits",
         [](auto& r) { return SatSectorCommand(r, 1, 0x01000000, buffer, 1024, 5) == 0; },
         Block({0x85, 0x0C, 0, 0, 0, 0, 2, 0x01, 0, 0, 0, 0, 0, 0xE0, 0x25, 0}, 16),
         DataDirection::In, 1024, 30},
        {"switch off", [](auto& r) { return VendorSwitchCommand(r, 7, 5) == 0; },
         Block({0xEF, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 10), DataDirection::Out, 4, 30},
    };
    ExpectEachSent(*bridge_, record_, cases);
    bridge_->Forget();
    EXPECT_EQ(VendorSwitchCommand(record_, 1, 5), 0);
    EXPECT_EQ(bridge_->Seen().at(0).dataOut, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(BuilderTest, TunnelRefusalsSendNothing) {
    BYTE buffer[1024] = {};
    AtaCommandBlock read{};
    read.dataIn = 1;
    read.transferLength = 1024;
    AtaTaskFile taskFile{};
    DeviceRecord ide = record_;
    ide.busType = kBusIde;
    DWORD returned = 0;
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"status 15 bytes", [&] { return VendorAtaStatus(record_, buffer, 15, 0, 1); }},
        {"status 17 bytes", [&] { return VendorAtaStatus(record_, buffer, 17, 0, 1); }},
        {"PIO length above the buffer",
         [&] { return VendorAtaCommand(record_, read, buffer, 512, 0, 0, 1); }},
        {"null buffer with a length",
         [&] { return VendorAtaCommand(record_, read, nullptr, 1024, 0, 0, 1); }},
        {"null register image buffer",
         [&] { return VendorAtaTaskFile(record_, taskFile, 0x02, nullptr, 512, 0, 1); }},
        {"pass-through null data",
         [&] {
             return AtaPassThroughCommand(ide, &taskFile, nullptr, 512, 0x02, 1, &returned, 0, 1);
         }},
        {"IDE read below a sector", [&] { return IdeVendorRead(ide, 0xD9, buffer, 511, 0); }},
        {"IDE write null", [&] { return IdeVendorWrite(ide, 0xDA, nullptr, 512, 0); }},
    };
    for (const auto& [name, send] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), 0);
    }
    EXPECT_TRUE(bridge_->Seen().empty());

    // The system's ATA pass-through is for IDE records only.
    const std::vector<std::pair<const char*, std::function<int()>>> notIde = {
        {"identify", [&] { return AtaIdentifyDevice(record_, buffer, 1); }},
        {"pass-through",
         [&] {
             return AtaPassThroughCommand(record_, &taskFile, buffer, 512, 0x02, 1, &returned, 0,
                                          1);
         }},
        {"IDE read", [&] { return IdeVendorRead(record_, 0xD9, buffer, 512, 0); }},
        {"IDE write", [&] { return IdeWriteGpioWord(record_, 1, 1); }},
    };
    for (const auto& [name, send] : notIde) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(send(), 0);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    }
}

TEST_F(BuilderTest, StatusRegistersComeBackAsARegisterImage) {
    std::vector<uint8_t> answer(16);
    for (int i = 0; i < 16; ++i) {
        answer[i] = static_cast<uint8_t>(0x10 + i);
    }
    bridge_->AnswerNext(answer);
    AtaTaskFile taskFile{};
    EXPECT_EQ(VendorAtaStatusTaskFile(record_, &taskFile, 0, 2), 1);
    const BYTE current[8] = {0x1B, 0x12, 0x14, 0x16, 0x18, 0x1A, 0x1D, 0x11};
    const BYTE previous[8] = {0x1C, 0x13, 0x15, 0x17, 0x19, 0x1E, 0x10, 0x1F};
    EXPECT_EQ(std::vector<BYTE>(taskFile.current, taskFile.current + 8),
              std::vector<BYTE>(current, current + 8));
    EXPECT_EQ(std::vector<BYTE>(taskFile.previous, taskFile.previous + 8),
              std::vector<BYTE>(previous, previous + 8));

    // A failed read leaves zeros in both forms, and its error word.
    bridge_->Refuse(0xD7);
    std::fill(std::begin(taskFile.current), std::end(taskFile.current), 0xEE);
    std::fill(std::begin(taskFile.previous), std::end(taskFile.previous), 0xEE);
    EXPECT_EQ(VendorAtaStatusTaskFile(record_, &taskFile, 0, 2), 0);
    EXPECT_EQ(std::count(taskFile.current, taskFile.current + 8, 0), 8);
    EXPECT_EQ(std::count(taskFile.previous, taskFile.previous + 8, 0), 8);
    BYTE raw[16];
    std::fill(std::begin(raw), std::end(raw), 0xEE);
    EXPECT_EQ(VendorAtaStatus(record_, raw, sizeof raw, 0, 2), 0);
    EXPECT_EQ(std::count(raw, raw + 16, 0), 16);
    EXPECT_EQ(State().lastError.load(), kZorvexErrorAtaStatus);
}

// The ATA pass-through builders against a bridge on an IDE bus.
class IdeBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator::BridgeOptions options;
        options.bus = emulator::BridgeBus::Ide;
        bridge_ = std::make_shared<emulator::Bridge>(options);
        ASSERT_FALSE(
            emulator::AttachIdeBridge(ide_, bridge_, {0x1DE0B51D, {{2048, 4096}}, "G"}).empty());
        auto paths = testing_support::DiskInterfacePaths();
        ASSERT_EQ(paths.size(), 1u);
        ASSERT_TRUE(OpenRecordDevice(record_, paths[0].c_str(), CommandRoute::NtDirect));
        record_.busType = kBusIde;
        State().platformIsNT = 1;
    }
    void TearDown() override { CloseDeviceHandle(record_); }

    emulator::StorageAdapter ide_{emulator::StorageBus::Ide};
    std::shared_ptr<emulator::Bridge> bridge_;
    DeviceRecord record_{};
};

// The text form exchanges the bytes of whole words within the caller's
// length and writes nothing past it.
TEST_F(IdeBuilderTest, TextFormStaysWithinTheCallersLength) {
    BYTE buffer[1024];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_EQ(AtaIdentifyDevice(record_, buffer, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 54), 8), "Quantrel");
    EXPECT_EQ(buffer[512], 0xEE) << "byte 513 is the caller's";
    ASSERT_EQ(AtaIdentifyDevice(record_, buffer, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 54), 4), "uQna") << "raw";

    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    AtaTaskFile identify{{0, 0, 0, 0, 0, 0xA0, 0xEC, 0}, {}};
    DWORD returned = 0;
    ASSERT_EQ(
        AtaPassThroughCommand(record_, &identify, buffer, 513, kAtaDataIn, 0, &returned, 0, 1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 54), 8), "Quantrel");
    EXPECT_EQ(buffer[512], 0) << "half a word: cleared, not converted";
    EXPECT_EQ(buffer[513], 0xEE);
}

// IDENTIFY by ATA pass-through waits 300 s more than the table's count
// times 300; other commands their caller's seconds per device, 30 for an
// empty table.
TEST_F(IdeBuilderTest, TimeOutsOfAtaPassThrough) {
    auto endpoint = std::dynamic_pointer_cast<emulator::IdentityEndpoint>(
        platform::machine::FindMount('G')->disk);
    ASSERT_TRUE(endpoint);
    BYTE buffer[512];
    uint16_t word = 0;
    ASSERT_EQ(AtaIdentifyDevice(record_, buffer, 1), 1);
    EXPECT_EQ(endpoint->LastAtaTimeOut(), 300u);
    ASSERT_EQ(IdeReadGpioWord(record_, &word), 1);
    EXPECT_EQ(endpoint->LastAtaTimeOut(), 30u);
    for (int i = 0; i < 3; ++i) {
        Table().Append(DeviceRecord{});
    }
    ASSERT_EQ(AtaIdentifyDevice(record_, buffer, 1), 1);
    EXPECT_EQ(endpoint->LastAtaTimeOut(), 1200u);
    ASSERT_EQ(IdeReadGpioWord(record_, &word), 1);
    EXPECT_EQ(endpoint->LastAtaTimeOut(), 6u) << "2 s per device";
    Table().Close(nullptr);
}

TEST_F(IdeBuilderTest, RegisterImagesReachTheDrive) {
    BYTE data[1024];
    for (int i = 0; i < 1024; ++i) {
        data[i] = static_cast<BYTE>(i * 3);
    }
    // A 48-bit write at LBA 0x01000020: the previous registers go along.
    AtaTaskFile write{{0, 2, 0x20, 0, 0, 0xE0, 0x35, 0}, {0, 0, 0x01, 0, 0, 0, 0, 0}};
    DWORD returned = 0;
    ASSERT_EQ(AtaPassThroughCommand(record_, &write, data, sizeof data, kAtaDataOut | kAtaLba48, 1,
                                    &returned, 0, 1),
              1);
    BYTE stored[1024] = {};
    ASSERT_TRUE(bridge_->Medium().Read(0x01000020, 2, stored));
    EXPECT_EQ(std::memcmp(stored, data, sizeof data), 0);
    BYTE back[1024] = {};
    write.current[6] = 0x25;
    ASSERT_EQ(AtaPassThroughCommand(record_, &write, back, sizeof back, kAtaDataIn | kAtaLba48, 1,
                                    &returned, 0, 1),
              1);
    EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

    // The drive's error bit fails the command.
    AtaTaskFile unknown{{0, 0, 0, 0, 0, 0xA0, 0xB0, 0}, {}};
    State().lastError = 0;
    EXPECT_EQ(AtaPassThroughCommand(record_, &unknown, nullptr, 0, 0, 1, &returned, 0, 1), 0);
    EXPECT_EQ(State().lastError.load(), kZorvexErrorAtaCommand);
}

// SMART reads by ATA pass-through fill 512 bytes of a zeroed output; a
// short output is refused untouched; a failed read leaves zeros.
TEST_F(IdeBuilderTest, SmartReadsByAtaPassThrough) {
    BYTE out[600];
    std::fill(std::begin(out), std::end(out), 0xEE);
    ASSERT_EQ(AtaSmartReadData(record_, out, sizeof out), 1);
    EXPECT_EQ(out[2], 1) << "the first attribute's id";
    EXPECT_TRUE(std::all_of(out + 512, out + 600, [](BYTE b) { return b == 0; }));
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(AtaSmartReadThresholds(record_, out, 511), 0);
    EXPECT_EQ(out[0], 0xEE);
    bridge_->EditDrive([](emulator::AtaDrive& d) { d.Smart().enabled = false; });
    EXPECT_EQ(AtaSmartReadData(record_, out, 512), 0);
    EXPECT_TRUE(std::all_of(out, out + 512, [](BYTE b) { return b == 0; }));
    DeviceRecord scsi = record_;
    scsi.busType = kBusScsi;
    SetLastError(0);
    EXPECT_EQ(AtaSmartEnable(scsi), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(SmartRcvIdentify(record_, out), 0) << "an IDE record has no SMART requests";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(IdeBuilderTest, GpioWordOverTheVendorCommands) {
    uint16_t word = 0;
    bridge_->PressButton(wire::kButtonPin, true);
    ASSERT_EQ(IdeReadGpioWord(record_, &word), 1);
    EXPECT_EQ(word, bridge_->Pins());
    ASSERT_EQ(IdeWriteGpioWord(record_, 0x00F0, 0x0050), 1);
    EXPECT_EQ(bridge_->Pins() & 0x00F0, 0x0050);
    EXPECT_EQ(IdeReadGpioWord(record_, nullptr), 0);

    emulator::BridgeFaults altered;
    altered.corruptReads = true;
    bridge_->SetFaults(altered);
    word = 0x1234;
    EXPECT_EQ(IdeReadGpioWord(record_, &word), 0) << "byte 0 is not D9h";
    EXPECT_EQ(word, 0x1234);
    EXPECT_TRUE(bridge_->AtaLog().empty()) << "the bridge's own commands";
}

}  // namespace

namespace {

TEST_F(BuilderTest, PembAndRaidBuildersSendTheirExactBlocks) {
    static BYTE data[256];
    static BYTE buffer[256];
    const std::vector<LayoutCase> cases = {
        {"sata interrupt", [](auto& r) { return PembEnableSataInterrupt(r); },
         Block({0xDB, 0, 0, 0, kHi, kLo}, 6), DataDirection::None, 0, 30},
        {"soft reset", [](auto& r) { return PembSoftReset(r); },
         Block({0xDC, 0, 0, 0, kHi, kLo}, 6), DataDirection::None, 0, 30},
        {"xdata read", [](auto& r) { return PembXdataRead(r, 0x1234, 2, buffer); },
         Block({0xDD, 0x02, 0x12, 0x34, kHi, kLo}, 6), DataDirection::In, 2, 3},
        {"xdata write 255", [](auto& r) { return PembXdataWrite(r, 0xFFFF, 255, data); },
         Block({0xDE, 0xFF, 0xFF, 0xFF, kHi, kLo}, 6), DataDirection::Out, 255, 3},
        {"otp read", [](auto& r) { return PembOtpRead(r, 0xFF, 0x22, 0x33, 0x0102, 16, buffer); },
         Block({0xE0, 16, 0x01, 0x02, 0xFF, 0x22, 0, 0x33, kHi, kLo}, 10), DataDirection::In, 16,
         3},
        {"otp write", [](auto& r) { return PembOtpWrite(r, 1, 2, 3, 0x0004, 2, data); },
         Block({0xE1, 2, 0x00, 0x04, 1, 2, 0, 3, kHi, kLo}, 10), DataDirection::Out, 2, 3},
        {"otp read without data", [](auto& r) { return PembOtpRead(r, 0, 0, 0, 0, 0, nullptr); },
         Block({0xE0, 0, 0, 0, 0, 0, 0, 0, kHi, kLo}, 10), DataDirection::None, 0, 3},
        {"raid info",
         [](auto& r) {
             RaidInfo info;
             return VendorGetRaidInfo(r, &info);
         },
         Block({0xF4, 0, 0, 0, kHi, kLo}, 6), DataDirection::In, 24, 30},
        {"raid condition",
         [](auto& r) {
             AutoRaid1Condition condition;
             return VendorGetAutoRaid1Condition(r, &condition);
         },
         Block({0xF6, 0, 0, 0, kHi, kLo}, 6), DataDirection::In, 26, 30},
        {"raid1 recovery", [](auto& r) { return VendorRaid1Recovery(r, 0x12345678, 0, 0x8000, 1); },
         Block({0xF5, 0x10, 0, 0, kHi, kLo, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x80, 0x00}, 16),
         DataDirection::None, 0, 30},
        {"raid1 recovery 48 bits",
         [](auto& r) { return VendorRaid1Recovery(r, 0x89ABCDEF, 0xFFFF0123, 1, 0xF2); },
         Block({0xF5, 0x20, 0, 0, kHi, kLo, 0, 0, 0x01, 0x23, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x01},
               16),
         DataDirection::None, 0, 30},
    };
    ExpectEachSent(*bridge_, record_, cases);
}

TEST_F(BuilderTest, PembAndRaidRefusalsSendNothing) {
    BYTE buffer[512] = {0xAA};
    RaidInfo info{};
    AutoRaid1Condition condition{};
    std::vector<std::pair<std::string, std::function<int()>>> cases = {
        {"xdata 256", [&] { return PembXdataRead(record_, 0, 256, buffer); }},
        {"xdata at 10000h", [&] { return PembXdataWrite(record_, 0x10000, 2, buffer); }},
        {"otp length 1", [&] { return PembOtpRead(record_, 0, 0, 0, 0, 1, buffer); }},
        {"otp length 17", [&] { return PembOtpWrite(record_, 0, 0, 0, 0, 17, buffer); }},
        {"otp at 10000h", [&] { return PembOtpRead(record_, 0, 0, 0, 0x10000, 2, buffer); }},
        {"xdata null", [&] { return PembXdataRead(record_, 0, 2, nullptr); }},
        {"recovery past 16 bits", [&] { return VendorRaid1Recovery(record_, 0, 0, 0x10000, 0); }},
    };
    for (int32_t bus : {kBusIde, kBusScsi, kBusSbp2}) {
        DeviceRecord other = record_;
        other.busType = bus;
        std::string on = " on bus " + std::to_string(bus);
        cases.push_back({"sata interrupt" + on, [=] { return PembEnableSataInterrupt(other); }});
        cases.push_back({"soft reset" + on, [=] { return PembSoftReset(other); }});
        cases.push_back(
            {"xdata read" + on, [=, &buffer] { return PembXdataRead(other, 0, 2, buffer); }});
        cases.push_back(
            {"otp write" + on, [=] { return PembOtpWrite(other, 0, 0, 0, 0, 2, buffer); }});
        if (bus != kBusSbp2) {
            cases.push_back(
                {"raid info" + on, [=, &info] { return VendorGetRaidInfo(other, &info); }});
            cases.push_back(
                {"raid recovery" + on, [=] { return VendorRaid1Recovery(other, 0, 0, 1, 0); }});
        }
    }
    for (const auto& [name, send] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(send(), 0);
    }
    EXPECT_TRUE(bridge_->Seen().empty());

    // The answers' fields, high byte first, in host order; a failure leaves
    // the record alone.
    std::vector<uint8_t> answer(26, 0);
    answer[0] = 0x01;
    answer[2] = 0x02;
    answer[3] = 0x03;
    const uint8_t size1[8] = {0, 0, 0, 1, 0x80, 0, 0, 0};
    std::copy(size1, size1 + 8, answer.begin() + 4);
    answer[13] = 0x05;
    answer[18] = 0x80;  // size 2: 80000000h
    answer[22] = 0x12;
    answer[23] = 0x34;
    answer[24] = 0xEE;
    answer[25] = 0xFF;
    bridge_->AnswerNext(answer);
    ASSERT_EQ(VendorGetAutoRaid1Condition(record_, &condition), 1);
    EXPECT_EQ(condition.byte0, 0x01);
    EXPECT_EQ(condition.mode, 0x02);
    EXPECT_EQ(condition.mode2, 0x03);
    EXPECT_EQ(condition.size1, 0x180000000u);
    EXPECT_EQ(condition.word1, 0x0005);
    EXPECT_EQ(condition.size2, 0x80000000u);
    EXPECT_EQ(condition.word2, 0x1234);
    EXPECT_EQ(condition.byte24, 0xEE);
    EXPECT_EQ(condition.byte25, 0xFF);
    info.size1 = 77;
    bridge_->Refuse(0xF4);
    EXPECT_EQ(VendorGetRaidInfo(record_, &info), 0);
    EXPECT_EQ(info.size1, 77u);
    BYTE kept[2] = {0xAA, 0xAA};
    bridge_->Refuse(0xDD);
    EXPECT_EQ(PembXdataRead(record_, 0, 2, kept), 0);
    EXPECT_EQ(kept[0], 0xAA);
}

}  // namespace
