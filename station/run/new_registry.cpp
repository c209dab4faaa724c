// Whether the registry the station starts on is new and empty of numbers.
#include "run/new_registry.h"

#include "platform/paths.h"
#include "platform/registry_control.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace station {
namespace {

constexpr char kGeneratorKey[] = "Software\\Quantrel\\Quantrel MFG Kit";
constexpr char kMarkKey[] = "Software\\Quantrel\\Quantrel MFG Kit\\Passed";

bool HasValue(const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    if (name != nullptr) {
        found = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    } else {
        char first[256];
        DWORD size = sizeof first;
        found = RegEnumValueA(key, 0, first, &size, nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return found;
}

}  // namespace

std::string NewRegistryNotice() {
    if (!platform::RegistryJustMade() || HasValue(kGeneratorKey, "LastSN1") ||
        HasValue(kGeneratorKey, "LastSN") || HasValue(kMarkKey, nullptr)) {
        return {};
    }
    return "New, empty registry: no serial counter, no passed numbers (" +
           platform::RegistryDatabasePath() + ").";
}

}  // namespace station
