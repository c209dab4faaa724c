// Inside the registry: the database (registry_db.cpp) and the volatile keys
// (registry_volatile.cpp) that the Win32 calls of registry.cpp read and
// write. A root is the predefined key's value (0x80000002 for
// HKEY_LOCAL_MACHINE); a path is the key's names joined with single
// backslashes, "" for the root itself. Database calls return ERROR_SUCCESS
// or the Win32 error of a failed database operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace platform::registry {

struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct NamedValue {
    std::string name;
    Value value;
};

// One write of a group: the value set, or deleted when value is empty.
struct Write {
    std::string name;
    std::optional<Value> value;
};

// Names compare as the database's NOCASE collation does: ASCII letters
// without regard to case, every other byte as it is.
std::string Fold(std::string_view name);
bool SameName(std::string_view a, std::string_view b);
// base and sub joined, empty names dropped ("A\\B\" is "A\B"). False when a
// name is longer than a key name may be.
bool JoinPath(std::string_view base, std::string_view sub, std::string* path);

// REG_SZ data are UTF-16LE: narrow text widened byte for byte, and back
// (an odd last byte dropped, a unit above 0xFF read as '?').
std::vector<BYTE> WideData(std::string_view narrow);
std::string NarrowData(const std::vector<BYTE>& data);

LONG DbKeyExists(uint32_t root, const std::string& path, bool* exists);
// Creates the key and every missing key above it in one transaction.
LONG DbCreateKey(uint32_t root, const std::string& path, bool* created);
LONG DbReadValue(uint32_t root, const std::string& path, const std::string& name,
                 std::optional<Value>* value);
// In the order the values were first written.
LONG DbReadValues(uint32_t root, const std::string& path, std::vector<NamedValue>* values);
LONG DbReadSubkeys(uint32_t root, const std::string& path, std::vector<std::string>* names);
// All writes in one transaction, or none.
LONG DbCommit(uint32_t root, const std::string& path, const std::vector<Write>& writes);
// The number registered for name (case-insensitive), allotting the next
// free one in [first, last] to a new name.
LONG DbRegisterName(const std::string& name, UINT first, UINT last, UINT* id);
void DbClose();

// Why the database was last refused: its folder and the words after it,
// found at the refusal. moved: the folder keeps the rule but was moved away
// since the process judged it. False when the last open was not refused.
struct RegistryRefusalWords {
    std::string folder;
    std::string fault;
    bool moved = false;
};
bool RegistryRefusal(RegistryRefusalWords* words);

// registry_control.cpp: the injected failure of this write or commit, or
// ERROR_SUCCESS. Each call counts one write (RegSetValueEx, RegDeleteValue)
// or one commit (a key created, a group or a single value committed).
LONG TakeWriteFault();
LONG TakeCommitFault();
// How long a write waits for another process's transaction, as a test
// chose it; 0 when none did.
int WriteWaitMs();

// A volatile key, or a key above one.
bool VolatileKeyExists(uint32_t root, const std::string& path);
// A volatile key itself: its values belong to the machine model.
bool VolatileKeyIsOwned(uint32_t root, const std::string& path);
std::optional<Value> VolatileValue(uint32_t root, const std::string& path, const std::string& name);
std::vector<NamedValue> VolatileValues(uint32_t root, const std::string& path);
std::vector<std::string> VolatileSubkeys(uint32_t root, const std::string& path);

}  // namespace platform::registry
