// State directory, host paths and the program's own path.
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/volume.h"
#include "private_folder.h"
#include "state_folder.h"
#include "win32/error.h"
#include "win32/module.h"

namespace platform {
namespace {

std::mutex moduleLock;
std::string moduleOverride;

std::string DefaultStateDirectory() {
    if (const char* dir = std::getenv("TAVRIX_STATE_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) {
        return std::string(xdg) + "/tavrix";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/state/tavrix";
    }
    // No HOME (a service, a cron job, su without -): this user's home from
    // the password database.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    const bool known = ::getpwuid_r(::geteuid(), &entry, text.data(), text.size(), &found) == 0;
    return StateDirectoryWithoutHome(known && found ? found->pw_dir : nullptr);
}

StatePlace Setting(const char* variable, const char* underState) {
    if (const char* value = std::getenv(variable); value && *value) {
        return {NormalForm(value), true};
    }
    // Named even while the state folder is refused: each writer asks
    // StateRefusalOf before it writes there.
    return {ChosenStateFolder().path + "/" + underState, false};
}

// The identity of path as stat() gives it, following links.
bool IdentityOf(const std::string& path, struct stat* st) {
    return ::stat(path.c_str(), st) == 0;
}

// The part of a drive path after its colon, with "." and ".." resolved as
// Windows does: ".." stops at the drive's root, so no drive path leads
// outside its volume's folder. Both slashes separate.
std::string WithinRoot(std::string_view rest) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += out.empty() ? "" : "/";
        out += part;
    }
    return out;
}

}  // namespace

std::optional<char> DriveLetter(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        return path[0];
    }
    return std::nullopt;
}

bool IsDevicePath(std::string_view path) {
    auto slash = [](char c) { return c == '\\' || c == '/'; };
    return path.size() >= 4 && slash(path[0]) && slash(path[1]) &&
           (path[2] == '.' || path[2] == '?') && slash(path[3]);
}

std::string CanonicalDevicePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    return out;
}

