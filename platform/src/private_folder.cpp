// The rule of the platform's state folders: ours, not a link, closed to
// others.
#include "private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "win32/error.h"

namespace platform {
namespace {

enum class Fault { None, Missing, Link, NotFolder, Owner, Shared, Open };

Fault Examine(const std::string& folder, struct stat* st) {
    if (::lstat(folder.c_str(), st) != 0) {
        return Fault::Missing;
    }
    if (S_ISLNK(st->st_mode)) {
        return Fault::Link;
    }
    if (!S_ISDIR(st->st_mode)) {
        return Fault::NotFolder;
    }
    if (st->st_uid != ::geteuid()) {
        return Fault::Owner;
    }
    if ((st->st_mode & S_ISVTX) != 0) {
        return Fault::Shared;
    }
    return (st->st_mode & 077) != 0 ? Fault::Open : Fault::None;
}

// Every missing level is made for this user alone; levels that exist are
// left as they are.
void MakeFolders(const std::string& folder) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string level = folder.substr(0, end);
        if (!level.empty()) {
            ::mkdir(level.c_str(), 0700);
        }
        if (end == std::string::npos) {
            return;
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
    MakeFolders(folder);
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
    const std::string state = WithoutTrailingSlashes(StateDirectory());
    const std::string mine = WithoutTrailingSlashes(folder);
    if (mine == state) {
        return PrivateFolder(state, OpenToOthers::Close);
    }
    const size_t cut = mine.rfind('/');
    if (cut != std::string::npos && WithoutTrailingSlashes(mine.substr(0, cut)) == state) {
        if (DWORD error = PrivateFolder(state, OpenToOthers::Close)) {
            return error;
        }
        return PrivateFolder(mine, OpenToOthers::Close);
    }
    return PrivateFolder(mine, OpenToOthers::Refuse);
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
        case Fault::Missing:
            return "is missing";
        case Fault::Link:
            return "is a link";
        case Fault::NotFolder:
            return "is no folder";
        case Fault::Owner:
            return "belongs to another user";
        case Fault::Shared:
            return "is shared by every user";
        case Fault::Open:
            return "may be entered by other users";
    }
    return {};
}

}  // namespace platform
