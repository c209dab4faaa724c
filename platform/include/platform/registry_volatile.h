// The registry's volatile keys and its database connection, for the machine
// model and for tests.
//
// The machine model publishes its device tables ("SYSTEM\MountedDevices" and
// "SYSTEM\CurrentControlSet\Enum\..." under HKEY_LOCAL_MACHINE, "Config
// Manager\Enum\..." under HKEY_DYN_DATA) as volatile keys: they live in this
// process's memory only, never reach the database, and read through
// RegOpenKeyEx/RegQueryValueEx/RegEnumKeyEx like any other key. The keys
// above a volatile key exist for opening and enumeration. A volatile value
// hides a stored value of the same name; programs cannot write a volatile
// key (ERROR_ACCESS_DENIED).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "win32/registry.h"

namespace platform {

// Sets one value of a volatile key (path relative to root, backslash
// separated), creating the key. data is copied as given.
void SetVolatileValue(HKEY root, std::string_view path, std::string_view name, DWORD type,
                      const void* data, size_t size);
// A REG_SZ value: the text widened byte for byte, with its terminating null.
void SetVolatileText(HKEY root, std::string_view path, std::string_view name,
                     std::string_view text);
// A volatile key without values (an empty device list still opens).
void SetVolatileKey(HKEY root, std::string_view path);
// Removes the volatile key, its values and every volatile key below it.
void ClearVolatileKey(HKEY root, std::string_view path);

// One key of a table, for ReplaceVolatileKey: its path (relative to the
// root) and its values.
struct VolatileTableValue {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};
struct VolatileTableKey {
    std::string path;
    std::vector<VolatileTableValue> values;
};
// Replaces the key at path and everything below it with the given keys
// (each at or below path) in one step, so a reader sees the old table or
// the new one, never half of each. The key at path exists afterwards.
void ReplaceVolatileKey(HKEY root, std::string_view path,
                        const std::vector<VolatileTableKey>& keys);

// Closes this process's connection to the registry database (after held
// groups of open handles were committed or not, as their owners decided).
// The next call reopens it, at RegistryDatabasePath() as it is then. A
// process closes it before fork() so the child starts on its own.
void CloseRegistryDatabase();

}  // namespace platform
