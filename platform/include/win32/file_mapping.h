// Read-only views of host files (CreateFileMapping, MapViewOfFile): a
// reader takes a whole file's bytes without copying them into memory of
// its own. Only what our readers need: unnamed mappings of files opened
// for reading, read-only views. A view stays readable after both handles
// are closed, until UnmapViewOfFile. Unlike Windows, the host does not stop
// another process from cutting a mapped file short; reading a view past the
// file's new end ends the process (SIGBUS).
#pragma once

#include <cstddef>

#include "win32/types.h"

struct SECURITY_ATTRIBUTES;
using SIZE_T = size_t;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x0004;

// A mapping of the whole file, or of its first maxLow/maxHigh bytes (at
// most the file's size). Null on failure: ERROR_INVALID_HANDLE for a handle
// that is no host file (a device, a pipe, a file served by an opener),
// ERROR_ACCESS_DENIED without read access, ERROR_FILE_INVALID for an empty
// file, ERROR_NOT_SUPPORTED for a name or a protection other than
// PAGE_READONLY, ERROR_INVALID_PARAMETER for a size past the file's end.
// Release with CloseHandle.
HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
// A view of bytes at the offset (a multiple of 64 KiB, else
// ERROR_MAPPED_ALIGNMENT); bytes 0 runs to the mapping's end, more than it
// holds fails with ERROR_ACCESS_DENIED. Only FILE_MAP_READ. Null on failure.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// FALSE with ERROR_INVALID_ADDRESS when base is no view's start.
BOOL UnmapViewOfFile(LPCVOID base);
