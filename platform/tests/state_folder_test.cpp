// The platform's state on disk: folders kept by this user alone and never
// reached through a link (the state folder, the registry's, the objects',
// the pipes'), none made inside another user's folder, the named objects'
// files likewise, the state folder without a home, the registry's files
// closed to others, and a new named object, pipe or folder on a full or
// read-only disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

nlink_t LinksOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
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

// The process works in folder while it lives.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : was_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() { fs::current_path(was_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path was_;
};

// A folder that breaks the rule, as the texts name it, and the words the
// registry's text gives after it.
struct Refused {
    std::string folder;
    std::string fault;
};

// Of this user, to a folder that keeps the rule, in a folder that is not
// sticky (where the kernel would refuse another user's link itself): only
// the platform's judging of the spelling refuses it.
Refused LinkToOurs(const std::string& base) {
    fs::create_directory(base + "-target");
    ::chmod((base + "-target").c_str(), 0700);
    fs::create_directory_symlink(base + "-target", base);
    return Refused{base, "is a link"};
}

Refused OpenFolder(const std::string& base) {
    fs::create_directory(base);
    ::chmod(base.c_str(), 0755);
    return Refused{base,
                   "may be entered by other users (chmod 700 " + base + " closes it to them)"};
}

// Each folder that breaks the rule, named as the registry's, the pipes' (a
// pipe whose socket fits in it and one whose socket does not), the named
// objects' and the state folder, in every spelling that leads to it: every
// call that needs it fails with ERROR_ACCESS_DENIED, the registry's text
// names the folder in the one form the platform judges and the rule, and
// the folder is neither written nor changed.
TEST_F(StateFolderTest, AFolderThatBreaksTheRuleIsRefusedAndKeptAsItIs) {
    enum class Spelling { AsMade, Relative };
    struct Case {
        const char* what;
        bool needsRoot;
        Refused (*make)(const std::string& base);
        const char* after = "";  // put after the folder where it is named
        Spelling spelling = Spelling::AsMade;
    };
    const Case cases[] = {
        {"a link to a folder of ours", false, LinkToOurs},
        {"a link named <link>/", false, LinkToOurs, "/"},
        {"a link named <link>/.", false, LinkToOurs, "/."},
        {"a link named <link>//", false, LinkToOurs, "//"},
        {"a folder of ours named through a \"..\" level", false,
         [](const std::string& base) {
             fs::create_directories(base + "/sub");
             ::chmod(base.c_str(), 0700);
             return Refused{base + "/sub/..", "names a \"..\" level (name the folder without one)"};
         }},
        {"a folder of ours others may enter", false, OpenFolder},
        {"a folder of ours others may enter, named by a relative path", false, OpenFolder, "",
         Spelling::Relative},
        // Named right in the state folder, where the platform's own folders
        // lie: the operator's all the same.
        {"a folder others may enter, named right in the state folder", false,
         [](const std::string& base) {
             return OpenFolder(platform::TestStateFolder() + "/shared-" +
                               fs::path(base).filename().string());
         }},
        {"a folder of another user", true,
         [](const std::string& base) {
             fs::create_directory(base);
             ::chmod(base.c_str(), 0700);
             EXPECT_EQ(::chown(base.c_str(), kStranger, kStranger), 0);
             return Refused{base, "belongs to another user"};
         }},
        // As root with another user's settings (sudo -E): the missing levels
        // would be made, root's, inside that user's folder.
        {"a folder to make inside another user's folder", true,
         [](const std::string& base) {
             fs::create_directory(base);
             ::chmod(base.c_str(), 0755);
             EXPECT_EQ(::chown(base.c_str(), kStranger, kStranger), 0);
             return Refused{base + "/.local/state",
                            "cannot be made: " + base + " belongs to another user"};
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.what);
            continue;
        }
        const Refused refused = c.make(Path("c" + std::to_string(index++)));
        const std::string& folder = refused.folder;
        // Relative to a working folder above it (the helper runs there too).
        std::optional<WorkingFolder> working;
        if (c.spelling == Spelling::Relative) {
            working.emplace(dir_);
        }
        const std::string named =
            (working ? fs::relative(folder, dir_).string() : folder) + c.after;
        fs::path watched = folder;
        while (!fs::exists(watched)) {
            watched = watched.parent_path();
        }
        const std::string real = fs::canonical(watched).string();
        const mode_t mode = ModeOf(real);
        const std::vector<std::string> before = platform::FolderListing(real);

        setenv("TAVRIX_REGISTRY_DB", (named + "/registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Tavrix Tests\\Refused", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  static_cast<LONG>(ERROR_ACCESS_DENIED));
        const std::string text = platform::RegistryErrorText(ERROR_ACCESS_DENIED);
        EXPECT_NE(text.find(folder + " " + refused.fault), std::string::npos) << text;

        setenv("TAVRIX_PIPE_DIR", named.c_str(), 1);
        // Past 107 bytes the socket goes to a short folder under /tmp,
        // whatever the length of this checkout's path.
        const size_t overflow = folder.size() < 107 ? 107 - folder.size() : 1;
        ASSERT_LE(overflow, 80u) << "the short folder must hold the socket";
        for (const std::string& pipe : {std::string("Refused"), std::string(overflow, 'p')}) {
            DWORD error = ERROR_SUCCESS;
            EXPECT_EQ(platform::PipeListener::Create(pipe, &error), nullptr) << pipe.size();
            EXPECT_EQ(error, ERROR_ACCESS_DENIED) << pipe.size();
        }

        for (const char* variable : {"TAVRIX_OBJECT_DIR", "TAVRIX_STATE_DIR"}) {
            EXPECT_EQ(Helper(std::string(variable) + "='" + named + "'", "make Refused"),
                      std::to_string(ERROR_ACCESS_DENIED))
                << variable;
        }

        EXPECT_EQ(platform::FolderListing(real), before);
        EXPECT_EQ(ModeOf(real), mode);
    }
}

// Run as root with another user's HOME (sudo -E, a service that keeps the
// user's environment), the default state folder would be made inside that
// user's home: nothing is made there.
TEST_F(StateFolderTest, AnotherUsersHomeGetsNoFolderOfRoots) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const std::string home = Path("home");
    fs::create_directory(home);
    ::chmod(home.c_str(), 0755);
    ASSERT_EQ(::chown(home.c_str(), kStranger, kStranger), 0);
    EXPECT_EQ(Helper("env -u TAVRIX_STATE_DIR -u XDG_STATE_HOME HOME='" + home + "'", "make Probe"),
              std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_empty(home));
}

