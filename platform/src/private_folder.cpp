// The rule of the platform's state folders: ours, not a link, closed to
// others, and never made inside another user's folder.
#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "state_folder.h"
#include "win32/error.h"

namespace platform {
namespace {

enum class Fault { None, Missing, Link, NotFolder, Owner, Shared, Open };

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

Fault Examine(const std::string& folder, struct stat* st) {
    return ::lstat(folder.c_str(), st) != 0 ? Fault::Missing : Judge(*st);
}

// A folder open at fd, kept when it keeps the rule or, where open allows,
// could be closed to others; otherwise fd is closed. fd, or -1.
int KeepFolder(int fd, OpenToOthers open, DWORD* error) {
    struct stat st {};
    if (fd < 0) {
        *error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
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

// A folder is made only inside a folder of this user or of root (as
// /tmp): made inside another user's folder it would be ours, and could
// shut that user out of their own folder (root run with their HOME).
bool MayMakeIn(const struct stat& parent) {
    return parent.st_uid == ::geteuid() || parent.st_uid == 0;
}

// Makes every missing level of folder for this user alone, each through
// its parent's descriptor, so that the folder checked is the one the level
// is made in. Levels that exist are left as they are. False when a level
// would be made inside a folder of another user.
bool MakeFolders(const std::string& folder) {
    int parent = ::open(folder[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool allowed = true;
    for (const std::string& level : Levels(folder)) {
        if (parent < 0) {
            break;
        }
        int next = ::openat(parent, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            struct stat st {};
            allowed = ::fstat(parent, &st) == 0 && MayMakeIn(st);
            if (allowed && ::mkdirat(parent, level.c_str(), 0700) == 0) {
                next =
                    ::openat(parent, level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        ::close(parent);
        parent = next;
    }
    if (parent >= 0) {
        ::close(parent);
    }
    return allowed;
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

// Through a descriptor of the folder itself, so that a link put in its
// place meanwhile is never followed.
bool Close(const std::string& folder, const struct stat& seen) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool closed = ::fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
                  ::fchmod(fd, st.st_mode & 0700) == 0;
    ::close(fd);
    return closed;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

DWORD PrivateFolder(const std::string& folder, OpenToOthers open) {
    if (folder.empty()) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (!MakeFolders(folder)) {
        return ERROR_ACCESS_DENIED;
    }
    struct stat st {};
    switch (Examine(folder, &st)) {
        case Fault::None:
            return ERROR_SUCCESS;
        case Fault::Missing:
            return ERROR_PATH_NOT_FOUND;
        case Fault::Open:
            return open == OpenToOthers::Close && Close(folder, st) ? ERROR_SUCCESS
                                                                    : ERROR_ACCESS_DENIED;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

DWORD StateFileFolder(const std::string& folder) {
    const std::string state = WithoutTrailingSlashes(ChosenStateFolder().path);
    const std::string mine = WithoutTrailingSlashes(folder);
    if (DWORD refused = StateRefusalOf(mine)) {
        return refused;
    }
    if (mine == state) {
        return PrivateFolder(state, StateFolderOpenToOthers());
    }
    const size_t cut = mine.rfind('/');
    if (cut != std::string::npos && WithoutTrailingSlashes(mine.substr(0, cut)) == state) {
        if (DWORD error = PrivateFolder(state, StateFolderOpenToOthers())) {
            return error;
        }
        return PrivateFolder(mine, OpenToOthers::Close);
    }
    return PrivateFolder(mine, OpenToOthers::Refuse);
}

int OpenStateFolder(const std::string& relative, DWORD* error) {
    const StateChoice& state = ChosenStateFolder();
    // The state folder keeps its own rule (one the operator named is never
    // changed); the levels below are the platform's own.
    const OpenToOthers open = StateFolderOpenToOthers();
    if ((*error = state.error) != ERROR_SUCCESS ||
        (*error = PrivateFolder(state.path, open)) != ERROR_SUCCESS) {
        return -1;
    }
    int fd = KeepFolder(OpenFolderAt(AT_FDCWD, state.path.c_str()), open, error);
    for (const std::string& level : Levels(relative)) {
        if (fd < 0) {
            break;
        }
        int next = -1;
        errno = EPERM;  // "." and ".." would leave the level below
        if (level != "." && level != "..") {
            // Made for this user alone; an existing one is judged below.
            ::mkdirat(fd, level.c_str(), 0700);
            next = OpenFolderAt(fd, level.c_str());
        }
        ::close(fd);
        fd = KeepFolder(next, OpenToOthers::Close, error);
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
