// The generator's registry key and values.
#include "generator_key.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"
#include "win32/error.h"

namespace tallo {

// Names are built as narrow text and widened, and numbers are laid out byte by byte, before they
// reach the registry. The readers and writers work on a key the caller has opened and leave it
// open. Readers reduce a failure to false, while writers hand back the registry's own error code.
const std::u16string& KeyPath() {
    static const std::u16string path = [] {
        char text[64];
        std::snprintf(text, sizeof text, "Software\\%s\\%s", "Quantrel", "Quantrel MFG Kit");
        return platform::WidenBytes(text);
    }();
    return path;
}

std::u16string SlotName(const char* format, int slot) {
    char text[32];
    std::snprintf(text, sizeof text, format, slot);
    return platform::WidenBytes(text);
}

// size is a local copy, so the caller never learns how many bytes were stored.
bool ReadBytes(HKEY key, const char16_t* name, void* data, DWORD size) {
    return RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(data), &size) ==
           ERROR_SUCCESS;
}

bool ReadText(HKEY key, const char16_t* name, std::u16string* text) {
    constexpr DWORD kMaxBytes = 66;
    BYTE data[kMaxBytes];
    DWORD size = kMaxBytes;
    if (RegQueryValueExW(key, name, nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    // Cleared only after a successful read, so a failure leaves the caller's text as it was.
    text->clear();
    // An odd last byte is dropped: 5 bytes give two units.
    for (DWORD i = 0; i + 1 < size; i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text->push_back(unit);
    }
    return true;
}

LONG WriteQword(HKEY key, const char16_t* name, uint64_t value) {
    BYTE data[8];
    // Low byte first on any host, as REG_QWORD requires: 0x0102 becomes 02 01, then six zeros.
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return RegSetValueExW(key, name, 0, REG_QWORD, data, sizeof data);
}

LONG WriteDword(HKEY key, const char16_t* name, DWORD value) {
    BYTE data[4];
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return RegSetValueExW(key, name, 0, REG_DWORD, data, sizeof data);
}

LONG WriteText(HKEY key, const char16_t* name, const char16_t* text) {
    size_t length = platform::WideLength(text);
    // The size counts bytes, terminator included: "AB" takes 6.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((length + 1) * sizeof(char16_t)));
}

LONGLONG Today() {
    LONGLONG seconds = platform::UnixMicros() / 1000000;
    // The day turns at midnight UTC, not local time: 1700000000 seconds give day 19675.
    return seconds / 86400;
}

}  // namespace tallo