// The platform's own folders that others may enter are closed to them (the
// default state folder, and the folders it makes in the state folder); a
// shared one (sticky, as /tmp) is refused even there.
TEST_F(StateFolderTest, TheStateFoldersOwnFoldersAreClosedToOthers) {
    const std::string pipes = platform::TestStateFolder() + "/pipes";
    fs::create_directories(pipes);
    ::chmod(pipes.c_str(), 0755);
    DWORD error = ERROR_SUCCESS;
    auto listener = platform::PipeListener::Create("Closed", &error);
    EXPECT_NE(listener, nullptr) << error;
    EXPECT_EQ(ModeOf(pipes), 0700u);
    listener.reset();

    fs::create_directories(pipes);
    ::chmod(pipes.c_str(), 01777);
    EXPECT_EQ(platform::PipeListener::Create("Shared", &error), nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(ModeOf(pipes), 01777u);
    ::chmod(pipes.c_str(), 0700);

    const std::string xdg = Path("xdg");
    fs::create_directories(xdg + "/tavrix/objects");
    for (const std::string& folder : {xdg + "/tavrix", xdg + "/tavrix/objects"}) {
        ::chmod(folder.c_str(), 0755);
    }
    EXPECT_EQ(Helper("env -u TAVRIX_STATE_DIR XDG_STATE_HOME='" + xdg + "'", "make Closed"), "0");
    EXPECT_EQ(ModeOf(xdg + "/tavrix"), 0700u);
    EXPECT_EQ(ModeOf(xdg + "/tavrix/objects"), 0700u);
}

// Without HOME, XDG_STATE_HOME or TAVRIX_STATE_DIR (a service, a cron job)
// the state folder lies in the home the password database gives, when that
// is an existing folder of this user other than "/"; else it is this
// user's own under /tmp, emptied at every boot, and the process says so.
TEST_F(StateFolderTest, WithoutHomeTheStateFolderIsInThePasswordDatabasesHome) {
    const std::string own = Path("own");
    fs::create_directory(own);
    const std::string linked = Path("linked");
    fs::create_directory_symlink(own, linked);
    const std::string stranger = Path("stranger");
    fs::create_directory(stranger);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(stranger.c_str(), kStranger, kStranger), 0);
    }
    const std::string file = Path("file");
    WriteAll(file, "not a folder");
    const std::string tmp = "/tmp/tavrix-state-" + std::to_string(::geteuid());
    struct Case {
        const char* what;
        std::string home;  // what the password database gives
        bool used;
    };
    const Case cases[] = {
        {"a folder of this user", own, true},
        {"a link to a folder of this user", linked, true},
        {"a folder of another user", stranger, false},
        {"the root folder", "/", false},
        {"a missing folder (as /nonexistent)", Path("nonexistent"), false},
        {"a file", file, false},
        {"an empty home", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home == stranger && !root) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.what);
            continue;
        }
        ::testing::internal::CaptureStderr();
        const std::string folder = platform::StateDirectoryWithoutHome(c.home.c_str());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(folder, c.used ? c.home + "/.local/state/tavrix" : tmp);
        EXPECT_EQ(said.find(tmp + " does not survive a reboot") != std::string::npos, !c.used)
            << said;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(platform::StateDirectoryWithoutHome(nullptr), tmp);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("TAVRIX_STATE_DIR"), std::string::npos);
}

