// Drive paths and device paths through the file calls: ".." stops at a
// drive's root, so no drive path reaches a file outside its volume's
// folder, and a device path in either slash form never names a host file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/scsi.h"
#include "platform/test_state.h"
#include "platform/volume.h"
#include "quiet_target.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;
namespace machine = platform::machine;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A volume mounted at K:, its folder inside the test's own folder, and a
// file beside that folder that no K: path may reach.
class DrivePathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(platform::TestStateFolder()) / "drive_paths";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        node_ = machine::AddNode(machine::Root(), {"TEST\\VOLUME\\K", {}});
        ASSERT_NE(node_, 0u);
        auto volume = std::make_shared<platform::Volume>("drive_paths/volume", 1 << 20,
                                                         platform::FileSystemFormat{}, 0x1234);
        machine::Mount mount;
        mount.letter = 'K';
        mount.driveType = DRIVE_FIXED;
        mount.volume = volume;
        mount.disk = std::make_shared<platform::DiskEndpoint>(
            std::make_shared<platform_test::QuietTarget>());
        ASSERT_TRUE(machine::MountVolume(node_, mount));
        WriteText(Outside(), "precious");
    }
    void TearDown() override { machine::DeleteNode(node_); }

    fs::path Inside(const std::string& name) const { return dir_ / "volume" / name; }
    fs::path Outside() const { return dir_ / "x"; }

    fs::path dir_;
    DEVINST node_ = 0;
};

// Every form climbs above K:'s root toward the outside file "x".
const char* const kClimbing[] = {"K:\\..\\x",           "K:\\..\\..\\x", "K:..\\x",
                                 "K:../../x",           "K:/a/../../x",  "K:\\.\\..\\x",
                                 "K:\\a\\..\\..\\..\\x"};

TEST_F(DrivePathsTest, DotDotStopsAtTheDrivesRootOnEveryCall) {
    for (const char* path : kClimbing) {
        SCOPED_TRACE(path);
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
        CloseHandle(h);
        EXPECT_EQ(ReadText(Inside("x")), "new") << "the file is made at K:\\x";

        std::string moved = std::string(path) + ".moved";
        EXPECT_TRUE(MoveFileExA(path, moved.c_str(), 0));
        EXPECT_TRUE(fs::exists(Inside("x.moved")));
        EXPECT_TRUE(MoveFileExA(moved.c_str(), path, MOVEFILE_REPLACE_EXISTING));
        EXPECT_TRUE(DeleteFileA(path));
        EXPECT_FALSE(fs::exists(Inside("x")));
        EXPECT_EQ(ReadText(Outside()), "precious");
    }
    EXPECT_FALSE(fs::exists(dir_ / "x.moved"));
}

TEST_F(DrivePathsTest, NamesWithinTheVolumeStillResolve) {
    fs::create_directories(Inside("sub"));
    HANDLE h = CreateFileA("K:\\sub\\..\\sub\\.\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(Inside("sub/f.txt")));
    EXPECT_TRUE(DeleteFileA("K:/sub/f.txt"));
}

// A device path that no device answers fails as a missing file: it never
// makes or removes a host file, whichever slashes it is written with.
TEST(DevicePathsTest, AnUnansweredDevicePathIsNeverAHostFile) {
    const fs::path host = "/PhysicalDrive77";
    const char* const forms[] = {"\\\\.\\PhysicalDrive77", "//./PhysicalDrive77",
                                 "\\/.\\PhysicalDrive77", "//?/PhysicalDrive77"};
    for (const char* path : forms) {
        SCOPED_TRACE(path);
        HANDLE h =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
        EXPECT_FALSE(fs::exists(host)) << "a host file was made";
        fs::remove(host);
    }
    const fs::path dir = fs::path(platform::TestStateFolder()) / "device_paths";
    fs::create_directories(dir);
    WriteText(dir / "kept", "kept");
    const std::string kept = (dir / "kept").string();
    EXPECT_FALSE(DeleteFileA("//./PhysicalDrive77"));
    EXPECT_FALSE(MoveFileExA(kept.c_str(), "//./PhysicalDrive77", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadText(dir / "kept"), "kept");
    EXPECT_FALSE(fs::exists(host));
}

}  // namespace
