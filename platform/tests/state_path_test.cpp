// How a path of the platform's state is walked and what a refusal says:
// every level is opened from the one above it, a link of another user at
// any level is refused by name, a path too long for the system is refused
// before anything is made, the state on a full, inode-less or read-only
// disk says so, and a registry or backup whose folder was moved away after
// the start answers with the truth.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_files.h"
#include "platform/test_state.h"
#include "win32/error.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPathMax = 4096;  // the kernel's, with the terminating null

std::string Helper(const std::string& envPrefix, const std::string& arguments) {
    return platform::RunCommand(envPrefix + " '" SYNC_HELPER "' " + arguments).output;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The state settings all unset but the ones given after it.
const std::string kOnly =
    "env -u TAVRIX_STATE_DIR -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u TAVRIX_PIPE_DIR "
    "-u XDG_STATE_HOME";

class StatePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = platform::TestStateFolder() + "/sp";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::chmod(dir_.c_str(), 0700);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // What the helper prints for command, run on the state folder "state",
    // which it moves away and replaces by a link to "outside" (folders of
    // this user alone, made here).
    std::string AfterTheStateFolderMoved(const std::string& command) const {
        for (const char* folder : {"state", "outside"}) {
            fs::create_directory(Path(folder));
            ::chmod(Path(folder).c_str(), 0700);
        }
        return Helper(kOnly + " TAVRIX_STATE_DIR='" + Path("state") + "'",
                      command + " '" + Path("outside") + "'");
    }

    std::string dir_;
};

// A folder of 0777 (anyone may put a name in it) holding L, another user's
// link to a folder of root's: a state path through L, in each setting that
// names one, and HOME whose .local/state is such a link, are refused with
// the link and its owner named, and nothing lands behind the link. A link
// of this user (root's, when run as root) at a level above is followed, its
// own target walked level by level: one that leads through L is refused.
TEST_F(StatePathTest, ALinkOfAnotherUserAtAnyLevelIsRefusedAndNothingLandsBehindIt) {
    if (::geteuid() != 0) {
        std::printf("skipped: only root can give a link to another user\n");
        GTEST_SKIP() << "only root can give a link to another user";
    }
    const std::string pub = Path("pub");
    fs::create_directory(pub);
    ::chmod(pub.c_str(), 0777);
    const std::string target = Path("target");
    fs::create_directory(target);
    ::chmod(target.c_str(), 0700);
    const std::string link = pub + "/L";
    fs::create_directory_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), platform::kStrangerUid, platform::kStrangerUid), 0);
    // Another user's home, its .local theirs, its .local/state their link.
    const std::string home = Path("home");
    fs::create_directories(home + "/.local");
    for (const std::string& folder : {home, home + "/.local"}) {
        ::chmod(folder.c_str(), 0755);
        ASSERT_EQ(::chown(folder.c_str(), platform::kStrangerUid, platform::kStrangerUid), 0);
    }
    const std::string homeLink = home + "/.local/state";
    fs::create_directory_symlink(target, homeLink);
    ASSERT_EQ(::lchown(homeLink.c_str(), platform::kStrangerUid, platform::kStrangerUid), 0);
    // Links of ours: one to L (relative, so walked from where it lies), one
    // to a folder of ours.
    fs::create_directory_symlink("pub/L", Path("toL"));
    const std::string ours = Path("ours");
    fs::create_directory(ours);
    ::chmod(ours.c_str(), 0700);
    fs::create_directory_symlink(ours, Path("toOurs"));
    const std::vector<std::string> behind = platform::FolderListing(target);

    const std::string owner = "user id " + std::to_string(platform::kStrangerUid);
    const std::string state = "TAVRIX_STATE_DIR='" + Path("state") + "' ";
    struct Case {
        const char* what;
        std::string env;
        const char* command;
        std::string answer;       // a line of what the helper prints
        std::string refusedLink;  // named in the text the operator reads
    } cases[] = {
        {"the state folder", "TAVRIX_STATE_DIR='" + link + "/state'", "state", "refused 5", link},
        {"the state folder being the link", "TAVRIX_STATE_DIR='" + link + "'", "state", "refused 5",
         link},
        {"the registry", state + "TAVRIX_REGISTRY_DB='" + link + "/reg/registry.db'",
         "registry-set 4", "5", link},
        {"the named objects", state + "TAVRIX_OBJECT_DIR='" + link + "/objects'", "make Linked",
         "5", ""},
        {"the pipes", state + "TAVRIX_PIPE_DIR='" + link + "/pipes'", "writers", "pipe 5", ""},
        {"HOME's .local/state", "HOME='" + home + "'", "state", "refused 5", homeLink},
        {"a link of ours leading through L", "TAVRIX_STATE_DIR='" + Path("toL") + "/state'",
         "state", "refused 5", link},
        {"a link of ours to a folder of ours", "TAVRIX_STATE_DIR='" + Path("toOurs") + "/state'",
         "state", Path("toOurs") + "/state", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string env = kOnly + " " + c.env;
        const std::string said = Helper(env, c.command);
        EXPECT_TRUE(Contains("\n" + said, "\n" + c.answer + "\n")) << said;
        if (!c.refusedLink.empty()) {
            const std::string text =
                std::string(c.command) == "state" ? Helper(env, "refusal") : said;
            EXPECT_TRUE(Contains(text, c.refusedLink + ", a link of another user (" + owner))
                << text;
        }
        EXPECT_EQ(platform::FolderListing(target), behind);
    }
    EXPECT_TRUE(fs::is_directory(ours + "/state"));
}

