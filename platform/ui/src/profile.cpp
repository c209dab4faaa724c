// Profile settings over the registry.
#include "ui/profile.h"

#include <mutex>
#include <vector>

#include "platform/message_box.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace ui {
namespace {

// Keeps program settings as registry values under a path built from the company name, the
// application name and a section. SetRegistryKey has to come first, because an empty company gives
// an empty path, which the readers and writers take as no profile. Each call opens the section's
// key, does its one read or write and closes the key again, so no handle is kept between calls.
// The company name is the only shared state, and its lock is not held during registry work.
struct Profile {
    std::mutex lock;
    std::u16string company;
};

Profile& State() {
    static Profile* profile = new Profile;  // outlives static destructors
    return *profile;
}

std::u16string SectionPath(std::u16string_view section) {
    std::u16string path = ProfileKeyPath();
    // The empty path is passed on as it is; adding the section would make "\section", which
    // callers could no longer tell from a real path.
    if (path.empty()) {
        return path;
    }
    return path + u"\\" + std::u16string(section);
}

// The section's key, opened for reading or created for writing; null when
// there is no profile or the registry refuses.
HKEY OpenSection(std::u16string_view section, bool forWriting) {
    std::u16string path = SectionPath(section);
    if (path.empty()) {
        return nullptr;
    }
    HKEY key = nullptr;
    // Writing creates the missing keys along the path, while reading leaves the registry
    // unchanged. A key returned from here is the caller's to close.
    LONG error = forWriting ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                              KEY_WRITE | KEY_READ, nullptr, &key, nullptr)
                            : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return error == ERROR_SUCCESS ? key : nullptr;
}

bool Write(std::u16string_view section, std::u16string_view entry, DWORD type, const void* data,
           DWORD size) {
    HKEY key = OpenSection(section, true);
    if (key == nullptr) {
        return false;
    }
    // A string_view need not end in a null character, which the registry call relies on, hence the
    // copy.
    std::u16string name(entry);
    LONG error = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    // The key is closed even when the write failed, and a failed close also makes the result
    // false.
    LONG closed = RegCloseKey(key);
    return error == ERROR_SUCCESS && closed == ERROR_SUCCESS;
}

}  // namespace

void SetRegistryKey(std::u16string_view company) {
    std::lock_guard guard(State().lock);
    State().company = company;
}

std::u16string ProfileKeyPath() {
    std::u16string company;
    {
        std::lock_guard guard(State().lock);
        // Copied so that the lock is released before ApplicationName is called.
        company = State().company;
    }
    if (company.empty()) {
        return {};
    }
    return u"Software\\" + company + u"\\" + platform::ApplicationName();
}

UINT GetProfileInt(std::u16string_view section, std::u16string_view entry, int defaultValue) {
    HKEY key = OpenSection(section, false);
    if (key == nullptr) {
        // A negative default comes back as its unsigned pattern: -1 returns 4294967295, which a
        // cast to int turns into -1 again.
        return static_cast<UINT>(defaultValue);
    }
    std::u16string name(entry);
    DWORD type = REG_NONE;
    DWORD value = 0;
    // Goes in as the room available and comes out as the bytes stored, so the check below also
    // turns down a REG_DWORD of the wrong length.
    DWORD size = sizeof value;
    LONG error =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    bool good = error == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value;
    return good ? value : static_cast<UINT>(defaultValue);
}

bool WriteProfileInt(std::u16string_view section, std::u16string_view entry, int value) {
    DWORD data = static_cast<DWORD>(value);
    return Write(section, entry, REG_DWORD, &data, sizeof data);
}

LONG ReadProfileString(std::u16string_view section, std::u16string_view entry,
                       std::u16string* value) {
    // Opens the key itself because OpenSection reduces every failure to null, and the caller is
    // promised the registry's own error code.
    const std::u16string path = SectionPath(section);
    if (path.empty()) {
        return ERROR_FILE_NOT_FOUND;  // no profile: nothing is stored
    }
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::u16string name(entry);
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::vector<BYTE> data;
    // The first query, without a buffer, only asks for the size; the second fetches the data. If
    // the value grows in between, the second fails and its error is returned.
    error = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (error == ERROR_SUCCESS) {
        data.resize(size);
        error = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // Only REG_SZ counts as text; a REG_EXPAND_SZ value is refused too.
    if (type != REG_SZ) {
        return ERROR_REGISTRY_CORRUPT;
    }
    std::u16string text;
    // Joins byte pairs, low byte first, up to a null or the end: 41 00 42 00 00 00 gives "AB".
    // Data without a terminator is accepted, and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    *value = std::move(text);
    return ERROR_SUCCESS;
}

std::u16string GetProfileString(std::u16string_view section, std::u16string_view entry,
                                std::u16string_view defaultValue) {
    std::u16string value;
    // Every kind of failure gives the default, but a stored empty string is a success and comes
    // back empty.
    return ReadProfileString(section, entry, &value) == ERROR_SUCCESS
               ? value
               : std::u16string(defaultValue);
}

bool WriteProfileString(std::u16string_view section, std::u16string_view entry,
                        std::u16string_view value) {
    std::u16string text(value);
    // The size is in bytes and includes the terminating null: "AB" is stored as (2 + 1) * 2 = 6
    // bytes.
    return Write(section, entry, REG_SZ, text.c_str(),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

}  // namespace ui