std::string HostPath(std::string_view path) {
    // A device path names a device of the machine, never a host file: lead
    // it below a file, where nothing can be opened or made.
    if (IsDevicePath(path)) {
        return "/dev/null/device";
    }
    std::string out;
    if (const std::optional<char> letter = DriveLetter(path)) {
        // A drive path lives in its volume's folder. A letter without a
        // volume leads below a file, where nothing can be opened or made:
        // the call fails with ERROR_PATH_NOT_FOUND, as for a missing drive.
        std::optional<std::string> root = machine::DriveRoot(*letter);
        out = (root ? *root : std::string("/dev/null")) + "/" + WithinRoot(path.substr(2));
    } else {
        out = path;
    }
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

size_t FileNameOffset(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

std::string StateDirectoryWithoutHome(const char* home) {
    struct stat st {};
    struct stat root {};
    if (home != nullptr && *home != '\0' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && ::stat("/", &root) == 0 &&
        (st.st_dev != root.st_dev || st.st_ino != root.st_ino)) {
        return std::string(home) + "/.local/state/tavrix";
    }
    // A folder of this user alone, named by its user id, since anyone may
    // make folders in /tmp. Debian empties /tmp at every boot
    // (tmpfiles.d/tmp.conf), and the registry with it.
    std::string folder = "/tmp/tavrix-state-" + std::to_string(::geteuid());
    std::fprintf(stderr,
                 "The state folder %s does not survive a reboot: /tmp is emptied at every boot, "
                 "and the registry (serial-number counter, passed numbers, engineer password) "
                 "with it. Set TAVRIX_STATE_DIR to a lasting folder of this user.\n",
                 folder.c_str());
    return folder;
}

OpenToOthers StateFolderOpenToOthers() {
    // Read with the state folder: a folder the operator named is theirs to
    // open to others or not (a project's, a group's); only the folder the
    // platform chose is closed by it.
    static const OpenToOthers open = [] {
        const char* named = std::getenv("TAVRIX_STATE_DIR");
        return named && *named ? OpenToOthers::Refuse : OpenToOthers::Close;
    }();
    return open;
}

const StateChoice& ChosenStateFolder() {
    // Judged here once, through the descriptor kept: the folder's mode may
    // change afterwards (a group opened to its members, a copy moved in
    // its place), but whatever is written under it is written through this
    // descriptor, into the folder that was judged.
    static const StateChoice choice = [] {
        StateChoice made;
        made.path = NormalForm(DefaultStateDirectory());
        // Room for the longest path the platform makes below it.
        FolderRefusal refusal;
        made.fd =
            OpenPrivateFolder(made.path, StateFolderOpenToOthers(), &refusal, kLongestStateName);
        made.error = refusal.error;
        made.fault = refusal.fault;
        struct stat st {};
        if (made.fd >= 0 ? ::fstat(made.fd, &st) == 0 : IdentityOf(made.path, &st)) {
            made.device = st.st_dev;
            made.inode = st.st_ino;
        }
        return made;
    }();
    return choice;
}

DWORD StateRefusalOf(const std::string& path) {
    const StateChoice& state = ChosenStateFolder();
    if (state.error == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    // Inside by its spelling, or by identity: a level of path that is the
    // refused folder under another name (a linked parent, a relative path).
    const std::string mine = NormalForm(path);
    if (mine.compare(0, state.path.size(), state.path) == 0 &&
        (mine.size() == state.path.size() || mine[state.path.size()] == '/' || state.path == "/")) {
        return state.error;
    }
    for (std::string level = mine;; level = FolderOf(level)) {
        struct stat st {};
        if (state.inode != 0 && IdentityOf(level, &st) && st.st_dev == state.device &&
            st.st_ino == state.inode) {
            return state.error;
        }
        if (level.find('/') == std::string::npos || level == "/") {
            return ERROR_SUCCESS;
        }
    }
}

DWORD StateDirectory(std::string* folder) {
    const StateChoice& state = ChosenStateFolder();
    if (state.error == ERROR_SUCCESS) {
        *folder = state.path;
    }
    return state.error;
}

std::string StateDirectoryRefusal() {
    const StateChoice& state = ChosenStateFolder();
    if (state.error == ERROR_SUCCESS) {
        return {};
    }
    // As found when it was refused: by now the folder may have changed.
    const std::string fault = state.fault.empty() ? "is refused" : state.fault;
    const std::string said =
        "The state folder " + state.path + " " + fault + ". Nothing is written there; ";
    if (state.error != ERROR_ACCESS_DENIED) {
        // Its disk, or the length of its path: no rule to tell.
        return said + "name another one with TAVRIX_STATE_DIR.";
    }
    return said +
           "the folder must belong to this user, be no link nor be reached through another "
           "user's link, and be closed to other users: name another one with TAVRIX_STATE_DIR.";
}

StatePlace RegistryDatabasePlace() {
    return Setting("TAVRIX_REGISTRY_DB", "registry.db");
}
StatePlace NamedObjectPlace() {
    return Setting("TAVRIX_OBJECT_DIR", "objects");
}
StatePlace PipePlace() {
    return Setting("TAVRIX_PIPE_DIR", "pipes");
}

std::string RegistryDatabasePath() {
    return RegistryDatabasePlace().path;
}
std::string NamedObjectDirectory() {
    return NamedObjectPlace().path;
}
std::string PipeDirectory() {
    return PipePlace().path;
}

std::string SaveNewStateFile(const std::string& stem, const std::string& extension,
                             const void* data, size_t size) {
    const StateChoice& state = ChosenStateFolder();
    if (state.error != ERROR_SUCCESS) {
        return {};
    }
    // Made, never opened, so an older file of the name (or a link put
    // there) is never written over: its name taken, the next one is tried.
    std::string name = stem + extension;
    int fd = -1;
    for (int n = 2; fd < 0; ++n) {
        fd = ::openat(state.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
        if (fd < 0 && errno != EEXIST) {
            return {};
        }
        if (fd < 0) {
            name = stem + "-" + std::to_string(n) + extension;
        }
    }
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    const bool whole = done == size && ::fsync(fd) == 0;
    ::close(fd);
    if (!whole) {
        ::unlinkat(state.fd, name.c_str(), 0);  // no half file is left for someone to trust
        return {};
    }
    // The path the operator is shown must lead to the file: the folder's
    // name while it leads to the folder judged, else where that folder is
    // now (moved away, a link in its place), as the kernel tells it.
    struct stat named {};
    struct stat judged {};
    if (IdentityOf(state.path, &named) && ::fstat(state.fd, &judged) == 0 &&
        named.st_dev == judged.st_dev && named.st_ino == judged.st_ino) {
        return state.path + "/" + name;
    }
    const std::string folder = PathOfFolder(state.fd);
    return (folder.empty() ? state.path : folder) + "/" + name;
}

void OverrideModuleFileName(const std::string& path) {
    std::lock_guard guard(moduleLock);
    moduleOverride = path;
}

}  // namespace platform

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module != nullptr || buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    {
        std::lock_guard guard(platform::moduleLock);
        path = platform::moduleOverride;
    }
    if (path.empty()) {
        std::error_code ec;
        path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
    // As on Windows: a path that does not fit is cut and still terminated.
    DWORD n = static_cast<DWORD>(path.size() < size ? path.size() : size - 1);
    path.copy(buffer, n);
    buffer[n] = '\0';
    return path.size() < size ? n : size;
}
