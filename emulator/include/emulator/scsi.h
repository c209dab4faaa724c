// What every emulated SCSI target shares: named sense triples, the one
// place a CHECK CONDITION is made, and big-endian field access.
#pragma once

#include <cstdint>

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

// Ends a command with CHECK CONDITION and fixed-format sense data.
void CheckCondition(platform::ScsiResult* result, Sense sense);

uint32_t GetBig32(const uint8_t* p);
uint16_t GetBig16(const uint8_t* p);
void PutBig32(uint8_t* p, uint32_t value);

}  // namespace emulator
