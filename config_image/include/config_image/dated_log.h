// The dated log writers: each call appends one formatted message, with no
// time stamp and no line end added, to PREFIXyyyymmdd.log, written as text
// ("\n" stored as "\r\n"). WriteLogMBS writes beside the program, the other
// two in the current directory. Each returns true when the whole message
// was written, false when it was not (no file, a folder or a disk that
// takes no more): the line is then lost, or written in part, and the
// caller, whose record it was, decides what to tell.
//
// Formats follow the Windows printf conventions; WriteLogWCS's "%s" takes a
// wide string. Text from outside (a serial number) goes in as an argument
// of "%s", never as the format.
#pragma once

#include <string>

#include "config_image/export.h"
#include "win32/types.h"

ZORVEX_API bool WriteLogWCS(const WCHAR* prefix, const WCHAR* format, ...);
ZORVEX_API bool WriteLogMBS(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
ZORVEX_API bool WriteLogTCS(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The file WriteLogMBS writes prefix's lines to now, as a host path (to
// name it to the operator); empty when it has none (the program's path
// cannot be had, or the name is past the path limit).
ZORVEX_API std::string LogFileMBS(const char* prefix);
