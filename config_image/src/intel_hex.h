// The Intel HEX reader behind Hex2Bin, over text already in memory so the
// fuzzer and the benchmark can drive it without a file.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

namespace config_image {

// The memory image an Intel HEX file is read into; a record must end below.
constexpr uint32_t kRomSize = 0x40000;

// Reads text into image (kRomSize bytes). 1 with *length the highest end
// address, or 0 with message set.
BYTE ReadIntelHex(std::string_view text, BYTE* image, DWORD* length, std::string& message);

}  // namespace config_image
