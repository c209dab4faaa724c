// Narrow and UTF-16 text conversions. The system's rule is byte for byte:
// a narrow byte becomes the UTF-16 unit of the same value and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace platform {

// Each byte becomes the UTF-16 unit of the same value.
std::u16string WidenBytes(std::string_view narrow);
// Each unit from 0x01 to 0xFF becomes the byte of the same value; a unit
// above 0xFF becomes '?' (the default locale cannot show it).
std::string NarrowBytes(std::u16string_view wide);
// Length of a zero-terminated UTF-16 string.
size_t WideLength(const WCHAR* text);
// Length of a zero-terminated UTF-16 string, looking at most max units.
size_t WideLengthBounded(const WCHAR* text, size_t max);

// A host path from a UTF-16 path: units up to 0xFF map byte for byte (so a
// path widened byte for byte opens the same file as its narrow form), the
// rest are encoded as UTF-8.
std::string HostPathFromWide(std::u16string_view wide);

// A hash of text that stays the same across runs and hosts (FNV-1a), for
// names derived from ids: ParentIdPrefix, volume serials, short pipe paths.
uint32_t StableHash(std::string_view text);

}  // namespace platform
