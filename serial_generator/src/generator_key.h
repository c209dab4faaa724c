// The generator's registry key and the reading rules of its values, shared
// by the generator and the station-id dialog.
#pragma once

#include <string>

#include "win32/registry.h"

namespace tallo {

// "Software\Quantrel\Quantrel MFG Kit" under HKEY_LOCAL_MACHINE.
const std::u16string& KeyPath();

// A value name formatted with one decimal number ("LastSN%d-Header").
std::u16string SlotName(const char* format, int slot);

// Reads up to size bytes of the value into data, whatever its type; false
// when it is missing or larger. Bytes past a shorter value stay as they
// were.
bool ReadBytes(HKEY key, const char16_t* name, void* data, DWORD size);
// A text value of at most 33 characters (66 bytes), up to its first null or
// its end; false when it is missing or longer.
bool ReadText(HKEY key, const char16_t* name, std::u16string* text);

LONG WriteQword(HKEY key, const char16_t* name, uint64_t value);
LONG WriteDword(HKEY key, const char16_t* name, DWORD value);
// REG_SZ with its terminating null.
LONG WriteText(HKEY key, const char16_t* name, const char16_t* text);

// The day number: whole seconds since 1970-01-01 00:00 UTC of the
// platform's clock, divided by 86400.
LONGLONG Today();

}  // namespace tallo
