// What every emulated SCSI target shares: named sense triples, the one
// place a CHECK CONDITION is made, data answers, INQUIRY text fields and
// big-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/scsi.h"

namespace emulator {

struct Sense {
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
};

constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};         // ILLEGAL REQUEST
constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};         // ILLEGAL REQUEST
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};     // ILLEGAL REQUEST
constexpr Sense kUnrecoveredReadError{0x03, 0x11, 0x00};  // MEDIUM ERROR
constexpr Sense kWriteError{0x03, 0x0C, 0x00};            // MEDIUM ERROR
constexpr Sense kLunNotSupported{0x05, 0x25, 0x00};       // ILLEGAL REQUEST
constexpr Sense kInternalFailure{0x04, 0x44, 0x00};       // HARDWARE ERROR
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};        // DATA PROTECT
constexpr Sense kAbortedCommand{0x0B, 0x00, 0x00};        // ABORTED COMMAND

// Ends a command with CHECK CONDITION and fixed-format sense data.
void CheckCondition(platform::ScsiResult* result, Sense sense);

// Hands the first bytes of an answer to the initiator, as many as it asked.
void Answer(const platform::ScsiCommand& command, platform::ScsiResult* result, const uint8_t* data,
            size_t size);

// Copies text into a space-padded field, as INQUIRY data holds them.
void PutText(uint8_t* field, size_t width, const std::string& text);

uint32_t GetBig32(const uint8_t* p);
uint16_t GetBig16(const uint8_t* p);
void PutBig32(uint8_t* p, uint32_t value);
void PutBig16(uint8_t* p, uint16_t value);

}  // namespace emulator
