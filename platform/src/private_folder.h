// The rule every folder of the platform's state keeps: it is a folder, not
// a link, it belongs to this user, and no other user may enter it. A
// folder that breaks it receives nothing.
#pragma once

#include <string>

#include "win32/types.h"

namespace platform {

// Why a file or folder of the state could not be made or opened, kept for
// the operator: a full disk and a read-only file system are told as such,
// not as a refusal. ENOENT is ERROR_FILE_NOT_FOUND; 0 is ERROR_SUCCESS.
DWORD StateFileError(int error);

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
// too, or takes an existing one that keeps the rule, and opens it without
// following a link: the descriptor (O_DIRECTORY) of the folder judged, for
// the caller to close. -1 with *error: ERROR_ACCESS_DENIED when it breaks
// the rule, names a ".." level, or when a missing level would be made
// inside a folder of another user than this one or root; ERROR_DISK_FULL
// or ERROR_WRITE_PROTECT when its disk is full or read-only
// (StateFileError), ERROR_PATH_NOT_FOUND when it is missing. A shared folder (sticky, as
// /tmp) is refused whatever `open` says.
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
// descriptor the caller closes; -1 with *error as OpenPrivateFolder says,
// or the state folder's refusal for a folder inside it.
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
int OpenStateFolder(const std::string& relative, DWORD* error);

// Removes everything in the folder open at fd through descriptors: a link
// in it, at any depth, is removed as a name and never followed. True when
// everything went.
bool EmptyFolder(int fd);

// The folder file lies in ("." for a bare name).
std::string FolderOf(const std::string& file);

// How folder (in its normal form) breaks the rule, in words ("is a link",
// ...) that say how to mend it where a command does, or empty when it
// keeps it now.
std::string FolderFault(const std::string& folder);

}  // namespace platform
