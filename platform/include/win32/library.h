// Modules loaded by name. There are no DLL files here: LoadLibraryA finds
// a module in the platform's table of built-in modules ("setupapi.dll",
// "cfgmgr32.dll", and those other parts register, such as "fmifs.dll" or
// "WNASPI32.dll"); GetProcAddress hands out their entry points.
#pragma once

#include "win32/types.h"

// An entry point; callers cast it to the entry point's own type.
using FARPROC = intptr_t (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// Names are compared without case, with or without the ".dll" ending.
// Null and ERROR_MOD_NOT_FOUND when no such module is present.
HMODULE LoadLibraryA(LPCSTR name);
// Null and ERROR_PROC_NOT_FOUND when the module lacks the entry point.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Drops one reference taken by LoadLibraryA.
BOOL FreeLibrary(HMODULE module);
