// Narrow and UTF-16 text conversions. Text is converted byte for byte: a
// narrow byte becomes the UTF-16 unit of the same value and back. File
// paths are the exception: the file system's names are UTF-8.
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

// File paths are UTF-8 on this system. A host path from a UTF-16 path:
// every character encoded as UTF-8, but for the units U+DC80-U+DCFF that
// WideFromHostPath gives a byte that is no UTF-8, which become that byte
// again; so a narrow path taken wide and back reaches the file system with
// its bytes unchanged.
std::string HostPathFromWide(std::u16string_view wide);
// The UTF-16 form of a host path (a narrow path, the current folder): its
// UTF-8 decoded, each byte outside a valid sequence as U+DC00 + the byte.
std::u16string WideFromHostPath(std::string_view host);
// A registry name from a UTF-16 name: units up to 0xFF byte for byte, the
// rest encoded as UTF-8, the bytes the registry has always stored names
// under (a header's mark would be lost under other bytes).
std::string RegistryNameFromWide(std::u16string_view wide);

// A hash of text that stays the same across runs and hosts (FNV-1a), for
// names derived from ids: ParentIdPrefix, volume serials, short pipe paths.
uint32_t StableHash(std::string_view text);

}  // namespace platform
