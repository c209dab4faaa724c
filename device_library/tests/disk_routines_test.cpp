// The disk routines on their own: CHS addresses and partition entries at
// the edges of the table's reach, and one volume's entry in the volume list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "disk/partition.h"
#include "disk/sector_test.h"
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

// The comparison at the largest lengths: 0xFFF00001 bytes end one byte
// past the last whole step, and offsets that wrapped at 32 bits would
// compare for ever. Each buffer maps one 2 MiB zero file over and over, so
// the 8 GiB cost 2 MiB; a child process runs the comparison so a loop that
// never ends fails the test instead of hanging it.
BYTE* ZeroSpan(int file, size_t chunk, size_t bytes) {
    void* span =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (span == MAP_FAILED) {
        return nullptr;
    }
    auto* at = static_cast<BYTE*>(span);
    for (size_t offset = 0; offset < bytes; offset += chunk) {
        if (mmap(at + offset, chunk, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, file, 0) ==
            MAP_FAILED) {
            return nullptr;
        }
    }
    return at;
}

TEST(SectorTestTest, ComparisonEndsAtTheLargestLengths) {
    constexpr uint64_t kLength = 0xFFF00001;
    constexpr size_t kChunk = size_t{2} << 20;
    constexpr size_t kSpan = (kLength + kChunk - 1) / kChunk * kChunk;
    struct Case {
        const char* what;
        bool differAtEnd;
        int code;
    };
    for (const Case& c : {Case{"equal", false, 0}, Case{"the last byte differs", true, -133}}) {
        SCOPED_TRACE(c.what);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int file = memfd_create("zeros", 0);
            BYTE* pattern = nullptr;
            BYTE* back = nullptr;
            if (file < 0 || ftruncate(file, kChunk) != 0 ||
                !(pattern = ZeroSpan(file, kChunk, kSpan)) ||
                !(back = ZeroSpan(file, kChunk, kSpan))) {
                _exit(100);
            }
            if (c.differAtEnd) {
                BYTE* page = back + (kLength - 1) / 4096 * 4096;
                if (mmap(page, 4096, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
                    _exit(100);
                }
                back[kLength - 1] = 1;
            }
            _exit(zorvex::ComparePattern(pattern, back, kLength) == c.code ? 0 : 1);
        }
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                FAIL() << "the comparison did not end";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
