// The dated log writers: each call appends one formatted message, with no
// time stamp and no line end added, to PREFIXyyyymmdd.log, written as text
// ("\n" stored as "\r\n"). WriteLogMBS writes beside the program, the other
// two in the current directory. Failures are silent: logging never stops
// the caller.
//
// Formats follow the Windows printf conventions; WriteLogWCS's "%s" takes a
// wide string. Text from outside (a serial number) goes in as an argument
// of "%s", never as the format.
#pragma once

#include "config_image/export.h"
#include "win32/types.h"

ZORVEX_API void WriteLogWCS(const WCHAR* prefix, const WCHAR* format, ...);
ZORVEX_API void WriteLogMBS(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
ZORVEX_API void WriteLogTCS(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
