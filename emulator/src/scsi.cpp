// Sense data and big-endian helpers for the emulated SCSI targets.
#include "emulator/scsi.h"

#include <algorithm>
#include <cstring>

namespace emulator {

// Builds the results that the emulated targets hand back: failures as fixed-format sense data,
// successes as bytes cut to the caller's buffer. The helpers for text and big-endian fields fill
// the answers before Answer copies them out.
void CheckCondition(platform::ScsiResult* result, Sense sense) {
    result->status = platform::kScsiCheckCondition;
    result->transferred = 0;
    result->sense.fill(0);
    result->sense[0] = 0x70;  // current error, fixed format
    result->sense[2] = sense.key;
    // Counts the bytes after this one: 18 in total less the first 8.
    result->sense[7] = 10;  // additional length
    result->sense[12] = sense.asc;
    result->sense[13] = sense.ascq;
    result->senseLength = 18;
}

// Leaves the status alone, so the caller must have cleared the result first. A short buffer gets
// the start of the data, and that is no error.
void Answer(const platform::ScsiCommand& command, platform::ScsiResult* result, const uint8_t* data,
            size_t size) {
    size_t n = std::min<size_t>(size, command.dataLength);
    if (command.direction == platform::DataDirection::In && command.data) {
        std::memcpy(command.data, data, n);
    }
    result->transferred = static_cast<uint32_t>(n);
}

// The field gets no terminator: "ABC" in a width of 8 is followed by five spaces, and longer text
// is cut.
void PutText(uint8_t* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

uint32_t GetBig32(const uint8_t* p) {
    // Without the casts a first byte of 0x80 or more would be shifted into the sign bit of an int.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t GetBig16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void PutBig32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

void PutBig16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

}  // namespace emulator
