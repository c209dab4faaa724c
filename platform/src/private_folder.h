// The rule every folder of the platform's state keeps: it is a folder, not
// a link, it belongs to this user, and no other user may enter it. A
// folder that breaks it receives nothing.
#pragma once

#include <string>

#include "win32/types.h"

namespace platform {

// What becomes of a folder of ours that other users may enter.
enum class OpenToOthers {
    Close,   // a folder of the platform's own making: it is closed to them
    Refuse,  // a folder an operator named: refused, never changed
};

// Makes folder for this user alone (missing parents too), or takes an
// existing one that keeps the rule. ERROR_SUCCESS; ERROR_ACCESS_DENIED
// when it breaks the rule, or when a missing level would be made inside a
// folder of another user than this one or root; ERROR_PATH_NOT_FOUND when
// it cannot be made. A shared folder (sticky, as /tmp) is refused whatever
// `open` says.
DWORD PrivateFolder(const std::string& folder, OpenToOthers open);

// What becomes of the state folder when others may enter it: closed when
// the platform chose it, refused when TAVRIX_STATE_DIR names it.
OpenToOthers StateFolderOpenToOthers();

// The folder a file of the platform's state lies in: the state folder is
// taken as StateFolderOpenToOthers says, the folders right in it are of the
// platform's own making; any other folder was named by a setting.
DWORD StateFileFolder(const std::string& folder);

// Opens the folder at relative ("volumes/x": levels split at '/') below
// the state folder, level by level from a descriptor of the state folder,
// each level opened without following a link: a missing level is made for
// this user alone, and each must be a folder of this user, closed to
// others as the platform's own folders are (closed when found open; the
// state folder itself keeps its own rule, never changed when the operator
// named it). A
// descriptor (O_DIRECTORY) the caller closes; -1 with *error:
// ERROR_ACCESS_DENIED when the state folder is refused or a level breaks
// the rule ("." and ".." are refused too), ERROR_PATH_NOT_FOUND when one
// cannot be made.
int OpenStateFolder(const std::string& relative, DWORD* error);

// Removes everything in the folder open at fd through descriptors: a link
// in it, at any depth, is removed as a name and never followed. True when
// everything went.
bool EmptyFolder(int fd);

// The folder file lies in ("." for a bare name).
std::string FolderOf(const std::string& file);

// How folder breaks the rule, in words ("is a link", ...) that say how to
// mend it where a command does, or empty when it keeps it now.
std::string FolderFault(const std::string& folder);

}  // namespace platform
