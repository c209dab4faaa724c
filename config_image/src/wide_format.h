// A small printf for UTF-16 text with the Windows wide conventions: "%s"
// and "%c" take wide text, "%hs"/"%S" and "%hc"/"%C" narrow. It knows the
// conversions the system's log lines use (d i u x X c s %), flags
// (- + space 0 #), width and precision (also *), and the sizes hh h l ll
// I64 w. "%n" and anything it does not know are written as they stand.
#pragma once

#include <cstdarg>
#include <string>

#include "win32/types.h"

namespace config_image {

// At most limit characters of the formatted text.
std::u16string FormatWide(const WCHAR* format, va_list args, size_t limit);

}  // namespace config_image
