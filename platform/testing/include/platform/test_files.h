// What tests of folders and processes share: a command's output, a
// folder's whole contents, and the ways a folder breaks the platform's
// rule, each with the words the platform gives for it.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform {

// A user id no account has: root may give a folder to it.
constexpr uid_t kStrangerUid = 0x7ffffff0;

struct CommandOutput {
    int status = -1;  // the exit status; -1 when it did not exit
    std::string output;
};

// Runs command through the shell and reads its standard output.
inline CommandOutput RunCommand(const std::string& command) {
    CommandOutput result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            result.output += buffer;
        }
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

// Runs command through the shell in a child process with a mount namespace
// of its own (private propagation: nothing it mounts is seen outside, and
// its mounts go with it, whatever the test does), after mounting a tmpfs
// with options ("size=64k,nr_inodes=8") at folder, read-only when asked.
// status 77 (nothing run) when the namespace or the mount cannot be had:
// only root may mount.
inline CommandOutput RunWithTmpfs(const std::string& folder, const std::string& options,
                                  bool readOnly, const std::string& command) {
    CommandOutput result;
    int out[2];
    if (::pipe(out) != 0) {
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tavrix-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0 ||
            (readOnly && ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                                 options.c_str()) != 0)) {
            ::_exit(77);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            result.output.append(buffer, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string ReadFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry below folder, sorted: its path, mode and owner, a link's
// target or a file's contents. Equal listings: nothing in it changed.
inline std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> listing;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string entry = fs::relative(it->path(), folder).string() + " " +
                            std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (it->is_symlink()) {
            entry += " -> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            entry += ": " + ReadFileText(it->path());
        }
        listing.push_back(entry);
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

// A state folder the platform refuses, made at folder (a link's target
// beside it, named folder + "-target") and named folder + spelling.
struct RefusedFolder {
    const char* what;
    const char* fault;  // as the platform words it
    bool needsRoot;     // only root can give a folder to another user
    void (*make)(const std::filesystem::path& folder);
    const char* spelling = "";   // after the folder's name where it is named
    bool spellingShown = false;  // kept in the texts that name it (else dropped)
};

inline void MakeLinkToOurs(const std::filesystem::path& folder) {
    const std::filesystem::path target = folder.string() + "-target";
    std::filesystem::create_directory(target);
    ::chmod(target.c_str(), 0700);
    std::filesystem::create_directory_symlink(target, folder);
}

inline const std::vector<RefusedFolder>& RefusedStateFolders() {
    namespace fs = std::filesystem;
    static const std::vector<RefusedFolder> kinds = {
        {"a folder of another user", "belongs to another user", true,
         [](const fs::path& folder) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             if (::chown(folder.c_str(), kStrangerUid, kStrangerUid) != 0) {
                 std::perror("chown");
             }
         }},
        // Of this user, to a folder that keeps the rule, and not in a sticky
        // folder (where the kernel would refuse another user's link itself):
        // nothing but the platform's judging of the spelling refuses it.
        {"a link to a folder of ours", "is a link", false, MakeLinkToOurs},
        {"a link to a folder of ours, named <link>/", "is a link", false, MakeLinkToOurs, "/"},
        {"a link to a folder of ours, named <link>/.", "is a link", false, MakeLinkToOurs, "/."},
        {"a link to a folder of ours, named <link>//", "is a link", false, MakeLinkToOurs, "//"},
        {"a folder of ours named through a \"..\" level",
         "names a \"..\" level (name the folder without one)", false,
         [](const fs::path& folder) {
             fs::create_directories(folder / "sub");
             ::chmod(folder.c_str(), 0700);
         },
         "/sub/..", true},
        {"a folder shared by every user", "is shared by every user", false,
         [](const fs::path& folder) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 01777);
         }},
    };
    return kinds;
}

// False, saying so, when this user cannot make kind here.
inline bool CanMake(const RefusedFolder& kind) {
    if (kind.needsRoot && ::geteuid() != 0) {
        std::printf("skipped \"%s\": only root can give a folder to another user\n", kind.what);
        return false;
    }
    return true;
}

}  // namespace platform
