// The GPIO check's reads of a device's pin word. One read can come back
// wrong (a disturbed transfer): a level, the word saved before the check
// and the word the check drives from count only when the library believes
// the word (two consecutive reads that agree). A fault that repeats on
// every read is not caught.
#pragma once

#include <optional>

#include "run/settings.h"
#include "win32/types.h"

namespace station {

// The believed pin word of the device at index; none when the library
// has no agreeing pair.
std::optional<WORD> ReadPins(int index);

// The pins whose level the board's buttons set, not the word written:
// the enabled button pins of the table.
WORD ButtonPins(const PinTable& pins);

// Writes word over every pin, then reads the pins back (ReadPins):
// true when every pin but buttons reads as written.
bool DrivePins(int index, WORD word, WORD buttons);

}  // namespace station
