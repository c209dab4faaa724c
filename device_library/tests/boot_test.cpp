// The master boot record we write, booted on an x86 machine: Debian's
// qemu-system-x86_64 with its own BIOS, in software emulation. Each case
// writes a disk image whose record comes from the library's writer, with a
// partition boot sector (partition_boot_sector.s) that reports to the first
// serial port. With no display the BIOS sends its screen to that port too,
// so the loader's texts are read there as well.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disk/partition.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kPartitionBootSector[] = {
#include "partition_boot_sector.inc"
};
static_assert(sizeof kPartitionBootSector == 512);

constexpr char kEmulator[] = "qemu-system-x86_64";
// A boot takes seconds; the limit leaves room for a machine busy with a
// parallel test run. A loader that hangs fails here, not at CTest's limit.
constexpr auto kBootLimit = std::chrono::seconds(120);

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A raw image of `sectors` sectors (sparse past what is written).
void WriteImage(const fs::path& path, uint32_t sectors,
                const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& writes) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& [sector, bytes] : writes) {
            out.seekp(std::streamoff{sector} * 512);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_TRUE(out.good()) << path;
    }
    fs::resize_file(path, uint64_t{sectors} * 512);
}

// Runs the machine until its serial output holds `expected`, it stops by
// itself, or the limit passes; returns the serial output. The machine is
// ended either way: after the loader's texts and the boot sector's report
// it only waits.
std::string BootUntil(const std::string& emulator, const fs::path& folder,
                      std::vector<std::string> drives, const std::string& bootOrder,
                      const std::string& expected) {
    fs::path serial = folder / "serial.txt";
    fs::path log = folder / "emulator.log";
    std::vector<std::string> args = {emulator,
                                     "-nographic",
                                     "-monitor",
                                     "none",
                                     "-accel",
                                     "tcg",
                                     "-m",
                                     "16",
                                     "-nic",
                                     "none",
                                     "-no-reboot",
                                     "-serial",
                                     "file:" + serial.string(),
                                     "-boot",
                                     "order=" + bootOrder};
    for (std::string& drive : drives) {
        args.push_back("-drive");
        args.push_back(std::move(drive));
    }
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, emulator.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << emulator << ": " << std::strerror(spawned);
        return {};
    }

    std::string output;
    bool exited = false;
    auto limit = std::chrono::steady_clock::now() + kBootLimit;
    while (std::chrono::steady_clock::now() < limit) {
        output = ReadFile(serial);
        if (output.find(expected) != std::string::npos) {
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            output = ReadFile(serial);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (output.find(expected) == std::string::npos) {
        ADD_FAILURE() << "the emulator said:\n" << ReadFile(log);
    }
    return output;
}

struct BootCase {
    const char* name;
    bool floppy;       // the disk is a 1.44 MB floppy: its BIOS offers no extended read
    uint32_t sectors;  // the image's size
    DWORD heads;       // the geometry the record is written for
    DWORD sectorsPerTrack;
    uint32_t firstSector;  // of the partition
    BYTE active;
    bool bootSignature;    // the partition's boot sector ends in 0x55AA
    BYTE secondEntryFlag;  // a damaged table: entry 2's boot flag
    bool nextDevice;       // a floppy holding the boot sector follows the disk in the boot order
    bool readError;        // every read of the partition's first sector fails (EIO)
    const char* expected;  // on the serial port
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.name;
}

class BootTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootTest, Boots) {
    std::string emulator = FindProgram(kEmulator);
    if (emulator.empty()) {
        GTEST_SKIP() << kEmulator
                     << " is not installed (scripts/setup.sh installs qemu-system-x86)";
    }
    const BootCase& c = GetParam();
    const char* state = std::getenv("TAVRIX_STATE_DIR");
    ASSERT_TRUE(state && *state);
    // A folder per case: a serial file left by another case would be read
    // before the emulator has replaced it.
    fs::path folder = fs::path(state) / "boot" / c.name;
    fs::remove_all(folder);
    fs::create_directories(folder);

