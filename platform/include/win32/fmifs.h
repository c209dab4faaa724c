// The format library "fmifs.dll" as LoadLibraryA and GetProcAddress hand it
// out: the types of its two entry points, the media codes and the commands
// its progress callback receives. The library itself is emulated hardware
// support (the emulator registers it in the module table).
#pragma once

#include "win32/types.h"

// Media codes FormatEx takes.
constexpr DWORD FORMAT_MEDIA_REMOVABLE = 8;
constexpr DWORD FORMAT_MEDIA_FIXED = 12;

// Callback commands, with what their info argument points to.
constexpr DWORD FORMAT_PROGRESS = 0;             // DWORD: percent done
constexpr DWORD FORMAT_DONE = 11;                // BOOLEAN: the format succeeded
constexpr DWORD FORMAT_OUTPUT = 14;              // nothing here (a text on Windows)
constexpr DWORD FORMAT_STRUCTURE_PROGRESS = 15;  // nothing: one more structure written
// Every other command up to 15 carries no info here.

// Returns FALSE to stop the format.
using FORMAT_CALLBACK = BOOLEAN (*)(DWORD command, DWORD subAction, void* info);
// Formats the volume at root ("E:\"); returns when the format has ended,
// having called the callback on the calling thread meanwhile.
using FORMATEX_ENTRY = void (*)(const WCHAR* root, DWORD media, const WCHAR* fileSystem,
                                const WCHAR* label, BOOL quick, DWORD clusterSize,
                                FORMAT_CALLBACK callback);
// Turns compression of a volume on (nonzero) or off; FALSE when the file
// system cannot compress.
using ENABLEVOLUMECOMPRESSION_ENTRY = BOOLEAN (*)(const WCHAR* root, USHORT compression);
