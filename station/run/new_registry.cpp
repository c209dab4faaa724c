// Whether the registry the station starts on is empty of numbers.
#include "run/new_registry.h"

#include "platform/paths.h"
#include "run/passed_scans.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace station {
namespace {

constexpr char kGeneratorKey[] = "Software\\Quantrel\\Quantrel MFG Kit";
constexpr char kMarkKey[] = "Software\\Quantrel\\Quantrel MFG Kit\\Passed";

// Whether path holds the value name (any value when name is null). Only a
// key or value that does not exist is "no": a registry that cannot be read
// may hold numbers, and is never announced as empty.
bool MayHold(const char* path, const char* name) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        return opened != static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    LONG error = ERROR_SUCCESS;
    if (name != nullptr) {
        error = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr);
    } else {
        char first[256];
        DWORD size = sizeof first;
        error = RegEnumValueA(key, 0, first, &size, nullptr, nullptr, nullptr, nullptr);
        if (error == static_cast<LONG>(ERROR_MORE_DATA)) {
            error = ERROR_SUCCESS;  // a value with a long name is still a value
        }
    }
    RegCloseKey(key);
    return error != static_cast<LONG>(ERROR_FILE_NOT_FOUND) &&
           error != static_cast<LONG>(ERROR_NO_MORE_ITEMS);
}

}  // namespace

std::string NewRegistryNotice() {
    if (MayHold(kGeneratorKey, "LastSN1") || MayHold(kGeneratorKey, "LastSN") ||
        MayHold(kMarkKey, nullptr) || MayHold(kPassedScansKey, kAnyScanPassed)) {
        return {};
    }
    return "New, empty registry: no serial counter, no passed numbers (" +
           platform::RegistryDatabasePath() + ").";
}

}  // namespace station
