// The registry in the Win32 shape. HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// persist in one SQLite database shared by every process of the station
// (platform::RegistryDatabasePath()); the machine model publishes its device
// tables as volatile keys (platform/registry_volatile.h) that live only in
// memory and read through the same calls. HKEY_DYN_DATA holds volatile keys
// only.
//
// Names: key and value names compare without regard to ASCII letter case,
// as on Windows; a key keeps the spelling it was created with. A value name
// may hold any character but the terminating null ("Enable I/O test"). The
// A and W forms meet byte for byte: a narrow byte is the UTF-16 unit of the
// same value, for names and for REG_SZ data alike, so a REG_SZ written with
// RegSetValueExA reads back with RegQueryValueExW as its widened text and
// the other way round (a unit above 0xFF reads as '?' through the A form).
//
// Atomic groups: the values written or deleted through one open key handle
// form a group. The handle reads its own group at once; everyone else (other
// handles, other processes) sees the whole group, or nothing of it, after
// RegFlushKey or RegCloseKey commits it in one database transaction. A
// process that dies before the commit leaves none of the group behind. So
// several values that must change together (a serial-number counter with
// its date and texts) are written through one handle and then flushed; a
// program that needs a value seen at once flushes after the write.
// Creating a key takes effect at once and is not part of a group.
//
// Every call returns ERROR_SUCCESS or a Win32 error code (as a LONG) and
// leaves the thread's last error alone. A handle from RegOpenKeyEx or
// RegCreateKeyEx is released with RegCloseKey.
#pragma once

#include "win32/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
struct FILETIME;

#define TAVRIX_PREDEFINED_KEY(value) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(value)))
#define HKEY_CLASSES_ROOT TAVRIX_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER TAVRIX_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE TAVRIX_PREDEFINED_KEY(0x80000002u)
#define HKEY_USERS TAVRIX_PREDEFINED_KEY(0x80000003u)
#define HKEY_DYN_DATA TAVRIX_PREDEFINED_KEY(0x80000006u)

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights. A handle refuses what it was not opened for
// (ERROR_ACCESS_DENIED); the predefined keys allow everything.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// RegCreateKeyEx options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Opens the key, creating it and every missing key above it first. Keys
// cannot be created under HKEY_DYN_DATA (ERROR_ACCESS_DENIED). keyClass and security are ignored;
// disposition, when given, says REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     LPDWORD disposition);

// Reads a value (name null or empty: the key's default value). With data
// null and size given, only the size in bytes is stored. With a buffer
// smaller than the value, the needed size is stored and ERROR_MORE_DATA
// returned. ERROR_FILE_NOT_FOUND when the value does not exist.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);

// Adds the write to the handle's group (see above); written straight to a
// predefined key, which holds no group, it commits at once. REG_DWORD takes exactly
// 4 bytes and REG_QWORD 8 (little-endian); any other size is refused with
// ERROR_INVALID_PARAMETER. Volatile keys refuse writes (ERROR_ACCESS_DENIED).
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);

// Adds the deletion to the handle's group. ERROR_FILE_NOT_FOUND when the
// handle cannot see the value.
LONG RegDeleteValueA(HKEY key, LPCSTR name);

// Commits the handle's group in one transaction. On failure the group stays
// held, so a later flush or close may commit it.
LONG RegFlushKey(HKEY key);
// Commits the handle's group and closes the handle. The handle is closed
// even when the commit fails (the group is then lost, and the error said).
LONG RegCloseKey(HKEY key);

// The index-th subkey name, in case-insensitive name order. size is in
// characters: the buffer's room on the way in, the name's length without
// its null on the way out. ERROR_NO_MORE_ITEMS past the last one;
// ERROR_MORE_DATA when the name does not fit. keyClass and lastWrite are
// not filled.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, FILETIME* lastWrite);
// The index-th value, in the order the values were first written. nameSize
// as for RegEnumKeyExA; type, data and dataSize as for RegQueryValueExA.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
