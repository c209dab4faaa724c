// The rule every folder of the platform's state keeps: it is a folder, not
// a link, it belongs to this user, no other user may enter it, and no
// other user's link leads to it. A folder that breaks it receives nothing.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "win32/types.h"

namespace platform {

// Why a file or folder of the state could not be made or opened, kept for
// the operator: a full disk, a read-only file system and a name too long
// are told as such, not as a refusal. ENOENT is ERROR_FILE_NOT_FOUND; 0 is
// ERROR_SUCCESS.
DWORD StateFileError(int error);

// A folder of the state refused, and why: the error, and words for the
// operator that follow the folder's path ("is a link", "cannot be made:
// its disk is full", ...). ERROR_ACCESS_DENIED means the folder breaks the
// rule; another error, that its disk or its path cannot hold it.
struct FolderRefusal {
    DWORD error = 0;
    std::string fault;
};

// The longest name a folder of the state holds, '/' before it included: a
// file's name, as the system allows it. The state folder's longest is one
// in a folder right in it ("objects/", "volumes/").
constexpr size_t kLongestFileName = 1 + NAME_MAX;
constexpr size_t kLongestStateName = 1 + 8 + NAME_MAX;

// The errno a test makes everything new in the state fail with
// (SetObjectFileFault), or 0.
int StateWriteFault();

// What becomes of a folder of ours that other users may enter.
enum class OpenToOthers {
    Close,   // a folder of the platform's own making: it is closed to them
    Refuse,  // a folder an operator named: refused, never changed
};

// The one form every path of the state is judged and used in: absolute
// (a relative one is taken from the working folder), without empty or "."
// levels or a trailing '/', so "<link>/." is judged as the link it leads
// through. Nothing else is resolved: a ".." level stays, and the rule
// refuses it. Empty when the working folder cannot be told.
std::string NormalForm(const std::string& path);

// Makes folder (in its normal form) for this user alone, missing parents
// too, or takes an existing one that keeps the rule, and opens it: the
// descriptor (O_DIRECTORY) of the folder judged, for the caller to close.
// Every level is opened from the descriptor of the one above it, never
// following a link by its path: a link of this user or of root above the
// folder is followed, its target walked the same way; a link of another
// user at any level is refused, named with its owner; the folder itself
// is never a link. An existing folder of another user passed through is
// taken as it is; nothing is made in one. The last level is the one the
// walk opened: the path is never resolved again. -1 with *refusal:
// ERROR_ACCESS_DENIED when it breaks the rule, names a ".." level, or when
// a missing level would be made inside a folder of another user than this
// one or root; ERROR_FILENAME_EXCED_RANGE, before anything is made, when
// the folder and the longest name under it (longest, its '/' included)
// reach the system's limit of a path; ERROR_DISK_FULL or
// ERROR_WRITE_PROTECT when its disk is full or read-only (StateFileError),
// the levels this call made removed again; ERROR_PATH_NOT_FOUND when it is
// missing. A shared folder (sticky, as /tmp) is refused whatever `open`
// says. Costs one openat and one fstat per level.
int OpenPrivateFolder(const std::string& folder, OpenToOthers open, FolderRefusal* refusal,
                      size_t longest = kLongestFileName);
int OpenPrivateFolder(const std::string& folder, OpenToOthers open, DWORD* error);
// The same, answering only the verdict.
DWORD PrivateFolder(const std::string& folder, OpenToOthers open);

// What becomes of the state folder when others may enter it: closed when
// the platform chose it, refused when TAVRIX_STATE_DIR names it.
OpenToOthers StateFolderOpenToOthers();

// Opens the folder a file of the platform's state lies in, as a setting
// gives it (named when its variable is set). A named folder is refused when
// open to others and never changed, wherever it lies; otherwise it is the
// state folder, reached through the descriptor it was judged by, or a
// folder right in it, of the platform's own making (OpenStateFolder). A
// descriptor the caller closes; -1 with *refusal as OpenPrivateFolder
// says, or the state folder's refusal for a folder inside it.
int OpenStateFileFolder(const std::string& folder, bool named, FolderRefusal* refusal,
                        size_t longest = kLongestFileName);
int OpenStateFileFolder(const std::string& folder, bool named, DWORD* error);

// Opens the folder at relative ("volumes/x": levels split at '/'; empty
// for the state folder itself) below the state folder, level by level from
// the descriptor the state folder was judged by (it is never judged again:
// its mode may change while the process runs), each level opened without
// following a link: a missing level is made for this user alone, and each
// must be a folder of this user, closed to others as the platform's own
// folders are (closed when found open). A descriptor (O_DIRECTORY) the
// caller closes; -1 with *error: the state folder's refusal, or
// ERROR_ACCESS_DENIED when a level breaks the rule ("." and ".." are
// refused too), the cause when one cannot be made as OpenPrivateFolder
// tells it.
int OpenStateFolder(const std::string& relative, FolderRefusal* refusal);
int OpenStateFolder(const std::string& relative, DWORD* error);

// Removes everything in the folder open at fd through descriptors: a link
// in it, at any depth, is removed as a name and never followed. True when
// everything went.
bool EmptyFolder(int fd);

// The folder file lies in ("." for a bare name).
std::string FolderOf(const std::string& file);

// How folder (in its normal form) breaks the rule now, in the words
// OpenPrivateFolder gives ("is a link", ...; they say how to mend it where
// a command does), walked the same way without making or changing
// anything; empty when it keeps it.
std::string FolderFault(const std::string& folder);

// The path the folder open at fd has now, as the kernel tells it (moved
// away, it is where it went); empty when it cannot be told.
std::string PathOfFolder(int fd);

}  // namespace platform
