// The disk routines on their own: CHS addresses and partition entries at
// the edges of the table's reach, and one volume's entry in the volume list.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "disk/partition.h"
#include "disk/volume_info.h"
#include "emulator/bench.h"
#include "emulator/bridge/bridge_device.h"
#include "win32/volume.h"

namespace {

using zorvex::LbaToChsBytes;

TEST(ChsTest, AddressesAtTheEdges) {
    struct Case {
        DWORD lba;
        std::array<BYTE, 3> bytes;
    };
    const Case cases[] = {
        {63, {0x01, 0x01, 0x00}},       {2088449, {0xFE, 0x3F, 0x81}},
        {16450559, {0xFE, 0xFF, 0xFF}},  // the last sector of cylinder 1023
        {16450560, {0xFE, 0xFF, 0xFF}}, {0xFFFFFFFF, {0xFE, 0xFF, 0xFF}},  // cylinder beyond 65535
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        std::array<BYTE, 3> out{};
        EXPECT_EQ(LbaToChsBytes(c.lba, out.data(), 255, 63), 0);
        EXPECT_EQ(out, c.bytes);
    }
    std::array<BYTE, 3> kept = {9, 9, 9};
    EXPECT_EQ(LbaToChsBytes(63, kept.data(), 255, 0), -5);
    EXPECT_EQ(LbaToChsBytes(63, kept.data(), 0, 63), -5);
    EXPECT_EQ(kept, (std::array<BYTE, 3>{9, 9, 9}));
}

TEST(PartitionTest, TheTableReachesAtMostTwoToTheThirtyTwoSectors) {
    EXPECT_EQ(zorvex::PartitionableSectors(uint64_t{2088450} * 512), 2088450u);
    EXPECT_EQ(zorvex::PartitionableSectors(uint64_t{1} << 50), uint64_t{1} << 32);
    EXPECT_EQ(zorvex::PartitionableSectors(64 * 512), 64u) << "one sector of partition";
    EXPECT_EQ(zorvex::PartitionableSectors(63 * 512), 0u);

    BYTE mbr[512];
    zorvex::WriteVendorPartitionHelper(mbr, 1, 7, uint64_t{1} << 32, 255, 63, 63);
    const BYTE entry[16] = {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0xFF, 0xFF,
                            0x3F, 0,    0,    0,    0xC1, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(mbr + 446, entry, 16), 0) << "sectors 63 to 2^32 - 1";
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

// The loader and its texts end before the disk signature; from there on the
// record holds only what the writer owns, over whatever the buffer held.
TEST(PartitionTest, BootRecordLayout) {
    std::array<BYTE, 512> mbr;
    mbr.fill(0xCC);
    zorvex::WriteVendorPartitionHelper(mbr.data(), 1, 7, 2088450, 255, 63, 63);
    const std::string loader(reinterpret_cast<const char*>(mbr.data()), 437);
    for (const char* text : {"Invalid partition table", "Error loading operating system",
                             "Missing operating system"}) {
        EXPECT_NE(loader.find(std::string(text) + '\0'), std::string::npos) << text;
    }
    auto zero = [&](size_t from, size_t to) {
        return std::all_of(mbr.begin() + from, mbr.begin() + to, [](BYTE b) { return b == 0; });
    };
    EXPECT_TRUE(zero(437, 446)) << "disk signature 0, and the bytes before it";
    const std::array<BYTE, 16> entry = {0x80, 0x01, 0x01, 0x00, 0x07, 0xFE, 0x3F, 0x81,
                                        0x3F, 0,    0,    0,    0xC3, 0xDD, 0x1F, 0x00};
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), mbr.begin() + 446));
    EXPECT_TRUE(zero(462, 510)) << "entries 2 to 4";
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
}

// The entry is packed: its doubles are read by value, never bound by reference.
TEST(VolumeInfoTest, OneVolumesEntry) {
    emulator::BenchSpec spec = emulator::StationBench({[] {
        emulator::BridgeOptions options;
        options.serial = emulator::DefaultBenchSerial(1);
        options.diskSectors = 4 * 2048;  // 4 MiB
        options.cdromArea = false;
        return emulator::MakeBridge(options);
    }});
    spec.devices[0].driveLetters = "E";
    emulator::Bench bench(spec);

    VolumeInfoEntry entry{};
    ASSERT_EQ(zorvex::GetVolumeInfoHelper('E', &entry), 1);
    EXPECT_STREQ(entry.fileSystem, "FAT32");
    ASSERT_EQ(zorvex::GetLogicalSizeHelper('E', &entry), 1);
    ULARGE_INTEGER toCaller{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("E:\\", &toCaller, &total, &free));
    ASSERT_GT(total.QuadPart, 0u);
    EXPECT_DOUBLE_EQ(double{entry.totalKB}, static_cast<double>(total.QuadPart) / 1024);
    EXPECT_DOUBLE_EQ(double{entry.totalMB}, static_cast<double>(total.QuadPart) / 1048576);
    EXPECT_DOUBLE_EQ(double{entry.totalGB}, static_cast<double>(total.QuadPart) / 1073741824);
    EXPECT_DOUBLE_EQ(double{entry.freeMB}, static_cast<double>(free.QuadPart) / 1048576);

    VolumeInfoEntry untouched{};
    untouched.letter = 'Q';
    EXPECT_EQ(zorvex::GetVolumeInfoHelper('Q', &untouched), 0);
    EXPECT_EQ(zorvex::GetLogicalSizeHelper('Q', &untouched), 0);
    EXPECT_EQ(untouched.fileSystem[0], 0);
    EXPECT_EQ(double{untouched.totalKB}, 0.0);
}

}  // namespace
