// The serial-flash parts an emulated bridge can be fitted with, as data:
// what each answers to the identification commands, its size, its erase
// and program commands with their typical times, and its status register.
// This table is the emulator's own, written from the parts' datasheets; it
// never reads the device library's table, so tests can check one against
// the other.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace emulator {

// An identification command: after the opcode and `dummy` further bytes
// the part shifts out `length` answer bytes, over and over.
struct FlashIdAnswer {
    uint8_t opcode = 0;  // 0: an unused entry
    uint8_t dummy = 0;
    uint8_t length = 0;
    std::array<uint8_t, 4> bytes{};
};

// An erase command: opcode and three address bytes (none for a chip
// erase, whose size is 0 here and means the whole part).
struct FlashEraser {
    uint8_t opcode = 0;  // 0: an unused entry
    uint32_t size = 0;
    uint32_t micros = 0;  // typical busy time
};

struct FlashPart {
    const char* name;
    int row;        // the identification row the part stands for (0..12)
    uint32_t size;  // bytes, a power of two
    // Page Program (02h) writes at most this many bytes, wrapping inside
    // the page; 1 for parts with byte program only.
    uint32_t programPage;
    uint8_t aaiOpcode;   // auto-address-increment program, 0 when none
    uint8_t ewsrOpcode;  // Enable Write Status, 0 when Write Enable suffices
    bool fastRead;       // answers 0Bh (one dummy byte)
    std::array<FlashIdAnswer, 3> ids;
    std::array<FlashEraser, 3> erasers;
    uint8_t statusWritable;  // bits Write Status can change
    uint8_t protectBits;     // block-protect bits; any of them set protects the whole part
    uint8_t powerOnStatus;   // status at power-up (parts whose protection is volatile)
    bool volatileProtection;
    // Typical times in microseconds.
    uint32_t pageProgramMicros;
    uint32_t byteProgramMicros;  // one AAI or byte-program step
    uint32_t writeStatusMicros;
};

// Status register bits common to every part.
constexpr uint8_t kFlashBusy = 0x01;
constexpr uint8_t kFlashWriteEnabled = 0x02;
constexpr uint8_t kFlashAai = 0x40;  // in AAI mode (parts with AAI)

std::span<const FlashPart> FlashParts();
// The part of that name, or null.
const FlashPart* FindFlashPart(std::string_view name);

}  // namespace emulator
