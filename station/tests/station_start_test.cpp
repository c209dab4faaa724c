// The station's start as the program makes it, in a process of its own:
// on a state folder that breaks the rule, or beside a station already
// running on the folder, it says why and ends before it builds its bench
// or opens a window, so no file of the folder, of the running station's
// devices or behind a link is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/station_claim.h"
#include "platform/paths.h"
#include "platform/test_files.h"
#include "platform/volume.h"
#include "run_fixture.h"

namespace {

namespace fs = std::filesystem;

// The program's start in a child process, with envPrefix before it.
platform::CommandOutput StartStation(const std::string& envPrefix,
                                     const std::string& arguments = "") {
    return platform::RunCommand(envPrefix + " '" STATION_START_PROBE "' " + arguments +
                                " 2>/dev/null");
}

class StationStartTest : public run_testing::RunTest {
protected:
    // The folders the running bench's volumes keep their files in.
    static std::vector<fs::path> VolumeFolders() {
        std::vector<fs::path> folders;
        const DWORD drives = platform::machine::PresentDrives();
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if ((drives & (1u << (letter - 'A'))) != 0) {
                if (std::optional<std::string> root = platform::machine::DriveRoot(letter)) {
                    folders.emplace_back(fs::canonical(*root));
                }
            }
        }
        return folders;
    }
};

// A state folder that breaks the rule, holding a "volumes" link to
// folders named as the bench's volumes are, outside it: the station names
// the folder and its fault, ends with a failure before any window, and
// neither the folder nor what the link leads to is changed.
TEST_F(StationStartTest, ARefusedStateFolderEndsTheStationBeforeItsBenchAndTouchesNothing) {
    const std::vector<fs::path> volumes = VolumeFolders();
    ASSERT_FALSE(volumes.empty());
    int index = 0;
    for (const platform::RefusedFolder& c : platform::RefusedStateFolders()) {
        SCOPED_TRACE(c.what);
        if (!platform::CanMake(c)) {
            continue;
        }
        const fs::path outside = Path("outside" + std::to_string(index));
        for (const fs::path& volume : volumes) {
            fs::create_directories(outside / volume.filename());
            std::ofstream(outside / volume.filename() / "kept.bin") << "precious";
        }
        const fs::path state = Path("state" + std::to_string(index++));
        c.make(state);
        fs::create_directory_symlink(outside, state / "volumes");
        const std::vector<std::string> before = platform::FolderListing(state);
        const std::vector<std::string> outsideBefore = platform::FolderListing(outside);

        const platform::CommandOutput outcome = StartStation(
            "env -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u TAVRIX_PIPE_DIR "
            "TAVRIX_STATE_DIR='" +
            state.string() + c.spelling + "'");
        EXPECT_NE(outcome.status, 0);
        const std::string named = state.string() + (c.spellingShown ? c.spelling : "");
        EXPECT_NE(outcome.output.find("box: The state folder " + named + " " + c.fault),
                  std::string::npos)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("window:"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("dialog:"), std::string::npos) << outcome.output;
        EXPECT_EQ(platform::FolderListing(state), before);
        EXPECT_EQ(platform::FolderListing(outside), outsideBefore);
        ::chmod(state.c_str(), 0700);
    }
}

// A start on a state folder whose disk is full or read-only: the station's
// claim on the folder, the first named object it makes, fails with the
// cause, and the station names the folder and the cause as the device
// library's start would, and ends before any window.
TEST_F(StationStartTest, AStartOnAFullOrReadOnlyDiskNamesTheFolderAndTheCause) {
    struct Case {
        const char* what;
        int errorNumber;
        const char* told;  // after the folder
    } cases[] = {
        {"a full disk", ENOSPC, "The disk of the state folder %s is full"},
        {"a read-only file system", EROFS, "The state folder %s is on a read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path state = Path(std::string("fresh-") + std::to_string(c.errorNumber));
        fs::create_directory(state);
        ::chmod(state.c_str(), 0700);
        const platform::CommandOutput outcome = StartStation(
            "env -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u TAVRIX_PIPE_DIR "
            "TAVRIX_STATE_DIR='" +
                state.string() + "'",
            std::to_string(c.errorNumber));
        EXPECT_NE(outcome.status, 0);
        char told[512];
        std::snprintf(told, sizeof told, c.told, state.c_str());
        EXPECT_NE(outcome.output.find(std::string("box: ") + told), std::string::npos)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("window:"), std::string::npos) << outcome.output;
    }
}

