// The version a firmware carries behind its "Vemko" tag, as the start-up
// dialog and the EEPROM editor show it.
#pragma once

#include <QString>
#include <optional>

#include "win32/types.h"

namespace station {

struct FirmwareVersion {
    QString text;
    DWORD word = 0;  // bytes six to nine past the tag, little-endian
};

// The first tag from the buffer's start: its version bytes six to nine past
// the tag's start, as a date (second byte at most 18: "%02d" of the bytes
// from the last) or as four characters. A tag closer than ten bytes to the
// end has no version bytes and is passed over. Nothing when no tag is found.
std::optional<FirmwareVersion> FindImageFirmwareVersion(const BYTE* firmware, int size);

}  // namespace station
