// Where things lie in the 268-byte image and the rules for the firmware area
// behind it, shared by the members that build, read and write images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"
#include "zorvex/wire.h"

namespace config_image {

// The maker's USB vendor id, a build setting: the image signature and the
// vendor id of a new image.
constexpr WORD kMakerVendorId = zorvex::wire::kVendorId;

constexpr DWORD kDefaultModel = zorvex::wire::kDefaultModel;

// Byte offsets in the image.
constexpr int kSignature = 0;
constexpr int kVendorId = 2;
constexpr int kProductId = 4;
constexpr int kRelease = 6;
constexpr int kAttributes = 8;
constexpr int kMaxPower = 9;
constexpr int kFeature10 = 10;
constexpr int kFirmwareMarker = zorvex::wire::kImageMarker;
constexpr int kChecksumHigh = zorvex::wire::kImageChecksum;
constexpr int kChecksumLow = kChecksumHigh + 1;
constexpr int kMarkerPad = kFirmwareMarker + zorvex::wire::kImageMarkerLength;
constexpr int kChainStart = zorvex::wire::kChainStart;
constexpr int kChainEnd = zorvex::wire::kChainEnd;
constexpr int kConfigBytes = static_cast<int>(zorvex::wire::kImageSize);
constexpr int kChipId = 256;
constexpr int kChipVersion = 260;
constexpr int kFirmwareLength = 264;
constexpr int kImageBytes = 268;

constexpr BYTE kMarkerPresent = zorvex::wire::kFirmwareMarker;

// Firmware area sizes of the bridge's configuration memory.
constexpr int kSmallArea = static_cast<int>(zorvex::wire::kSmallFirmwareArea);
constexpr int kLargeArea = static_cast<int>(zorvex::wire::kLargeFirmwareArea);
// A firmware image of at most this many bytes gets the 4 KiB below the end
// of the small area zeroed, as the bridge firmware expects of small images.
constexpr int kZeroedFrom = 0x4C00;

constexpr WORD Get16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
constexpr DWORD Get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
inline void Put16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void Put32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<BYTE>(v >> (8 * i));
    }
}

// The chip models an image file may carry (0 counts as the default).
bool IsAcceptedModel(DWORD model);
// The chip model an .sdt file's index byte names.
DWORD ModelOfSdtIndex(BYTE index);

// Size class of an install by length (at most 0x5C00 bytes: small).
int AreaForInstall(int length);
// Size class of a firmware length stored in an image file: small for up to
// 0x4C00 bytes or exactly 0x5C00, large otherwise.
int AreaForStoredLength(uint32_t length);
// A new firmware area of size bytes, 0xFF, with the zeroed range when
// zeroTail; null when memory runs out.
BYTE* NewFirmwareArea(int size, bool zeroTail);
// The version behind the first "Vemko" tag whose version bytes lie within
// size bytes, or 0.
DWORD FindFirmwareVersion(const BYTE* data, size_t size);

}  // namespace config_image
