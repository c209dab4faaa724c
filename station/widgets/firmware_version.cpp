// The firmware version search.
#include "widgets/firmware_version.h"

#include <cstdio>
#include <cstring>

namespace station {

namespace {

// Searches a firmware buffer for a tag and returns the four version bytes behind it, both as text
// and as one number.
constexpr char kFirmwareSignature[] = "Vemko";
constexpr int kVersionOffset = 6;
constexpr int kTagSpan = 10;  // the tag, a byte, and the four version bytes

}  // namespace

std::optional<FirmwareVersion> FindImageFirmwareVersion(const BYTE* firmware, int size) {
    const int tag = static_cast<int>(std::strlen(kFirmwareSignature));
    // Ten bytes must remain, so the reads up to at + 9 stay inside the buffer; a null buffer or a
    // smaller size gives nothing.
    for (int at = 0; firmware != nullptr && at + kTagSpan <= size; ++at) {
        if (std::memcmp(firmware + at, kFirmwareSignature, tag) != 0) {
            continue;
        }
        const BYTE* v = firmware + at + kVersionOffset;
        FirmwareVersion version;
        char text[16];
        // Bytes 5, 3, 24, 20 give "20240305"; the bytes of "A123" have 49 in second place and stay
        // "A123".
        if (v[1] <= 18) {
            std::snprintf(text, sizeof text, "%02d%02d%02d%02d", v[3], v[2], v[1], v[0]);
        } else {
            std::snprintf(text, sizeof text, "%c%c%c%c", v[0], v[1], v[2], v[3]);
        }
        version.text = QString::fromLatin1(text);
        version.word = v[0] | v[1] << 8 | v[2] << 16 | static_cast<DWORD>(v[3]) << 24;
        return version;
    }
    return std::nullopt;
}

}  // namespace station
