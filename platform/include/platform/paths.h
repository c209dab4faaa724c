// Where the platform keeps its state and how Windows-style paths meet the
// host's file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace platform {

// Turns a Windows-style path of the host file system into a host path: a
// backslash is a separator, as is the Linux slash. A drive path ("E:\dir")
// leads into the host folder of the volume mounted at that letter, with
// "." and ".." resolved within it: ".." stops at the drive's root. A device
// path leads where nothing can be opened or made.
std::string HostPath(std::string_view path);

// The letter of a drive path ("E:\\dir", "e:x"), as written; none for
// another path.
std::optional<char> DriveLetter(std::string_view path);

// True for a device path: two slashes of either kind, then '.' or '?', then
// a slash ("\\.\PhysicalDrive0", "//./PhysicalDrive0"). It names a device
// of the machine, never a host file.
bool IsDevicePath(std::string_view path);
// A device path in its backslash form, the form device openers compare.
std::string CanonicalDevicePath(std::string_view path);

// The index just past the last separator of path ('\\' or '/'), or 0.
size_t FileNameOffset(std::string_view path);

// The folder that holds the registry database, the named-object namespace,
// the pipe directory and the emulated volumes' files: TAVRIX_STATE_DIR,
// else $XDG_STATE_HOME/tavrix, else ~/.local/state/tavrix, else (no HOME)
// as StateDirectoryWithoutHome says for the home of this user in the
// password database. Made on first use for this user alone; a folder of the
// platform's choosing found open to other users is closed to them, one that
// TAVRIX_STATE_DIR names is refused instead, never changed. ERROR_SUCCESS
// with its path in *folder; one of another user, a link or a shared folder
// is refused, decided once per process through a descriptor that is kept
// and that every writer under it goes through: ERROR_ACCESS_DENIED
// (ERROR_DISK_FULL or ERROR_WRITE_PROTECT when its disk cannot make it,
// ERROR_FILENAME_EXCED_RANGE when a path under it would be too long for
// the system), *folder left as it was,
// and every call that would write under it refuses too. Folders named by
// the settings below must already be closed to other users: they are
// refused, never changed.
DWORD StateDirectory(std::string* folder);
// For the operator: the refused state folder, what was wrong with it when
// it was judged and, when it broke it, the rule; empty while it is
// accepted.
std::string StateDirectoryRefusal();

// The state folder of a process without HOME, given the home the password
// database has for this user (may be null): <home>/.local/state/tavrix
// when that home is an existing folder of this user other than "/", else
// /tmp/tavrix-state-<user id>, which is emptied at every boot: then it says
// so on standard error.
std::string StateDirectoryWithoutHome(const char* home);

// Writes a new file of size bytes in the state folder, named stem +
// extension, or stem-2, stem-3, ... + extension when the name is taken:
// never over an older file or through a link, and through the folder as it
// was judged, so one moved away and replaced by a link since is never
// written through. Its path as it leads to the file now (where the
// folder went, when it was moved away), never a /proc path; empty when the
// state folder is refused or the file could not be written whole (nothing
// is left of it then).
std::string SaveNewStateFile(const std::string& stem, const std::string& extension,
                             const void* data, size_t size);

// Each place below has its own override, for a station that keeps its
// registry on another disk than its sockets. Read on every call, so a test
// may point them elsewhere and reopen. Each, and the state folder, is given
// in the one form it is judged and used in: absolute (a relative setting is
// taken from the working folder), without empty or "." levels or a
// trailing '/'; a ".." level is kept, and refused by every writer.
// The registry database: TAVRIX_REGISTRY_DB, else <state>/registry.db.
std::string RegistryDatabasePath();
// Named mutexes and events: TAVRIX_OBJECT_DIR, else <state>/objects.
std::string NamedObjectDirectory();
// Named pipes: TAVRIX_PIPE_DIR, else <state>/pipes. Socket paths are short
// (108 bytes), so a long state directory may need this one set.
std::string PipeDirectory();

// Tests point the program's own path (GetModuleFileNameA) elsewhere, so the
// files written next to the program land in a folder of the test's own.
// An empty path restores the real one.
void OverrideModuleFileName(const std::string& path);

}  // namespace platform
