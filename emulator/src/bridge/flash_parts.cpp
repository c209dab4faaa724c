// The emulated serial-flash parts. Identification answers, sizes, erase
// geometry and status bits are those of the parts' datasheets; times are
// the datasheets' typical figures, rounded (maximum figures run two to
// four times longer). "Unlisted EF4014" stands for any part of a maker the
// identification does not know: it takes the generic commands.
#include "emulator/bridge/flash_parts.h"

namespace emulator {
namespace {

// Describes each emulated serial-flash part as one constant table row: the identification commands
// it answers, its size and program page, its erase commands, its status bits and its timings.
// Small helpers build the common shapes of identification answer, and have to stand before the
// table because it is evaluated at compile time. Users either walk the whole table or look up one
// row by name. Both ways hand out the rows themselves and not copies, so a pointer to a row stays
// valid for the whole run.
constexpr uint32_t KiB = 1024;
// Every duration in the table is held in microseconds. The longest, 40000 * ms, is 40,000,000 and
// fits easily in 32 bits.
constexpr uint32_t ms = 1000;  // in microseconds

// The answer follows opcode 9Fh at once, with no dummy bytes, and is 3 bytes long; the fourth
// array element is filler. The parameters are simply sent in order: the Pm25 rows pass 7Fh and 9Dh
// as the first two, although their other identification answers give 9Dh as the maker. The last
// byte is not tied to the row's size: 14h goes with 1 MiB, being 2 to the power of 20, but 7Bh
// goes with 64 KiB.
constexpr FlashIdAnswer Jedec(uint8_t maker, uint8_t type, uint8_t capacity) {
    return {0x9F, 0, 3, {maker, type, capacity, 0}};
}
// Release from Power-down / Read Electronic Signature: three dummy bytes,
// then the signature, repeated.
constexpr FlashIdAnswer Signature(uint8_t signature) {
    // The 3 is the count of dummy bytes and the 1 the length of the answer, so a reader that keeps
    // clocking gets the same byte again. Opcode ABh is also used with a two-byte answer by some
    // rows, so a row lists either this form or that one, never both.
    return {0xAB, 3, 1, {signature, 0, 0, 0}};
}
// Read Manufacturer/Device ID: three address bytes, then both ids in turn.
constexpr FlashIdAnswer Rems(uint8_t opcode, uint8_t maker, uint8_t device) {
    // The opcode is a parameter because parts give this pair under 90h, ABh or both. With a length
    // of 2, a longer read alternates: the SST25VF512 row gives BFh, 48h, BFh, 48h and so on.
    return {opcode, 3, 2, {maker, device, 0, 0}};
}

// The row numbers follow the position in the table, from 0 up, so a new part belongs at the end
// with the next number. An eraser is an opcode, the bytes it erases and its time, with size 0 for
// the whole chip: {0x20, 4 * KiB, 40 * ms} erases 4096 bytes in 40000 microseconds. An opcode of 0
// for AAI or for Enable Write Status means the part lacks that command. The protect bits must lie
// within the writable status bits; in each row the latter are the protect bits plus 80h, such as
// 1Ch and 9Ch.
constexpr FlashPart kParts[] = {
    {.name = "Unlisted EF4014",
     .row = 0,
     .size = 1024 * KiB,
     .programPage = 128,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = false,
     .ids = {Jedec(0xEF, 0x40, 0x14), Signature(0x13)},
     .erasers = {{{0x20, 32 * KiB, 500 * ms}, {0x60, 0, 2000 * ms}}},
     .statusWritable = 0x9C,
     .protectBits = 0x1C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 700,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    // Atmel AT25F512A: its own id command 15h, 32 KB sectors (52h).
    {.name = "AT25F512A",
     .row = 1,
     .size = 64 * KiB,
     .programPage = 128,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = false,
     .ids = {FlashIdAnswer{0x15, 0, 2, {0x1F, 0x65, 0, 0}}},
     .erasers = {{{0x52, 32 * KiB, 550 * ms}, {0x62, 0, 1100 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 2500,
     .byteProgramMicros = 0,
     .writeStatusMicros = 10 * ms},
    {.name = "MX25V8035F",
     .row = 2,
     .size = 1024 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0xC2, 0x23, 0x14), Signature(0x13), Rems(0x90, 0xC2, 0x13)},
     .erasers = {{{0x20, 4 * KiB, 40 * ms}, {0xD8, 64 * KiB, 400 * ms}, {0x60, 0, 4000 * ms}}},
     .statusWritable = 0xBC,
     .protectBits = 0x3C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 850,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    // Macronix MX25L5121E: 32-byte pages.
    {.name = "MX25L5121E",
     .row = 3,
     .size = 64 * KiB,
     .programPage = 32,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0xC2, 0x22, 0x10), Rems(0x90, 0xC2, 0x05)},
     .erasers = {{{0x20, 4 * KiB, 60 * ms}, {0x52, 32 * KiB, 500 * ms}, {0x60, 0, 1000 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 300,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    // ST M25P05-A: 32 KB sectors (D8h), bulk erase C7h.
    {.name = "M25P05-A",
     .row = 4,
     .size = 64 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0x20, 0x20, 0x10), Signature(0x05)},
     .erasers = {{{0xD8, 32 * KiB, 600 * ms}, {0xC7, 0, 1000 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1400,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    {.name = "EN25P05",
     .row = 5,
     .size = 64 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0x1C, 0x20, 0x10), Signature(0x05)},
     .erasers = {{{0xD8, 32 * KiB, 500 * ms}, {0xC7, 0, 1000 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1500,
     .byteProgramMicros = 0,
     .writeStatusMicros = 10 * ms},
    // SST25VF512: byte program and AAI, Enable Write Status, and block
    // protection that comes back at every power-up.
    {.name = "SST25VF512",
     .row = 6,
     .size = 64 * KiB,
     .programPage = 1,
     .aaiOpcode = 0xAF,
     .ewsrOpcode = 0x50,
     .fastRead = false,
     .ids = {Rems(0x90, 0xBF, 0x48), Rems(0xAB, 0xBF, 0x48)},
     .erasers = {{{0x20, 4 * KiB, 18 * ms}, {0x52, 32 * KiB, 18 * ms}, {0x60, 0, 70 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0x0C,
     .volatileProtection = true,
     .pageProgramMicros = 14,
     .byteProgramMicros = 14,
     .writeStatusMicros = 0},
    // PMC Pm25LV512A: 4 KB sectors erased by D7h.
    {.name = "Pm25LV512A",
     .row = 7,
     .size = 64 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0x7F, 0x9D, 0x7B), Rems(0xAB, 0x9D, 0x7B), Rems(0x90, 0x9D, 0x7B)},
     .erasers = {{{0xD7, 4 * KiB, 40 * ms}, {0xD8, 32 * KiB, 40 * ms}, {0xC7, 0, 40 * ms}}},
     .statusWritable = 0x9C,
     .protectBits = 0x1C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1000,
     .byteProgramMicros = 0,
     .writeStatusMicros = 10 * ms},
    // ST M25P05 before the JEDEC id: only its electronic signature.
    {.name = "M25P05",
     .row = 8,
     .size = 64 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Signature(0x05)},
     .erasers = {{{0xD8, 32 * KiB, 650 * ms}, {0xC7, 0, 850 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1400,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    {.name = "MX25L3205D",
     .row = 9,
     .size = 4096 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0xC2, 0x20, 0x16), Signature(0x15), Rems(0x90, 0xC2, 0x15)},
     .erasers = {{{0x20, 4 * KiB, 60 * ms}, {0xD8, 64 * KiB, 700 * ms}, {0x60, 0, 25000 * ms}}},
     .statusWritable = 0xBC,
     .protectBits = 0x3C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1400,
     .byteProgramMicros = 0,
     .writeStatusMicros = 40 * ms},
    {.name = "MX25L6405D",
     .row = 10,
     .size = 8192 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0xC2, 0x20, 0x17), Signature(0x16), Rems(0x90, 0xC2, 0x16)},
     .erasers = {{{0x20, 4 * KiB, 60 * ms}, {0xD8, 64 * KiB, 700 * ms}, {0x60, 0, 40000 * ms}}},
     .statusWritable = 0xBC,
     .protectBits = 0x3C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1400,
     .byteProgramMicros = 0,
     .writeStatusMicros = 40 * ms},
    {.name = "MX25L1005",
     .row = 11,
     .size = 128 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0xC2, 0x20, 0x11), Signature(0x10), Rems(0x90, 0xC2, 0x10)},
     .erasers = {{{0x20, 4 * KiB, 90 * ms}, {0xD8, 64 * KiB, 1000 * ms}, {0x60, 0, 1000 * ms}}},
     .statusWritable = 0x8C,
     .protectBits = 0x0C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1400,
     .byteProgramMicros = 0,
     .writeStatusMicros = 5 * ms},
    // PMC Pm25LD512: JEDEC id 7F 9D 20, fast 4 KB sector erase.
    {.name = "Pm25LD512",
     .row = 12,
     .size = 64 * KiB,
     .programPage = 256,
     .aaiOpcode = 0,
     .ewsrOpcode = 0,
     .fastRead = true,
     .ids = {Jedec(0x7F, 0x9D, 0x20), Rems(0xAB, 0x9D, 0x20)},
     .erasers = {{{0xD7, 4 * KiB, 20 * ms}, {0xD8, 32 * KiB, 30 * ms}, {0xC7, 0, 50 * ms}}},
     .statusWritable = 0x9C,
     .protectBits = 0x1C,
     .powerOnStatus = 0,
     .volatileProtection = false,
     .pageProgramMicros = 1000,
     .byteProgramMicros = 0,
     .writeStatusMicros = 10 * ms},
};

}  // namespace

// The span refers to the static table, so it costs no copy and callers may keep it. Its order is
// that of the row numbers.
std::span<const FlashPart> FlashParts() {
    return kParts;
}

// The match is exact, and the caller must tell a null result apart: ChipMemory takes a null part
// to mean an EEPROM, so an unknown name passed straight on would build the wrong kind of memory
// without any error.
const FlashPart* FindFlashPart(std::string_view name) {
    for (const FlashPart& part : kParts) {
        if (name == part.name) {
            // The loop variable is a reference, so this is the address of the table row and
            // outlives the call. By value it would point to a local copy.
            return &part;
        }
    }
    return nullptr;
}

}  // namespace emulator