// A system account without HOME (nobody's home is /nonexistent) keeps its
// state under root's /tmp, in a folder it makes there for itself alone.
TEST_F(StateFolderTest, ASystemAccountWithoutHomeKeepsItsStateUnderTmp) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can run the helper as another user; run as this user it "
                        "would use this user's own home";
    }
    // A checkout under a folder closed to others (root's home) keeps the
    // helper out of that account's reach: nothing to learn there.
    const std::string reach =
        "setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" SYNC_HELPER "'";
    if (std::system(reach.c_str()) != 0) {
        GTEST_SKIP() << "uid 65534 cannot run " SYNC_HELPER " from this build tree";
    }
    const std::string expected = "/tmp/tavrix-state-65534";
    const bool existed = fs::exists(expected);
    const std::string said = Helper(
        "setpriv --reuid=65534 --regid=65534 --clear-groups env -u HOME -u XDG_STATE_HOME "
        "-u TAVRIX_STATE_DIR",
        "state 2>&1");
    EXPECT_NE(said.find(expected + " does not survive a reboot"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.rfind('\n') + 1), expected) << said;
    struct stat st {};
    ASSERT_EQ(::lstat(expected.c_str(), &st), 0) << said;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 077, 0u);
    if (!existed) {
        ::rmdir(expected.c_str());  // empty: the helper wrote nothing there
    }
}

// A link put in the objects folder where a named object's file goes: the
// object is refused and the outside file is kept. A second name (a hard
// link) can only be made by this user, whose folder it is: the object is
// made anew under its own name alone, and the outside file is kept too.
TEST_F(StateFolderTest, NamedObjectFilesAreNeverReachedThroughALink) {
    HANDLE warm = CreateMutexA(nullptr, FALSE, "Warm");  // the objects folder is in use
    ASSERT_NE(warm, nullptr);
    const std::string objects = platform::NamedObjectDirectory();
    const std::string precious(100, 'p');
    struct Case {
        const char* what;
        int (*link)(const char* target, const char* path);
        DWORD opened;  // of OpenMutexA on that name, which nobody holds
        DWORD made;    // of CreateMutexA on that name
    } cases[] = {
        {"a link", ::symlink, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"a second name", ::link, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outside = Path(std::string("outside-") + c.what[2]);
        WriteAll(outside, precious);
        const std::string name = std::string("Linked") + c.what[2];
        const std::string path = objects + "/" + name;
        ASSERT_EQ(c.link(outside.c_str(), path.c_str()), 0);
        EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.opened);
        EXPECT_EQ(ReadAll(outside), precious);
        ::unlink(path.c_str());
        ASSERT_EQ(c.link(outside.c_str(), path.c_str()), 0);
        HANDLE made = CreateMutexA(nullptr, FALSE, name.c_str());
        EXPECT_EQ(made != nullptr ? ERROR_SUCCESS : GetLastError(), c.made);
        if (made != nullptr) {
            EXPECT_EQ(LinksOf(path), 1u);
            CloseHandle(made);
        } else {
            EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, name.c_str()), nullptr);
        }
        EXPECT_EQ(ReadAll(outside), precious);
        EXPECT_EQ(LinksOf(outside), 1u);
        ::unlink(path.c_str());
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

