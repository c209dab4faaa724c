// The rule of the platform's state folders: ours, not a link, closed to
// others, never made inside another user's folder, and never reached
// through another user's link.
#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/paths.h"
#include "platform/wait_faults.h"
#include "state_folder.h"
#include "win32/error.h"

namespace platform {
namespace {

// The errno everything new in the state fails with (tests).
std::atomic<int> writeFault{0};

// Links followed on one path before it is refused, as the kernel's limit.
constexpr int kMaxLinks = 40;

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

enum class Fault {
    None,
    Missing,
    UpLevel,
    TooLong,
    Link,         // the folder itself, or a level below the state folder
    ForeignLink,  // a link of another user on the way
    TooManyLinks,
    NotFolder,
    Owner,
    Shared,
    Open,
    Forbidden,    // a missing level inside another user's folder
    Unmade,       // the disk would not make a level
    Unreachable,  // a level could not be opened
};

// What a walk found wrong, and where: the level at fault as the walk
// names it (the folder a level would be made in, for Forbidden), the
// errno or the link's owner that tells it.
struct Finding {
    Fault fault = Fault::None;
    std::string level;
    int cause = 0;
    uid_t owner = 0;
};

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

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string UserOf(uid_t uid) {
    std::string said = "user id " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    if (::getpwuid_r(uid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr) {
        said += std::string(", ") + found->pw_name;
    }
    return said;
}

// The words of a finding, after the folder's path.
FolderRefusal Told(const Finding& f, const std::string& folder) {
    // A fault of a level above or below the folder is told of that level.
    const std::string of = f.level.empty() || f.level == folder
                               ? std::string()
                               : "cannot be reached: " + f.level + " ";
    switch (f.fault) {
        case Fault::None:
            return {};
        case Fault::Missing:
            return {ERROR_PATH_NOT_FOUND, "is missing"};
        case Fault::UpLevel:
            return {ERROR_ACCESS_DENIED, "names a \"..\" level (name the folder without one)"};
        case Fault::TooLong:
            return {ERROR_FILENAME_EXCED_RANGE,
                    "is too long: the paths of the files in it would pass the system's limit of " +
                        std::to_string(PATH_MAX - 1) + " characters (name a shorter one)"};
        case Fault::Link:
            return {ERROR_ACCESS_DENIED, of + "is a link"};
        case Fault::ForeignLink:
            return {ERROR_ACCESS_DENIED, "is reached through " + f.level +
                                             ", a link of another user (" + UserOf(f.owner) + ")"};
        case Fault::TooManyLinks:
            return {ERROR_ACCESS_DENIED, "is reached through too many links"};
        case Fault::NotFolder:
            return {ERROR_ACCESS_DENIED, of + "is no folder"};
        case Fault::Owner:
            return {ERROR_ACCESS_DENIED, of + "belongs to another user"};
        case Fault::Shared:
            return {ERROR_ACCESS_DENIED, of + "is shared by every user"};
        case Fault::Open: {
            const std::string level = of.empty() ? folder : f.level;
            return {ERROR_ACCESS_DENIED, of + "may be entered by other users (chmod 700 " + level +
                                             " closes it to them)"};
        }
        case Fault::Forbidden:
            return {ERROR_ACCESS_DENIED, "cannot be made: " + f.level + " belongs to another user"};
        case Fault::Unmade:
        case Fault::Unreachable: {
            const DWORD error = f.cause == ENOENT ? ERROR_PATH_NOT_FOUND
                                : f.cause == 0    ? ERROR_ACCESS_DENIED
                                                  : StateFileError(f.cause);
            switch (error) {
                case ERROR_DISK_FULL:
                    return {error, "cannot be made: its disk is full"};
                case ERROR_WRITE_PROTECT:
                    return {error, "cannot be made: its disk is read-only"};
                case ERROR_FILENAME_EXCED_RANGE:
                    return {error, "is too long for the system"};
                default: {
                    const std::string why = std::strerror(f.cause);
                    if (f.fault == Fault::Unmade) {
                        return {error, "cannot be made (" + why + ")"};
                    }
                    return {error,
                            of.empty() ? "cannot be opened (" + why + ")" : of + "(" + why + ")"};
                }
            }
        }
    }
    return {};
}

// A folder is made only inside a folder of this user or of root (as
// /tmp): made inside another user's folder it would be ours, and could
// shut that user out of their own folder (root run with their HOME).
bool MayMakeIn(const struct stat& parent) {
    return parent.st_uid == ::geteuid() || parent.st_uid == 0;
}

// A level this walk made, removed again when the walk is refused.
struct MadeLevel {
    int parent;  // its folder, kept open
    std::string name;
};

// Opens folder level by level, each from the descriptor of the one above
// it without following a link by its path, missing levels made when make
// says so: the O_PATH descriptor of its last level, *st its status, or -1
// with *finding. A link above the last level is followed when it is this
// user's or root's: its target's levels take its place, walked the same
// way. One openat and one fstat per level, and a readlinkat per link.
int Walk(const std::string& folder, bool make, struct stat* st, Finding* finding,
         std::vector<MadeLevel>* made) {
    std::deque<std::string> pending;
    for (const std::string& level : Levels(folder)) {
        pending.push_back(level);
    }
    std::string where = folder[0] == '/' ? "/" : ".";
    int at = ::open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    auto fail = [&](Fault fault, const std::string& level, int cause) {
        finding->fault = fault;
        finding->level = level;
        finding->cause = cause;
        if (at >= 0) {
            ::close(at);
        }
        return -1;
    };
    if (at < 0 || ::fstat(at, st) != 0) {
        return fail(Fault::Unreachable, where, errno);
    }
    while (!pending.empty()) {
        const std::string level = pending.front();
        pending.pop_front();
        if (level == ".") {
            continue;
        }
        const std::string here = level == ".." ? FolderOf(where) : Joined(where, level);
        int next = ::openat(at, level.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (!MayMakeIn(*st)) {
                return fail(Fault::Forbidden, where, 0);
            }
            if (!make) {
                return fail(Fault::Missing, here, ENOENT);
            }
            if (MakeFolderAt(at, level.c_str()) == 0) {
                made->push_back({::dup(at), level});
            } else if (errno != EEXIST) {  // made meanwhile: opened below
                return fail(Fault::Unmade, here, errno);
            }
            next = ::openat(at, level.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0 || ::fstat(next, st) != 0) {
            const int cause = errno;
            if (next >= 0) {
                ::close(next);
            }
            return fail(Fault::Unreachable, here, cause);
        }
        if (S_ISLNK(st->st_mode)) {
            const uid_t owner = st->st_uid;
            std::vector<char> target(PATH_MAX + 1);
            const ssize_t size = ::readlinkat(next, "", target.data(), target.size() - 1);
            ::close(next);
            if (owner != ::geteuid() && owner != 0) {
                finding->owner = owner;
                return fail(Fault::ForeignLink, here, 0);
            }
            if (pending.empty()) {
                return fail(Fault::Link, folder, 0);
            }
            if (++links > kMaxLinks) {
                return fail(Fault::TooManyLinks, here, 0);
            }
            if (size <= 0) {
                return fail(Fault::Unreachable, here, size < 0 ? errno : ENOENT);
            }
            const std::string to(target.data(), static_cast<size_t>(size));
            const std::vector<std::string> levels = Levels(to);
            pending.insert(pending.begin(), levels.begin(), levels.end());
            if (to[0] == '/') {
                ::close(at);
                where = "/";
                at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            // Walked on from the folder the link lies in (or from "/").
            if (at < 0 || ::fstat(at, st) != 0) {
                return fail(Fault::Unreachable, where, errno);
            }
            continue;
        }
        ::close(at);
        at = next;
        where = here;
        if (!S_ISDIR(st->st_mode)) {
            return fail(Fault::NotFolder, pending.empty() ? folder : here, 0);
        }
    }
    return at;
}

// Walks to folder as Walk does, then judges its last level by the rule:
// where open allows, one found open to others is closed. The folder's
// descriptor (O_RDONLY, O_DIRECTORY), or -1 with *finding, the levels this
// call made removed again.
int WalkAndJudge(const std::string& folder, OpenToOthers open, bool make, size_t longest,
                 Finding* finding) {
    if (HasUpLevel(folder)) {
        finding->fault = Fault::UpLevel;
        return -1;
    }
    if (folder.size() + longest >= PATH_MAX) {
        finding->fault = Fault::TooLong;
        return -1;
    }
    std::vector<MadeLevel> made;
    struct stat st {};
    const int at = Walk(folder, make, &st, finding, &made);
    int fd = -1;
    if (at >= 0) {
        finding->fault = Judge(st);
        if (finding->fault == Fault::None ||
            (finding->fault == Fault::Open && open == OpenToOthers::Close)) {
            // The level walked to, never its path again.
            fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                finding->fault = Fault::Unreachable;
                finding->cause = errno;
            } else if (finding->fault == Fault::Open && ::fchmod(fd, st.st_mode & 0700) != 0) {
                ::close(fd);
                fd = -1;
            } else {
                finding->fault = Fault::None;
            }
        }
        ::close(at);
    }
    for (auto level = made.rbegin(); level != made.rend(); ++level) {
        if (fd < 0) {
            ::unlinkat(level->parent, level->name.c_str(), AT_REMOVEDIR);
        }
        ::close(level->parent);
    }
    return fd;
}

// A folder open at fd, kept when it keeps the rule or, where open allows,
// could be closed to others; otherwise fd is closed. fd, or -1 with
// *finding (errno tells why fd is -1).
int KeepFolder(int fd, OpenToOthers open, const std::string& level, Finding* finding) {
    finding->level = level;
    if (fd < 0) {
        finding->cause = errno;
        finding->fault = errno == ELOOP     ? Fault::Link
                         : errno == ENOTDIR ? Fault::NotFolder
                         : errno == ENOENT  ? Fault::Missing
                                            : Fault::Unmade;
        return -1;
    }
    struct stat st {};
    finding->fault = ::fstat(fd, &st) == 0 ? Judge(st) : Fault::Unreachable;
    finding->cause = errno;
    if (finding->fault == Fault::None ||
        (finding->fault == Fault::Open && open == OpenToOthers::Close &&
         ::fchmod(fd, st.st_mode & 0700) == 0)) {
        finding->fault = Fault::None;
        return fd;
    }
    ::close(fd);
    return -1;
}

int OpenFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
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

int OpenPrivateFolder(const std::string& folder, OpenToOthers open, FolderRefusal* refusal,
                      size_t longest) {
    if (folder.empty()) {
        *refusal = {ERROR_PATH_NOT_FOUND, "is missing"};
        return -1;
    }
    Finding finding;
    const int fd = WalkAndJudge(folder, open, true, longest, &finding);
    *refusal = Told(finding, folder);
    return fd;
}

int OpenPrivateFolder(const std::string& folder, OpenToOthers open, DWORD* error) {
    FolderRefusal refusal;
    const int fd = OpenPrivateFolder(folder, open, &refusal);
    *error = refusal.error;
    return fd;
}

DWORD PrivateFolder(const std::string& folder, OpenToOthers open) {
    DWORD error = ERROR_SUCCESS;
    const int fd = OpenPrivateFolder(folder, open, &error);
    if (fd >= 0) {
        ::close(fd);
    }
    return error;
}

int OpenStateFileFolder(const std::string& folder, bool named, FolderRefusal* refusal,
                        size_t longest) {
    const std::string mine = NormalForm(folder);
    const StateChoice& state = ChosenStateFolder();
    if ((refusal->error = StateRefusalOf(mine)) != ERROR_SUCCESS) {
        refusal->fault = mine == state.path
                             ? state.fault
                             : "lies in the state folder " + state.path + ", which " + state.fault;
        return -1;
    }
    // A folder the operator named is theirs, wherever it lies: refused
    // when open to others, never changed. The platform's own are the state
    // folder, reached through the descriptor it was judged by, and the
    // folders right in it.
    if (!named && mine == state.path) {
        return OpenStateFolder("", refusal);
    }
    if (!named && FolderOf(mine) == state.path) {
        return OpenStateFolder(mine.substr(mine.rfind('/') + 1), refusal);
    }
    return OpenPrivateFolder(mine, OpenToOthers::Refuse, refusal, longest);
}

int OpenStateFileFolder(const std::string& folder, bool named, DWORD* error) {
    FolderRefusal refusal;
    const int fd = OpenStateFileFolder(folder, named, &refusal);
    *error = refusal.error;
    return fd;
}

int OpenStateFolder(const std::string& relative, FolderRefusal* refusal) {
    const StateChoice& state = ChosenStateFolder();
    if ((refusal->error = state.error) != ERROR_SUCCESS) {
        refusal->fault = state.fault;
        return -1;
    }
    *refusal = {};
    // A description of its own: a listing through it starts afresh.
    int fd = ::openat(state.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *refusal = {ERROR_ACCESS_DENIED, "cannot be opened"};
        return -1;
    }
    std::string path = state.path;
    for (const std::string& level : Levels(relative)) {
        path = Joined(path, level);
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
        Finding finding;
        fd = KeepFolder(next, OpenToOthers::Close, path, &finding);
        if (fd < 0) {
            *refusal = Told(finding, Joined(state.path, relative));
            break;
        }
    }
    return fd;
}

int OpenStateFolder(const std::string& relative, DWORD* error) {
    FolderRefusal refusal;
    const int fd = OpenStateFolder(relative, &refusal);
    *error = refusal.error;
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
    Finding finding;
    const int fd = WalkAndJudge(folder, OpenToOthers::Refuse, false, 0, &finding);
    if (fd >= 0) {
        ::close(fd);
    }
    return Told(finding, folder).fault;
}

std::string PathOfFolder(int fd) {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t size =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size() - 1);
    static constexpr char kDeleted[] = " (deleted)";
    const std::string said = size > 0 ? std::string(path.data(), static_cast<size_t>(size)) : "";
    if (said.empty() || said[0] != '/' ||
        (said.size() >= sizeof kDeleted - 1 &&
         said.compare(said.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)) {
        return {};
    }
    return said;
}

}  // namespace platform