// A second station started on the folder of a running one is refused
// before it builds its bench, on this host's view of the processes or in
// a PID namespace of its own (where the first's ids name nobody): the
// running station's volumes keep their files, and no window of the second
// opens.
TEST_F(StationStartTest, ASecondStationTouchesNoVolumeOfTheFirstAndOpensNoWindow) {
    Start();
    ASSERT_NE(window->promptWindow, nullptr) << "the first station runs";
    const std::vector<fs::path> volumes = VolumeFolders();
    ASSERT_FALSE(volumes.empty());
    for (const fs::path& volume : volumes) {
        std::ofstream(volume / "kept.bin") << "precious";
    }

    // On the folder the first one chose (the library's load chose it).
    std::string state;
    ASSERT_EQ(platform::StateDirectory(&state), ERROR_SUCCESS);
    const struct {
        const char* name;
        const char* before;  // what starts the second station
    } cases[] = {
        {"this host's processes", ""},
        {"a PID namespace of its own", "unshare --kill-child -pf --mount-proc "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.before != '\0' &&
            std::system("unshare --kill-child -pf --mount-proc true >/dev/null 2>&1") != 0) {
            std::printf("skipped %s: unshare -pf --mount-proc cannot run here\n", c.name);
            continue;
        }
        const platform::CommandOutput outcome =
            StartStation("TAVRIX_STATE_DIR='" + state + "' " + c.before);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.output.find("box: Another TavrixMFG station is running on the state "
                                      "folder " +
                                      state),
                  std::string::npos)
            << outcome.output;
        EXPECT_EQ(outcome.output.find("window:"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("dialog:"), std::string::npos) << outcome.output;
        for (const fs::path& volume : volumes) {
            EXPECT_EQ(platform::ReadFileText(volume / "kept.bin"), "precious") << volume;
        }
    }
    // The first goes on.
    EXPECT_EQ(RunBatch(), "OK");
}

// Something else in the place of the claim's file (a link to a file, a
// folder, a file of another user): the station is refused by a box that
// names the file and what it is, and nothing stands changed.
TEST_F(StationStartTest, AClaimWhoseFileIsNoFileOfTheStationsIsRefusedByName) {
    const fs::path objects = platform::NamedObjectDirectory();
    const fs::path file = objects / "TavrixMFG%20station";
    const fs::path elsewhere = fs::path(Path("elsewhere"));
    std::ofstream(elsewhere) << "kept";
    const struct {
        const char* name;
        std::function<bool()> make;  // false: cannot be made here
        const char* said;
    } cases[] = {
        {"a link",
         [&] {
             fs::create_symlink(elsewhere, file);
             return true;
         },
         " is a link"},
        {"a folder", [&] { return fs::create_directory(file); }, " is a folder"},
        {"another user's file",
         [&] {
             std::ofstream(file) << "";
             return ::chown(file.c_str(), 4242, 4242) == 0;
         },
         " belongs to another user (uid 4242)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file);
        if (!c.make()) {
            std::printf("skipped %s: only root can give a file to another user\n", c.name);
            continue;
        }
        auto boxes = std::make_shared<ui::TestPrompter>();
        const std::shared_ptr<ui::Prompter> before = ui::SetPrompter(boxes);
        {
            station::StationClaim claimed;
            EXPECT_FALSE(claimed.Take());
        }
        ui::SetPrompter(before);
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        const std::string text =
            QString::fromStdU16String(boxes->Boxes()[0].request.text).toStdString();
        EXPECT_NE(text.find(file.string() + c.said), std::string::npos) << text;
        EXPECT_EQ(text.find("error"), std::string::npos) << text;
        EXPECT_EQ(platform::ReadFileText(elsewhere), "kept");
        fs::remove_all(file);
    }
}

}  // namespace
