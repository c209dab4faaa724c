// The platform's state on disk: folders kept by this user alone and never
// reached through a link (the state folder, the registry's, the objects',
// the pipes'), the named objects' files likewise, the registry's files
// closed to others, and a new named object on a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/registry_control.h"
#include "platform/registry_volatile.h"
#include "platform/test_files.h"
#include "platform/test_state.h"
#include "platform/wait_faults.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// A user id no account has: root may give a folder to it.
constexpr uid_t kStranger = 0x7ffffff0;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What the helper program prints, run through the shell with env_prefix.
std::string Helper(const std::string& envPrefix, const std::string& arguments) {
    std::string out = platform::RunCommand(envPrefix + " '" SYNC_HELPER "' " + arguments).output;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

class StateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: a pipe's socket path must fit its folder (107 bytes).
        dir_ = platform::TestStateFolder() + "/t";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::chmod(dir_.c_str(), 0700);
    }
    void TearDown() override {
        for (const char* variable : {"TAVRIX_REGISTRY_DB", "TAVRIX_PIPE_DIR"}) {
            unsetenv(variable);
        }
        platform::CloseRegistryDatabase();
        platform::SetObjectFileFault(0);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Each folder that breaks the rule, named as the registry's, the pipes' and
// the named objects' folder: every call that needs it fails with
// ERROR_ACCESS_DENIED, and the folder is neither written nor changed.
TEST_F(StateFolderTest, AFolderThatBreaksTheRuleIsRefusedAndKeptAsItIs) {
    struct Case {
        const char* what;
        const char* fault;  // the words the registry's text gives
        bool needsRoot;
        std::string (*make)(const std::string& base);  // the folder to name
    };
    const Case cases[] = {
        {"a link to a folder of ours", "is a link", false,
         [](const std::string& base) {
             fs::create_directory(base + "-target");
             ::chmod((base + "-target").c_str(), 0700);
             fs::create_directory_symlink(base + "-target", base);
             return base;
         }},
        {"a folder of ours others may enter", "may be entered by other users", false,
         [](const std::string& base) {
             fs::create_directory(base);
             ::chmod(base.c_str(), 0755);
             return base;
         }},
        {"a folder of another user", "belongs to another user", true,
         [](const std::string& base) {
             fs::create_directory(base);
             ::chmod(base.c_str(), 0700);
             EXPECT_EQ(::chown(base.c_str(), kStranger, kStranger), 0);
             return base;
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.what);
            continue;
        }
        const std::string folder = c.make(Path("c" + std::to_string(index++)));
        const std::string real = fs::canonical(folder).string();
        const mode_t mode = ModeOf(real);

        setenv("TAVRIX_REGISTRY_DB", (folder + "/registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tavrix Tests\\Refused", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  static_cast<LONG>(ERROR_ACCESS_DENIED));
        const std::string text = platform::RegistryErrorText(ERROR_ACCESS_DENIED);
        EXPECT_NE(text.find(folder + " " + c.fault), std::string::npos) << text;

        setenv("TAVRIX_PIPE_DIR", folder.c_str(), 1);
        DWORD error = ERROR_SUCCESS;
        EXPECT_EQ(platform::PipeListener::Create("Refused", &error), nullptr);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);

        EXPECT_EQ(Helper("TAVRIX_OBJECT_DIR='" + folder + "'", "make Refused"),
                  std::to_string(ERROR_ACCESS_DENIED));

        EXPECT_TRUE(fs::is_empty(real));
        EXPECT_EQ(ModeOf(real), mode);
    }
}

// The platform's own folders that others may enter are closed to them;
// a shared one (sticky, as /tmp) is refused even there.
TEST_F(StateFolderTest, TheStateFoldersOwnFoldersAreClosedToOthers) {
    const std::string pipes = platform::TestStateFolder() + "/pipes";
    fs::create_directories(pipes);
    ::chmod(pipes.c_str(), 0755);
    ::chmod(platform::TestStateFolder().c_str(), 0755);
    DWORD error = ERROR_SUCCESS;
    auto listener = platform::PipeListener::Create("Closed", &error);
    EXPECT_NE(listener, nullptr) << error;
    EXPECT_EQ(ModeOf(pipes), 0700u);
    EXPECT_EQ(ModeOf(platform::TestStateFolder()) & 077, 0u);
    listener.reset();

    fs::create_directories(pipes);
    ::chmod(pipes.c_str(), 01777);
    EXPECT_EQ(platform::PipeListener::Create("Shared", &error), nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ModeOf(pipes), 01777u);
    ::chmod(pipes.c_str(), 0700);
}

// Without HOME, XDG_STATE_HOME or TAVRIX_STATE_DIR (a service, a cron
// job) the state folder is this user's own under /tmp, named by its id.
TEST_F(StateFolderTest, WithoutAHomeTheStateFolderIsThisUsersOwnUnderTmp) {
    const std::string expected = "/tmp/tavrix-state-" + std::to_string(::geteuid());
    const bool existed = fs::exists(expected);
    const std::string folder = Helper("env -u HOME -u XDG_STATE_HOME -u TAVRIX_STATE_DIR", "state");
    EXPECT_EQ(folder, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    if (!existed) {
        ::rmdir(expected.c_str());  // empty: the helper wrote nothing there
    }
}

// A link, or a second name, put in the objects folder where a named
// object's file goes: the object is refused and the outside file is kept.
TEST_F(StateFolderTest, NamedObjectFilesAreNeverReachedThroughALink) {
    HANDLE warm = CreateMutexA(nullptr, FALSE, "Warm");  // the objects folder is in use
    ASSERT_NE(warm, nullptr);
    const std::string objects = platform::NamedObjectDirectory();
    const std::string precious(100, 'p');
    struct Case {
        const char* what;
        int (*link)(const char* target, const char* path);
    } cases[] = {
        {"a link", ::symlink},
        {"a second name", ::link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outside = Path(std::string("outside-") + c.what[2]);
        WriteAll(outside, precious);
        const std::string name = std::string("Linked") + c.what[2];
        ASSERT_EQ(c.link(outside.c_str(), (objects + "/" + name).c_str()), 0);
        EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(ReadAll(outside), precious);
        ::unlink((objects + "/" + name).c_str());
    }
    CloseHandle(warm);

    // The namespace page of a fresh objects folder, in a process of its own.
    const std::string fresh = Path("objects");
    fs::create_directory(fresh);
    const std::string outside = Path("outside-page");
    WriteAll(outside, precious);
    ASSERT_EQ(::symlink(outside.c_str(), (fresh + "/~namespace").c_str()), 0);
    EXPECT_EQ(Helper("TAVRIX_OBJECT_DIR='" + fresh + "'", "make Probe"),
              std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadAll(outside), precious);
}

// The database is made 0600 before SQLite opens it, so its -wal and -shm
// are too; an existing set that others may read is closed at the open.
TEST_F(StateFolderTest, TheRegistryFilesAreThisUsersAlone) {
    const mode_t previous = ::umask(022);
    const std::string db = Path("registry.db");
    setenv("TAVRIX_REGISTRY_DB", db.c_str(), 1);
    auto write = [] {
        platform::CloseRegistryDatabase();
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tavrix Tests\\Modes", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD one = 1;
        EXPECT_EQ(
            RegSetValueExA(key, "One", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
        RegCloseKey(key);
    };
    const std::vector<std::string> files = {db, db + "-wal", db + "-shm"};
    for (const char* when : {"made", "found open to others"}) {
        SCOPED_TRACE(when);
        write();
        for (const std::string& file : files) {
            ASSERT_TRUE(fs::exists(file)) << file;
            EXPECT_EQ(ModeOf(file), 0600u) << file;
            ::chmod(file.c_str(), 0644);
        }
    }
    ::umask(previous);
}

// Reserving a new object's blocks fails on a full disk: the object is not
// made and leaves no file; objects that exist still open; once there is
// room again the object is made.
TEST_F(StateFolderTest, ANewNamedObjectOnAFullDiskIsRefusedAndLeavesNoFile) {
    HANDLE held = CreateMutexA(nullptr, FALSE, "HeldBefore");
    ASSERT_NE(held, nullptr);
    platform::SetObjectFileFault(ENOSPC);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "MadeOnFullDisk"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "MadeOnFullDisk"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(fs::exists(platform::NamedObjectDirectory() + "/MadeOnFullDisk"));
    HANDLE again = CreateMutexA(nullptr, FALSE, "HeldBefore");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    platform::SetObjectFileFault(0);
    HANDLE made = CreateMutexA(nullptr, FALSE, "MadeOnFullDisk");
    EXPECT_NE(made, nullptr);
    for (HANDLE h : {held, again, made}) {
        CloseHandle(h);
    }
}

}  // namespace