// A hard-linked copy of a state folder (cp -al) shares every file with the
// folder it was copied from: the copy is used. Its namespace page as it is;
// an object nobody holds is made anew under the copy's name alone, so the
// two folders' stations do not share it; one a live station holds is still
// that station's.
TEST_F(StateFolderTest, AHardLinkedCopyOfTheStateFolderIsUsed) {
    const std::string live = Path("live");
    const std::string liveObjects = "TAVRIX_OBJECT_DIR='" + live + "/objects'";
    // The helper ends without closing it: its file stays, as a killed
    // station's does.
    ASSERT_EQ(Helper(liveObjects, "make Left"), "0");
    ASSERT_TRUE(fs::exists(live + "/objects/Left"));
    FILE* holder =
        ::popen(("echo $$; exec env " + liveObjects + " '" SYNC_HELPER "' hold Held").c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    const pid_t holderId = static_cast<pid_t>(std::atol(line));
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    EXPECT_STREQ(line, "held\n");

    const std::string copy = Path("copy");
    fs::copy(live, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    const std::string copyObjects = "TAVRIX_OBJECT_DIR='" + copy + "/objects'";
    EXPECT_EQ(Helper(copyObjects, "make Left"), "0");
    EXPECT_EQ(LinksOf(copy + "/objects/Left"), 1u);
    EXPECT_EQ(LinksOf(live + "/objects/Left"), 1u);
    EXPECT_EQ(Helper(copyObjects, "make Held"), std::to_string(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(LinksOf(copy + "/objects/~namespace"), 2u);

    ::kill(holderId, SIGKILL);
    ::pclose(holder);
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

// A server and its clients find one socket however the pipes' folder is
// spelt, the short folder under /tmp included (its name is a hash of the
// folder).
TEST_F(StateFolderTest, APipesSocketIsTheSameForEverySpellingOfItsFolder) {
    const std::string folder = Path("pipes");
    const WorkingFolder working(dir_);
    for (const std::string& name : {std::string("Short"), std::string(80, 'l')}) {
        setenv("TAVRIX_PIPE_DIR", folder.c_str(), 1);
        const std::string socket = platform::PipeSocketPath(name);
        ASSERT_FALSE(socket.empty());
        for (const std::string& spelling : {folder + "/", folder + "/.", folder + "//",
                                            std::string("pipes"), std::string("./pipes/")}) {
            setenv("TAVRIX_PIPE_DIR", spelling.c_str(), 1);
            EXPECT_EQ(platform::PipeSocketPath(name), socket) << spelling;
        }
    }
}

// A new file of the state folder (the firmware tool's backup) is made,
// never opened: an older file of its name and a link put at a name are
// kept as they are, and the next free name is taken.
TEST_F(StateFolderTest, ANewStateFileTakesTheNextFreeNameAndNeverWritesOverOneOrThroughALink) {
    const std::string state = platform::TestStateFolder();
    const std::string outside = Path("outside-backup");
    WriteAll(outside, "precious");
    ASSERT_EQ(::symlink(outside.c_str(), (state + "/backup.sdt").c_str()), 0);
    WriteAll(state + "/backup-2.sdt", "older");
    EXPECT_EQ(platform::SaveNewStateFile("backup", ".sdt", "new", 3), state + "/backup-3.sdt");
    EXPECT_EQ(ReadAll(state + "/backup-3.sdt"), "new");
    EXPECT_EQ(ModeOf(state + "/backup-3.sdt"), 0600u);
    EXPECT_EQ(ReadAll(state + "/backup-2.sdt"), "older");
    EXPECT_EQ(ReadAll(outside), "precious");
    for (const char* name : {"/backup.sdt", "/backup-2.sdt", "/backup-3.sdt"}) {
        ::unlink((state + name).c_str());
    }
}

// A new object's file, a pipe's socket or a missing folder of the state
// that cannot be made, on a full disk or on a read-only file system: the
// object or pipe is not made, leaves no file or folder and says why;
// objects that exist still open; once the disk takes it again the object
// is made. A process's first start on such a disk, its objects folder not
// yet made, tells the same cause.
TEST_F(StateFolderTest, ANewNamedObjectOnAFullOrReadOnlyDiskIsRefusedAndLeavesNoFile) {
    const std::string pipes = platform::TestStateFolder() + "/pipes";
    // Where a first start makes a folder: in the state folder, as a folder
    // named for the objects, as the state folder itself.
    struct Fresh {
        std::string setting;
        std::string folder;
        std::string missing;  // stays so
    } fresh[] = {
        {"TAVRIX_STATE_DIR", Path("fresh"), Path("fresh/objects")},
        {"TAVRIX_OBJECT_DIR", Path("objects/named"), Path("objects")},
        {"TAVRIX_STATE_DIR", Path("state/missing"), Path("state")},
    };
    fs::create_directory(Path("fresh"));
    ::chmod(Path("fresh").c_str(), 0700);
    struct Case {
        const char* what;
        int errorNumber;
        DWORD error;
    } cases[] = {
        {"a full disk", ENOSPC, ERROR_DISK_FULL},
        {"a read-only file system", EROFS, ERROR_WRITE_PROTECT},
    };
    HANDLE held = CreateMutexA(nullptr, FALSE, "HeldBefore");
    ASSERT_NE(held, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetObjectFileFault(c.errorNumber);
        EXPECT_EQ(CreateMutexA(nullptr, FALSE, "MadeOnTroubledDisk"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "MadeOnTroubledDisk"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(fs::exists(platform::NamedObjectDirectory() + "/MadeOnTroubledDisk"));
        for (const Fresh& f : fresh) {
            EXPECT_EQ(Helper(f.setting + "='" + f.folder + "'",
                             "make Probe " + std::to_string(c.errorNumber)),
                      std::to_string(c.error))
                << f.folder;
            EXPECT_FALSE(fs::exists(f.missing)) << f.folder;
        }
        // A pipe's socket in its folder, in its folder not yet made, and in
        // a folder named for the pipes not yet made.
        fs::create_directories(pipes);
        ::chmod(pipes.c_str(), 0700);
        for (int place = 0; place < 3; ++place) {
            SCOPED_TRACE(place);
            if (place == 1) {
                fs::remove_all(pipes);
            }
            if (place == 2) {
                setenv("TAVRIX_PIPE_DIR", Path("pipes/named").c_str(), 1);
            }
            DWORD error = ERROR_SUCCESS;
            EXPECT_EQ(platform::PipeListener::Create("MadeOnTroubledDisk", &error), nullptr);
            EXPECT_EQ(error, c.error);
            EXPECT_FALSE(fs::exists(place == 2 ? Path("pipes") : pipes + "/MadeOnTroubledDisk"));
        }
        unsetenv("TAVRIX_PIPE_DIR");
        HANDLE again = CreateMutexA(nullptr, FALSE, "HeldBefore");
        EXPECT_NE(again, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        platform::SetObjectFileFault(0);
        HANDLE made = CreateMutexA(nullptr, FALSE, "MadeOnTroubledDisk");
        EXPECT_NE(made, nullptr);
        DWORD error = ERROR_SUCCESS;
        EXPECT_NE(platform::PipeListener::Create("MadeOnTroubledDisk", &error), nullptr) << error;
        for (HANDLE h : {again, made}) {
            CloseHandle(h);
        }
    }
    CloseHandle(held);
}

}  // namespace