    std::vector<uint8_t> record(512);
    // The table describes the disk the record is written for; where the
    // partition lies past the image's end that disk is larger than the image.
    uint64_t described = std::max<uint64_t>(c.sectors, uint64_t{c.firstSector} + 2048);
    zorvex::WriteVendorPartitionHelper(record.data(), c.active, 7, described, c.heads,
                                       c.sectorsPerTrack, c.firstSector);
    record[446 + 16] = c.secondEntryFlag;
    std::vector<uint8_t> bootSector(std::begin(kPartitionBootSector),
                                    std::end(kPartitionBootSector));
    if (!c.bootSignature) {
        bootSector[510] = bootSector[511] = 0;
    }
    fs::path disk = folder / "disk.img";
    WriteImage(disk, c.sectors, {{0, record}, {c.firstSector, bootSector}});

    std::string file = disk.string();
    if (c.readError) {
        fs::path rules = folder / "read-error.conf";
        std::ofstream(rules) << "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \""
                             << c.firstSector << "\"\n";
        file = "blkdebug:" + rules.string() + ":" + file;
    }
    std::vector<std::string> drives = {
        "file=" + file + ",format=raw,if=" + (c.floppy ? "floppy" : "ide") + ",index=0"};
    std::string order = c.floppy ? "a" : "c";
    if (c.nextDevice) {
        fs::path next = folder / "next.img";
        WriteImage(next, 2880,
                   {{0, {std::begin(kPartitionBootSector), std::end(kPartitionBootSector)}}});
        drives.push_back("file=" + next.string() + ",format=raw,if=floppy,index=0");
        order = "ca";
    }
    std::string output = BootUntil(emulator, folder, drives, order, c.expected);
    EXPECT_NE(output.find(c.expected), std::string::npos) << "serial port:\n" << output;
}

// The station's disk: 255 heads, 63 sectors a track, the partition at 63.
constexpr uint32_t kDisk = 16065 * 4;
constexpr char kBooted[] = "partition boot sector: drive 80 entry 80 0000003F\r\n";

INSTANTIATE_TEST_SUITE_P(
    MasterBootRecord, BootTest,
    ::testing::Values(BootCase{"ActivePartitionBoots", false, kDisk, 255, 63, 63, 1, true, 0, false,
                               false, kBooted},
                      // On this BIOS a floppy drive has no extended read, so the loader
                      // takes the entry's CHS address, written for the floppy's geometry.
                      BootCase{"ChsReadWithoutExtensions", true, 2880, 2, 18, 63, 1, true, 0, false,
                               false, "partition boot sector: drive 00 entry 80 0000003F\r\n"},
                      // Drive 00 is the floppy's sector, reached only when the BIOS goes on to
                      // the next device; the disk's partition would say drive 80 and stop.
                      BootCase{"NoActiveEntryHandsOnToTheNextDevice", false, kDisk, 255, 63, 63, 0,
                               true, 0, true, false, "partition boot sector: drive 00 "},
                      BootCase{"BootSectorWithoutSignature", false, kDisk, 255, 63, 63, 1, false, 0,
                               false, false, "Missing operating system"},
                      BootCase{"SecondActiveEntry", false, kDisk, 255, 63, 63, 1, true, 0x80, false,
                               false, "Invalid partition table"},
                      BootCase{"BootFlagNeitherZeroNorActive", false, kDisk, 255, 63, 63, 1, true,
                               0x01, false, false, "Invalid partition table"},
                      BootCase{"PartitionPastTheDisksEnd", false, 4096, 255, 63, 100000, 1, true, 0,
                               false, false, "Error loading operating system"},
                      // The failed read leaves the record's own 0x55AA at the load address
                      // and, on this BIOS, the packet's block count at 0.
                      BootCase{"ReadErrorOnTheBootSector", false, kDisk, 255, 63, 63, 1, true, 0,
                               false, true, "Error loading operating system"}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

}  // namespace
