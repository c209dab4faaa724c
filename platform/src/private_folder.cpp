// The rule of the platform's state folders: ours, not a link, closed to
// others, and never made inside another user's folder.
#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/wait_faults.h"
#include "state_folder.h"
#include "win32/error.h"

namespace platform {
namespace {

// The errno everything new in the state fails with (tests).
std::atomic<int> writeFault{0};

// A missing folder is told as one; otherwise as a file is.
DWORD FolderError(int error) {
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : StateFileError(error);
}

// mkdirat, failing while the fault is set as a disk that takes nothing new
// does: an existing folder is still found (EEXIST), as there.
int MakeFolderAt(int parent, const char* name) {
    const int made = ::mkdirat(parent, name, 0700);
    const int fault = writeFault.load();
    if (made == 0 && fault != 0) {
        ::unlinkat(parent, name, AT_REMOVEDIR);
        errno = fault;
        return -1;
    }
    return made;
}

enum class Fault { None, Missing, UpLevel, Link, NotFolder, Owner, Shared, Open };

Fault Judge(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        return Fault::Link;
    }
    if (!S_ISDIR(st.st_mode)) {
        return Fault::NotFolder;
    }
    if (st.st_uid != ::geteuid()) {
        return Fault::Owner;
    }
    if ((st.st_mode & S_ISVTX) != 0) {
        return Fault::Shared;
    }
    return (st.st_mode & 077) != 0 ? Fault::Open : Fault::None;
}

// The names along path, empty ones (doubled or trailing '/') left out.
std::vector<std::string> Levels(const std::string& path) {
    std::vector<std::string> levels;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            levels.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return levels;
}

// ".." is refused, not resolved: by its spelling it would be resolved
// against the link below it rather than where the kernel leads, and
// resolved on the disk it would judge the link's target.
bool HasUpLevel(const std::string& path) {
    const std::vector<std::string> levels = Levels(path);
    return std::find(levels.begin(), levels.end(), "..") != levels.end();
}

Fault Examine(const std::string& folder, struct stat* st) {
    if (HasUpLevel(folder)) {
        return Fault::UpLevel;
    }
    return ::lstat(folder.c_str(), st) != 0 ? Fault::Missing : Judge(*st);
}

// A folder open at fd, kept when it keeps the rule or, where open allows,
// could be closed to others; otherwise fd is closed. fd, or -1.
int KeepFolder(int fd, OpenToOthers open, DWORD* error) {
    struct stat st {};
    if (fd < 0) {
        *error = FolderError(errno);
        return -1;
    }
    if (::fstat(fd, &st) == 0) {
        const Fault fault = Judge(st);
        if (fault == Fault::None || (fault == Fault::Open && open == OpenToOthers::Close &&
                                     ::fchmod(fd, st.st_mode & 0700) == 0)) {
            return fd;
        }
    }
    ::close(fd);
    *error = ERROR_ACCESS_DENIED;
    return -1;
}

int OpenFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder is made only inside a folder of this user or of root (as
// /tmp): made inside another user's folder it would be ours, and could
// shut that user out of their own folder (root run with their HOME).
bool MayMakeIn(const struct stat& parent) {
    return parent.st_uid == ::geteuid() || parent.st_uid == 0;
}

// Makes every missing level of folder for this user alone, each through
// its parent's descriptor, so that the folder checked is the one the level
// is made in. Levels that exist are left as they are. ERROR_ACCESS_DENIED
// when a level would be made inside a folder of another user; the cause
// (FolderError) when the disk refuses to make one.
DWORD MakeFolders(const std::string& folder) {
    int parent = ::open(folder[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    DWORD error = ERROR_SUCCESS;
    for (const std::string& level : Levels(folder)) {
        if (parent < 0) {
            break;
        }
        int next = ::openat(parent, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            struct stat st {};
            if (::fstat(parent, &st) != 0 || !MayMakeIn(st)) {
                error = ERROR_ACCESS_DENIED;
            } else if (MakeFolderAt(parent, level.c_str()) == 0) {
                next =
                    ::openat(parent, level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            } else if (errno != EEXIST) {  // made meanwhile: opened below
                error = FolderError(errno);
            }
        }
        ::close(parent);
        parent = next;
    }
    if (parent >= 0) {
        ::close(parent);
    }
    return error;
}

// The nearest folder above a missing one, when this user may not make
// folders in it; empty otherwise.
std::string ForbiddenParent(const std::string& folder) {
    for (std::string up = FolderOf(folder);; up = FolderOf(up)) {
        struct stat st {};
        if (::stat(up.c_str(), &st) == 0) {
            return MayMakeIn(st) ? std::string() : up;
        }
        if (up == "/" || up == ".") {
            return {};
        }
    }
}

}  // namespace

DWORD StateFileError(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

int StateWriteFault() {
    return writeFault.load();
}

void SetObjectFileFault(int error) {
    writeFault.store(error);
}

std::string NormalForm(const std::string& path) {
    std::string base;
    if (!path.empty() && path[0] != '/') {
        std::vector<char> cwd(4096);
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
            return {};
        }
        base = cwd.data();
    }
    std::string out;
    for (const std::string& level : Levels(base + "/" + path)) {
        if (level != ".") {
            out += "/" + level;
        }
    }
    return out.empty() ? "/" : out;
}

int OpenPrivateFolder(const std::string& folder, OpenToOthers open, DWORD* error) {
    if (folder.empty()) {
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    if (HasUpLevel(folder)) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    if ((*error = MakeFolders(folder)) != ERROR_SUCCESS) {
        return -1;
    }
    return KeepFolder(OpenFolderAt(AT_FDCWD, folder.c_str()), open, error);
}

DWORD PrivateFolder(const std::string& folder, OpenToOthers open) {
    DWORD error = ERROR_SUCCESS;
    const int fd = OpenPrivateFolder(folder, open, &error);
    if (fd >= 0) {
        ::close(fd);
    }
    return error;
}

int OpenStateFileFolder(const std::string& folder, bool named, DWORD* error) {
    const std::string mine = NormalForm(folder);
    if ((*error = StateRefusalOf(mine)) != ERROR_SUCCESS) {
        return -1;
    }
    // A folder the operator named is theirs, wherever it lies: refused
    // when open to others, never changed. The platform's own are the state
    // folder, reached through the descriptor it was judged by, and the
    // folders right in it.
    const StateChoice& state = ChosenStateFolder();
    if (!named && mine == state.path) {
        return OpenStateFolder("", error);
    }
    if (!named && FolderOf(mine) == state.path) {
        return OpenStateFolder(mine.substr(mine.rfind('/') + 1), error);
    }
    return OpenPrivateFolder(mine, OpenToOthers::Refuse, error);
}

int OpenStateFolder(const std::string& relative, DWORD* error) {
    const StateChoice& state = ChosenStateFolder();
    if ((*error = state.error) != ERROR_SUCCESS) {
        return -1;
    }
    // A description of its own: a listing through it starts afresh.
    int fd = ::openat(state.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = ERROR_ACCESS_DENIED;
        return -1;
    }
    for (const std::string& level : Levels(relative)) {
        int next = -1;
        errno = EPERM;  // "." and ".." would leave the level below
        if (level != "." && level != "..") {
            // Made for this user alone; an existing one is judged below,
            // a missing one is told by why it could not be made.
            const int made = MakeFolderAt(fd, level.c_str()) == 0 ? 0 : errno;
            next = OpenFolderAt(fd, level.c_str());
            if (next < 0 && errno == ENOENT && made != 0) {
                errno = made;
            }
        }
        ::close(fd);
        fd = KeepFolder(next, OpenToOthers::Close, error);
        if (fd < 0) {
            break;
        }
    }
    return fd;
}

bool EmptyFolder(int fd) {
    const int listed = ::dup(fd);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return false;
    }
    ::rewinddir(dir);  // the copy shares fd's place: an earlier listing left it at the end
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    bool empty = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        if (S_ISDIR(st.st_mode)) {
            const int inner = OpenFolderAt(fd, name.c_str());
            if (inner >= 0) {
                EmptyFolder(inner);
                ::close(inner);
            }
            empty = ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && empty;
        } else {
            // A link goes as a name: what it leads to is kept.
            empty = ::unlinkat(fd, name.c_str(), 0) == 0 && empty;
        }
    }
    return empty;
}

std::string FolderOf(const std::string& file) {
    const size_t cut = file.rfind('/');
    if (cut == std::string::npos) {
        return ".";
    }
    return cut == 0 ? "/" : file.substr(0, cut);
}

std::string FolderFault(const std::string& folder) {
    struct stat st {};
    switch (Examine(folder, &st)) {
        case Fault::None:
            return {};
        case Fault::Missing: {
            const std::string parent = ForbiddenParent(folder);
            return parent.empty() ? "is missing"
                                  : "cannot be made: " + parent + " belongs to another user";
        }
        case Fault::UpLevel:
            return "names a \"..\" level (name the folder without one)";
        case Fault::Link:
            return "is a link";
        case Fault::NotFolder:
            return "is no folder";
        case Fault::Owner:
            return "belongs to another user";
        case Fault::Shared:
            return "is shared by every user";
        case Fault::Open:
            return "may be entered by other users (chmod 700 " + folder + " closes it to them)";
    }
    return {};
}

}  // namespace platform
