// A state folder that breaks the rule touches nothing: it is reported as
// refused, never as a path, and every writer under it refuses too (the
// registry, the named objects, the pipes with their short folder under
// /tmp, the volumes). The volumes' folders below an accepted state folder
// keep the rule level by level, and emptying one never follows a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/test_files.h"
#include "platform/test_state.h"
#include "platform/volume.h"
#include "win32/error.h"

namespace {

namespace fs = std::filesystem;

std::string Helper(const std::string& envPrefix, const std::string& arguments) {
    return platform::RunCommand(envPrefix + " '" SYNC_HELPER "' " + arguments).output;
}

// The short folder under /tmp a pipe whose socket does not fit the pipe
// folder would be made in, as a process run with envPrefix names it: one
// of its own, whatever other processes make beside it meanwhile.
fs::path ShortPipeFolder(const std::string& envPrefix) {
    std::string socket = Helper(envPrefix, "pipe-socket " + std::string(80, 'w'));
    while (!socket.empty() && socket.back() == '\n') {
        socket.pop_back();
    }
    return fs::path(socket).parent_path();
}

void WriteFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / ("file" + std::to_string(i))) << "precious " << i;
    }
}

class RefusedStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(platform::TestStateFolder()) / "refused";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            ::lchown(entry.path().c_str(), ::geteuid(), ::getegid());
            if (!entry.is_symlink()) {
                ::chmod(entry.path().c_str(), 0700);
            }
        }
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// A state folder of another user, a link (named with a trailing "/", "/."
// or "//" too), a folder named through "..", or a folder shared by every
// user, holding a "volumes" link to files outside: the process is told the
// folder is refused, every writer answers ERROR_ACCESS_DENIED (the pipe
// whose socket path is too long for the folder too, whose short folder is
// not made), the volume gets no folder, and nothing in or behind the
// folder changes.
TEST_F(RefusedStateTest, ARefusedStateFolderIsReportedAndEveryWriterUnderItRefuses) {
    int index = 0;
    for (const platform::RefusedFolder& c : platform::RefusedStateFolders()) {
        SCOPED_TRACE(c.what);
        if (!platform::CanMake(c)) {
            continue;
        }
        const fs::path outside = dir_ / ("outside" + std::to_string(index));
        WriteFiles(outside / "writer", 8);
        const fs::path state = dir_ / ("s" + std::to_string(index++));
        c.make(state);
        fs::create_directory_symlink(outside, state / "volumes");
        const std::vector<std::string> before = platform::FolderListing(state);
        const std::vector<std::string> outsideBefore = platform::FolderListing(outside);
        const std::string env =
            "env -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u "
            "TAVRIX_PIPE_DIR TAVRIX_STATE_DIR='" +
            state.string() + c.spelling + "'";
        const fs::path shortFolder = ShortPipeFolder(env);
        ASSERT_EQ(shortFolder.string().rfind("/tmp/tavrix-", 0), 0u) << shortFolder;
        ASSERT_FALSE(fs::exists(shortFolder));
        EXPECT_EQ(Helper(env, "state"), "refused 5\n");
        EXPECT_EQ(Helper(env, "writers"),
                  "registry 5\nmutex 5\npipe 5\nlong-pipe 5\nvolume /dev/null/refused\n"
                  "backup none\n");
        // The objects folder named relative to where the program runs.
        EXPECT_EQ(Helper("cd '" + dir_.string() + "' && " + env + " TAVRIX_OBJECT_DIR='" +
                             state.filename().string() + c.spelling + "/objects'",
                         "make Relative"),
                  "5\n");
        EXPECT_EQ(platform::FolderListing(state), before);
        EXPECT_EQ(platform::FolderListing(outside), outsideBefore);
        EXPECT_FALSE(fs::exists(shortFolder)) << shortFolder;
    }
}

