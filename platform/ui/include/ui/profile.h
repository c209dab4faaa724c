// The application's profile settings in the registry, as the Windows
// application object keeps them: after SetRegistryKey(company) a setting
// lives in HKEY_CURRENT_USER "Software\<company>\<program>\<section>", where
// <program> is the application's name (platform::ApplicationName: the
// program's file name unless set). Before SetRegistryKey there is no
// profile: reads give their default and writes fail.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace ui {

void SetRegistryKey(std::u16string_view company);
// "Software\<company>\<program>", or empty before SetRegistryKey.
std::u16string ProfileKeyPath();

// A REG_DWORD setting; defaultValue when it is missing or not a REG_DWORD.
UINT GetProfileInt(std::u16string_view section, std::u16string_view entry, int defaultValue);
// Creates the section as needed; false when the registry refuses.
bool WriteProfileInt(std::u16string_view section, std::u16string_view entry, int value);

// A REG_SZ setting; defaultValue when it is missing, cannot be read or is
// not text.
std::u16string GetProfileString(std::u16string_view section, std::u16string_view entry,
                                std::u16string_view defaultValue = {});
// A REG_SZ setting into *value, telling why it is not there: ERROR_SUCCESS;
// ERROR_FILE_NOT_FOUND when the registry was read and the section or the
// value does not exist (or there is no profile); ERROR_REGISTRY_CORRUPT
// when the value is not text; else the registry's error. *value is left
// alone unless the result is ERROR_SUCCESS.
LONG ReadProfileString(std::u16string_view section, std::u16string_view entry,
                       std::u16string* value);
bool WriteProfileString(std::u16string_view section, std::u16string_view entry,
                        std::u16string_view value);

}  // namespace ui
