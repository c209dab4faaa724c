// The launcher that gives each test process a state folder of its own:
// what a killed run leaves behind is gone before the next run starts, and
// nothing else in the base folder is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/test_state.h"

namespace {

namespace fs = std::filesystem;

// Runs command through the launcher with base as its state folder; the
// exit status of the launcher.
int Launch(const fs::path& base, const std::string& command) {
    const std::string line = "TAVRIX_STATE_DIR='" + base.string() +
                             "' " ISOLATED_TEST_SCRIPT " /bin/sh -c '" + command + "'";
    return std::system(line.c_str());
}

// A process id that no process has any more.
pid_t DeadProcessId() {
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(IsolatedRunTest, FoldersOfKilledRunsAreSweptAndOthersKept) {
    const fs::path base = fs::path(platform::TestStateFolder()) / "launcher";
    fs::remove_all(base);
    fs::create_directories(base);

    // A killed run (the launcher became the program): its folder stays
    // behind for now.
    const fs::path seen = base / "seen";
    Launch(base, "echo \"$TAVRIX_STATE_DIR\" > " + seen.string() + "; kill -9 $$");
    std::ifstream in(seen);
    std::string killedRun;
    std::getline(in, killedRun);
    ASSERT_FALSE(killedRun.empty());
    ASSERT_TRUE(fs::is_directory(killedRun));

    const fs::path dead = base / ("r" + std::to_string(DeadProcessId()));
    const fs::path live = base / ("r" + std::to_string(getpid()));
    const fs::path notARun = base / "r12x";
    for (const fs::path& folder : {dead, live, notARun}) {
        fs::create_directories(folder / "objects");
    }

    // The next run sweeps the dead runs' folders before its program starts.
    // A program without the test main leaves its own folder to the run
    // after it.
    const fs::path own = base / "own";
    EXPECT_EQ(Launch(base, "test ! -e " + killedRun + " && test ! -e " + dead.string() +
                               " && echo \"$TAVRIX_STATE_DIR\" > " + own.string()),
              0);
    std::ifstream ownIn(own);
    std::string ownRun;
    std::getline(ownIn, ownRun);
    EXPECT_EQ(fs::path(ownRun).parent_path(), base);
    EXPECT_EQ(Launch(base, "true"), 0);
    EXPECT_FALSE(fs::exists(ownRun));
    EXPECT_FALSE(fs::exists(killedRun));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::is_directory(live / "objects"));
    EXPECT_TRUE(fs::is_directory(notARun / "objects"));
    fs::remove_all(base);
}

// A harness or build tool has no test main to nest a folder of its own: it
// uses the run's folder as it is, which the platform refuses when others
// may enter it. The launcher makes its folders this user's alone whatever
// umask it was started with (CTest's).
TEST(IsolatedRunTest, TheRunsFoldersAreThisUsersAlone) {
    const fs::path base = fs::path(platform::TestStateFolder()) / "private" / "launcher";
    fs::remove_all(base.parent_path());
    const fs::path seen = fs::path(platform::TestStateFolder()) / "private-modes";
    const mode_t previous = ::umask(022);
    EXPECT_EQ(
        Launch(base, "stat -c %a \"$TAVRIX_STATE_DIR\" " + base.string() + " > " + seen.string()),
        0);
    ::umask(previous);
    std::ifstream in(seen);
    std::string run;
    std::string made;
    std::getline(in, run);
    std::getline(in, made);
    EXPECT_EQ(run, "700");
    EXPECT_EQ(made, "700");
    fs::remove_all(base.parent_path());
}

}  // namespace
