// The passed-serial marks in the registry.
#include "run/serial_mark.h"

#include <cstdio>

#include "platform/registry_control.h"
#include "platform/text.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace station {
namespace {

constexpr char16_t kMarkKey[] = u"Software\\Quantrel\\Quantrel MFG Kit\\Passed";

std::u16string ValueName(const std::u16string& header) {
    return u"H:" + header;
}

// The stored mark through key: ERROR_SUCCESS with *mark empty when none.
LONG Read(HKEY key, const std::u16string& header, std::optional<ULONGLONG>* mark) {
    BYTE data[8] = {};
    DWORD size = sizeof data;
    const LONG error =
        RegQueryValueExW(key, ValueName(header).c_str(), nullptr, nullptr, data, &size);
    mark->reset();
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (size != sizeof data) {
        return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    }
    ULONGLONG value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | data[i];
    }
    *mark = value;
    return ERROR_SUCCESS;
}

}  // namespace

std::optional<ULONGLONG> PassedMark::FirstFree(ULONGLONG counter, ULONGLONG count) const {
    const ULONGLONG first = any && counter <= highest ? highest + 1 : counter;
    if (count == 0 || first > kLastSerialNumber || kLastSerialNumber - first < count - 1) {
        return std::nullopt;
    }
    return first;
}

PassedMark ReadPassedMark(const std::u16string& header) {
    PassedMark mark;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMarkKey, 0, KEY_READ, &key);
    if (opened == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
        return mark;  // no device passed yet under any header
    }
    if (opened != ERROR_SUCCESS) {
        mark.error = opened;
        return mark;
    }
    std::optional<ULONGLONG> stored;
    mark.error = Read(key, header, &stored);
    RegCloseKey(key);
    mark.any = stored.has_value();
    mark.highest = stored.value_or(0);
    return mark;
}

LONG RaisePassedMark(const std::u16string& header, ULONGLONG number) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMarkKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    std::optional<ULONGLONG> stored;
    error = Read(key, header, &stored);
    if (error == ERROR_SUCCESS && (!stored || *stored < number)) {
        BYTE data[8];
        for (int i = 0; i < 8; ++i) {
            data[i] = static_cast<BYTE>(number >> (8 * i));
        }
        error = RegSetValueExW(key, ValueName(header).c_str(), 0, REG_QWORD, data, sizeof data);
        if (error == ERROR_SUCCESS) {
            error = RegFlushKey(key);
        }
    }
    if (error != ERROR_SUCCESS) {
        platform::DiscardRegistryWrites(key);
    }
    RegCloseKey(key);
    return error;
}

std::string SerialText(const std::u16string& header, ULONGLONG number) {
    char text[64];
    std::snprintf(text, sizeof text, "%s%09llX", platform::NarrowBytes(header).c_str(),
                  static_cast<unsigned long long>(number));
    return text;
}

}  // namespace station