// Below an accepted state folder: a level of the volume's folder that is a
// link or another user's folder refuses the volume with what is behind it
// kept; one found open to others is closed; the volume's folder is emptied
// of its files, folders and links without following any, when it is made
// and when it is formatted again, even once it has been replaced by a link.
TEST_F(RefusedStateTest, AVolumesFolderKeepsTheRuleAndIsEmptiedWithoutFollowingALink) {
    const std::string base = fs::relative(dir_, platform::TestStateFolder()).string();
    const fs::path outside = dir_ / "outside";
    WriteFiles(outside / "v", 8);
    const std::vector<std::string> outsideBefore = platform::FolderListing(outside);
    auto made = [&](const std::string& level) {
        return std::make_unique<platform::Volume>(base + "/" + level + "/v", 1 << 20,
                                                  platform::FileSystemFormat{}, 1);
    };

    struct Refusal {
        const char* what;
        bool needsRoot;
        void (*make)(const fs::path& level, const fs::path& outside);
    };
    const Refusal refusals[] = {
        {"a link", false,
         [](const fs::path& level, const fs::path& outside) {
             fs::create_directory_symlink(outside, level);
         }},
        {"a folder of another user", true,
         [](const fs::path& level, const fs::path& outside) {
             fs::create_directory(level);
             fs::create_directory_symlink(outside / "v", level / "v");
             ASSERT_EQ(::chown(level.c_str(), platform::kStrangerUid, platform::kStrangerUid), 0);
         }},
    };
    int index = 0;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        if (r.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", r.what);
            continue;
        }
        const std::string level = "refused" + std::to_string(index++);
        r.make(dir_ / level, outside);
        EXPECT_EQ(made(level)->Root(), "/dev/null/refused");
        EXPECT_EQ(platform::FolderListing(outside), outsideBefore);
    }

    // Open to others, and holding a file, a folder, and links to outside.
    const fs::path level = dir_ / "volumes";
    fs::create_directories(level / "v" / "inner");
    ::chmod(level.c_str(), 0755);
    ::chmod((level / "v").c_str(), 0755);
    std::ofstream(level / "v" / "old.bin") << "old";
    fs::create_directory_symlink(outside / "v", level / "v" / "linked");
    fs::create_symlink(outside / "v" / "file0", level / "v" / "inner" / "file-link");
    std::unique_ptr<platform::Volume> volume = made("volumes");
    EXPECT_TRUE(fs::equivalent(volume->Root(), level / "v")) << volume->Root();
    EXPECT_TRUE(fs::is_empty(level / "v"));
    for (const fs::path& folder : {level, level / "v"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(platform::FolderListing(outside), outsideBefore);

    std::ofstream(level / "v" / "new.bin") << "new";
    volume->Reformat(platform::FileSystemFormat{}, 2);
    EXPECT_TRUE(fs::is_empty(level / "v"));

    fs::rename(level / "v", level / "gone");
    fs::create_directory_symlink(outside / "v", level / "v");
    volume->Reformat(platform::FileSystemFormat{}, 3);
    EXPECT_EQ(platform::FolderListing(outside), outsideBefore);
}

// The state folder the operator named (TAVRIX_STATE_DIR, as every test run
// names its own) is judged once, when the process first uses it, and keeps
// the mode its owner gives it later: opened to its group while the process
// runs, a volume is still made below it and formatted empty, and the folder
// is left as it is.
TEST_F(RefusedStateTest, AStateFolderOpenedToItsGroupAfterTheStartIsUsedAndKeptAsItIs) {
    ASSERT_NE(std::getenv("TAVRIX_STATE_DIR"), nullptr);
    const std::string state = platform::TestStateFolder();
    platform::Volume before("named/before", 1 << 20, platform::FileSystemFormat{}, 1);
    std::ofstream(before.Root() + "/old.txt") << "old";
    ASSERT_EQ(::chmod(state.c_str(), 0750), 0);
    const platform::Volume made("named/made", 1 << 20, platform::FileSystemFormat{}, 1);
    before.Reformat(platform::FileSystemFormat{}, 2);
    struct stat st {};
    ASSERT_EQ(::lstat(state.c_str(), &st), 0);
    ::chmod(state.c_str(), 0700);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_NE(made.Root(), "/dev/null/refused");
    EXPECT_TRUE(fs::is_directory(state + "/named/made"));
    EXPECT_TRUE(fs::is_empty(state + "/named/before"));
}

// The state folder moved away after the start and a link put in its place,
// to a folder laid out as a state folder is: every writer still writes into
// the folder it judged (named objects, a volume's files, the backup), a new
// pipe and the registry opened now refuse (their names lead elsewhere: the
// pipe's clients would find nothing), and nothing lands behind the link.
TEST_F(RefusedStateTest, AStateFolderReplacedByALinkAfterTheStartIsNeverWrittenThrough) {
    const fs::path state = dir_ / "state";
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    const fs::path outside = dir_ / "outside";
    // Its pipes folder empty, as a pipe's last listener leaves one.
    for (const char* folder : {"objects", "pipes", "volumes/writer"}) {
        WriteFiles(outside / folder, folder == std::string("pipes") ? 0 : 1);
        ::chmod((outside / folder).c_str(), 0700);
    }
    ::chmod((outside / "volumes").c_str(), 0700);
    ::chmod(outside.c_str(), 0700);
    const std::vector<std::string> outsideBefore = platform::FolderListing(outside);

    EXPECT_EQ(Helper("env -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u TAVRIX_PIPE_DIR "
                     "TAVRIX_STATE_DIR='" +
                         state.string() + "'",
                     "swap '" + outside.string() + "'"),
              "mutex 0\nevent 0\npipe 5\nbackup made\nregistry 5\n");
    EXPECT_EQ(platform::FolderListing(outside), outsideBefore);
    const fs::path moved = state.string() + "-moved";
    EXPECT_EQ(platform::ReadFileText(moved / "volumes/writer/after.bin"), "after");
    EXPECT_EQ(platform::ReadFileText(moved / "after.sdt"), "after");
}

// The same while the registry opens its database, after its folder was
// judged and before SQLite opens the file: the database, its log and its
// shared memory are made in the folder judged, nothing behind the link,
// and the open is refused since the name now leads elsewhere.
TEST_F(RefusedStateTest, AStateFolderReplacedWhileTheRegistryOpensGetsNothingBehindTheLink) {
    const fs::path state = dir_ / "state";
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    const fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    ::chmod(outside.c_str(), 0700);
    EXPECT_EQ(Helper("env -u TAVRIX_REGISTRY_DB -u TAVRIX_OBJECT_DIR -u TAVRIX_PIPE_DIR "
                     "TAVRIX_STATE_DIR='" +
                         state.string() + "'",
                     "swap-at-registry '" + outside.string() + "'"),
              "registry 5\n");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::exists(state.string() + "-moved/registry.db"));
}

}  // namespace