// A path that cannot be used whole (the folder and the longest name under
// it reach the kernel's limit) is refused with ERROR_FILENAME_EXCED_RANGE
// before its first level is made, in each setting; one character shorter
// it is made and used. A database's name too long for a file is refused
// alike. The longest names: "objects/" and a name of 255
// under the state folder, a name of 255 in the objects' or pipes' folder,
// the database's name with "-wal" after it.
TEST_F(StatePathTest, APathTooLongForTheSystemIsRefusedBeforeAnyLevelIsMade) {
    struct Case {
        const char* variable;
        size_t longest;    // after the folder, its '/' included
        const char* leaf;  // the file the setting names in the folder, if any
        const char* command;
        std::string refused;  // a line of what the helper prints
        const char* accepted;
    } cases[] = {
        {"TAVRIX_STATE_DIR", 1 + 8 + 255, "", "state", "refused 206", nullptr},
        {"TAVRIX_OBJECT_DIR", 1 + 255, "", "make Long", "206", "0"},
        {"TAVRIX_PIPE_DIR", 1 + 255, "", "writers", "pipe 206", "pipe 0"},
        {"TAVRIX_REGISTRY_DB", 1 + 11 + 4, "registry.db", "registry-set 4", "206", "0"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const std::string base = Path("long" + std::to_string(index++));
        fs::create_directory(base);
        for (size_t over : {1, 0}) {  // refused first: nothing made yet
            SCOPED_TRACE(over);
            // Levels of 200 characters, the last one cut to length.
            const size_t length = kPathMax - c.longest - 1 + over;
            std::string folder = base;
            while (folder.size() < length) {
                folder += "/" + std::string(std::min<size_t>(200, length - folder.size() - 1), 'l');
            }
            ASSERT_EQ(folder.size(), length);
            const std::string named = std::string(c.leaf).empty() ? folder : folder + "/" + c.leaf;
            const std::string env =
                kOnly + " TAVRIX_STATE_DIR='" +
                (c.variable == std::string("TAVRIX_STATE_DIR") ? named : Path("state")) + "' " +
                c.variable + "='" + named + "'";
            const std::string said = Helper(env, c.command);
            if (over == 1) {
                EXPECT_TRUE(Contains("\n" + said, "\n" + c.refused + "\n")) << said.substr(0, 300);
                EXPECT_TRUE(fs::is_empty(base));
                if (c.variable == std::string("TAVRIX_STATE_DIR")) {
                    EXPECT_TRUE(Contains(Helper(env, "refusal"), "is too long")) << "refusal";
                }
                if (c.variable == std::string("TAVRIX_REGISTRY_DB")) {
                    EXPECT_TRUE(Contains(said, "too long")) << said.substr(0, 300);
                }
            } else {
                const std::string accepted = c.accepted != nullptr ? c.accepted : folder;
                EXPECT_TRUE(Contains("\n" + said, "\n" + accepted + "\n")) << said.substr(0, 300);
                EXPECT_TRUE(fs::is_directory(folder));
            }
        }
        fs::remove_all(base);
    }
    // A database's own name longer than a file's may be, in a short path.
    const std::string named = Path(std::string(NAME_MAX + 1, 'r'));
    EXPECT_EQ(Helper(kOnly + " TAVRIX_STATE_DIR='" + Path("state") + "' TAVRIX_REGISTRY_DB='" +
                         named + "'",
                     "registry-set 4")
                  .substr(0, 4),
              "206\n");
}

// The state on a tmpfs of its own (in a mount namespace of the test's
// child, gone with it): a registry whose disk has no block or no inode left
// (none for its file, or none for the journal SQLite makes beside it)
// fails as a full disk (112) with words that say so; a state folder whose
// levels run out of inodes part-way is refused as on a full disk and the
// levels made are removed; one on a read-only disk is refused as
// write-protected (19) and says so; a host file there is refused alike.
TEST_F(StatePathTest, TheStateOnAFullInodeLessOrReadOnlyDiskSaysWhy) {
    if (::geteuid() != 0) {
        std::printf("skipped: only root can mount a small disk\n");
        GTEST_SKIP() << "only root can mount a small disk";
    }
    const std::string mnt = Path("mnt");
    fs::create_directory(mnt);
    const std::string helper = "'" SYNC_HELPER "'";
    const std::string env = kOnly + " TAVRIX_STATE_DIR='" + Path("state") + "' ";
    const std::string fillInodes =
        "i=0; while touch " + mnt + "/f$i 2>/dev/null; do i=$((i+1)); done; ";
    struct Case {
        const char* what;
        const char* options;
        bool readOnly;
        std::string command;
        std::vector<std::string> said;  // in this order
    } cases[] = {
        {"no block left for the registry",
         "size=256k,mode=0700",
         false,
         env + "TAVRIX_REGISTRY_DB=" + mnt + "/registry.db " + helper + " registry-set 65536 " +
             mnt + "/fill",
         {"112\n",
          "The registry database " + mnt + "/registry.db cannot be written: its disk is full"}},
        {"no inode left for the registry",
         "size=1m,nr_inodes=16,mode=0700",
         false,
         "mkdir -m 700 " + mnt + "/reg; " + fillInodes + env + "TAVRIX_REGISTRY_DB=" + mnt +
             "/reg/registry.db " + helper + " registry-set 4; " + helper + " create " + mnt +
             "/reg/file",
         {"112\n", "its disk is full", "\n112\n"}},
        // The database itself is made; its journal, made by SQLite, is not.
        {"one inode left, for the registry's file alone",
         "size=1m,nr_inodes=16,mode=0700",
         false,
         "mkdir -m 700 " + mnt + "/reg; " + fillInodes + "rm " + mnt + "/f0; " + env +
             "TAVRIX_REGISTRY_DB=" + mnt + "/reg/registry.db " + helper + " registry-set 4",
         {"112\n", "its disk is full"}},
        {"no inode left for the state folder's levels",
         "size=1m,nr_inodes=4,mode=0700",
         false,
         kOnly + " TAVRIX_STATE_DIR=" + mnt + "/a/b/c/d/e " + helper + " state; " + kOnly +
             " TAVRIX_STATE_DIR=" + mnt + "/a/b/c/d/e " + helper + " refusal; echo \"[$(ls -A " +
             mnt + ")]\"",
         {"refused 112\n", mnt + "/a/b/c/d/e cannot be made: its disk is full", "\n[]\n"}},
        {"a read-only disk",
         "size=64k,mode=0700",
         true,
         kOnly + " TAVRIX_STATE_DIR=" + mnt + "/state " + helper + " state; " + kOnly +
             " TAVRIX_STATE_DIR=" + mnt + "/state " + helper + " refusal; " + helper + " create " +
             mnt + "/file",
         {"refused 19\n", mnt + "/state cannot be made: its disk is read-only", "\n19\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::CommandOutput run =
            platform::RunWithTmpfs(mnt, c.options, c.readOnly, c.command);
        ASSERT_NE(run.status, 77) << "no mount namespace or tmpfs";
        size_t at = 0;
        for (const std::string& part : c.said) {
            const size_t found = run.output.find(part, at);
            EXPECT_NE(found, std::string::npos) << part << "\nin: " << run.output;
            at = found == std::string::npos ? at : found + part.size();
        }
    }
}

// The registry opened after the state folder was moved away and a link put
// in its place: each call is refused (5) before a connection is opened, so
// 300 of them leave no descriptor behind; the text names the folder moved
// away, not a rule it keeps; with the folder back the registry is written.
TEST_F(StatePathTest, ARegistryRefusedAfterItsFolderMovedCostsNothingAndSaysWhy) {
    const std::string said = AfterTheStateFolderMoved("moved-registry 300");
    const std::string state = Path("state");
    EXPECT_EQ(said.substr(0, said.find('\n') + 1), "refused 5 descriptors +0\n") << said;
    EXPECT_TRUE(Contains(said, "its folder " + state + " was moved away")) << said;
    EXPECT_FALSE(Contains(said, "must belong to this user")) << said;
    EXPECT_TRUE(Contains(said, "\nback 0\n")) << said;
    EXPECT_TRUE(fs::is_empty(Path("outside")));
}

// The same swap once the name was checked, while SQLite opens the file
// through the folder judged: the later check refuses it, and the files are
// made in the folder moved away, nothing behind the link.
TEST_F(StatePathTest, AStateFolderSwappedWhileSqliteOpensIsRefusedByTheLaterCheck) {
    EXPECT_EQ(AfterTheStateFolderMoved("swap-at-registry-step registry-name-checked"),
              "registry 5\n");
    EXPECT_TRUE(fs::is_empty(Path("outside")));
    EXPECT_TRUE(fs::exists(Path("state-moved/registry.db")));
}

// The firmware tool's backup after the state folder was moved away and a
// link put in its place: saved into the folder judged, never refused, and
// the path the operator is shown leads to it (no /proc path).
TEST_F(StatePathTest, ABackupAfterTheStateFolderMovedIsSavedAndItsPathLeadsToIt) {
    EXPECT_EQ(AfterTheStateFolderMoved("swap-backup"), Path("state-moved/after.sdt") + "\n");
    EXPECT_EQ(platform::ReadFileText(Path("state-moved/after.sdt")), "after");
    EXPECT_TRUE(fs::is_empty(Path("outside")));
}

}  // namespace
