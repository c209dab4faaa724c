// The flash part table and the identification decision. Delays are the
// polling pauses in milliseconds; a busy part is polled at most 100 times.
#include "chip/flash_table.h"

namespace zorvex {
namespace {

constexpr SpiCommand C(uint16_t opcode, uint16_t bytesOut, uint16_t bytesIn, uint16_t delayMs) {
    return {opcode, bytesOut, bytesIn, delayMs};
}
// `unitPages` counts the part's own pages, not bytes: 16 pages make 4096 bytes in row 2 with its
// 256-byte pages, while row 3 needs 128 of its 32-byte pages for the same 4096.
constexpr SpiCommand Erase(uint16_t opcode, uint16_t bytesOut, uint16_t unitPages,
                           uint16_t delayMs) {
    return {.opcode = opcode,
            .bytesOut = bytesOut,
            .bytesIn = 0,
            .delayMs = delayMs,
            .unitPages = unitPages};
}
// Opcode 0 makes Present() false, which is how a row says that its part lacks the command.
constexpr SpiCommand kNone{};

// Commands every part shares, with the part's own pause.
constexpr SpiCommand WriteEnable(uint16_t ms) {
    // A serial flash clears its write-enable latch when a program or erase completes, so the next
    // one needs this command again.
    return C(0x06, 1, 0, ms);
}
constexpr SpiCommand WriteDisable(uint16_t ms) {
    return C(0x04, 1, 0, ms);
}
constexpr SpiCommand ReadStatus(uint16_t ms) {
    return C(0x05, 1, 1, ms);
}
constexpr SpiCommand WriteStatus(uint16_t ms) {
    // Two bytes go out: the opcode and the new status value, such as a row's lockStatus.
    return C(0x01, 2, 0, ms);
}
constexpr SpiCommand Read(uint16_t ms) {
    return C(0x03, 4, 255, ms);
}
constexpr SpiCommand FastRead(uint16_t ms) {
    return C(0x0B, 5, 255, ms);
}
constexpr SpiCommand PageProgram(uint16_t ms) {
    // The count covers the opcode and a 24-bit address; the data bytes come on top and are not
    // counted here.
    return C(0x02, 4, 0, ms);
}
constexpr SpiCommand Jedec(uint16_t ms) {
    // The three bytes that come back are maker, type and capacity, in the order in which IdMatch
    // tests them.
    return C(0x9F, 1, 3, ms);
}
constexpr SpiCommand ReleasePowerDown(uint16_t ms) {
    // Shares opcode 0xAB with Signature; the byte counts tell the two apart: one byte out and none
    // back here, four out and one back there.
    return C(0xAB, 1, 0, ms);
}
constexpr SpiCommand DeepPowerDown(uint16_t ms) {
    return C(0xB9, 1, 0, ms);
}
constexpr SpiCommand Signature(uint16_t ms) {
    return C(0xAB, 4, 1, ms);
}
constexpr SpiCommand MakerId(uint16_t ms) {
    return C(0x90, 4, 2, ms);
}

// Identification answers: the maker byte and tests of the two bytes after it.
constexpr IdByte Is(uint8_t value) {
    return {0xFF, value};
}
constexpr IdByte Bits(uint8_t mask, uint8_t value) {
    return {mask, value};
}
// The third field reverses the test. NotBits(0xFD, 0x20) ignores bit 1, so 0x20 and 0x22 both mask
// to 0x20 and are refused, while 0x24 stays 0x24 and is accepted.
constexpr IdByte NotBits(uint8_t mask, uint8_t value) {
    return {mask, value, true};
}
// A test left out is a default IdByte with mask 0 and value 0, which accepts every byte; Id(0x1F)
// thus decides by the maker byte alone.
constexpr IdMatch Id(uint8_t maker, IdByte type = {}, IdByte capacity = {}) {
    return {maker, type, capacity};
}
// Only the first answer byte is compared, but Accepts also demands `bareProbe`: 0x10 selects the
// ST row when the probing row has no Release from Power-down and is ignored otherwise.
constexpr IdMatch BareSignature(uint8_t signature) {
    return {signature, {}, {}, true};
}
// PMC parts answer with the continuation code 7Fh before their maker code
// 9Dh, or with 9Dh alone; bits 4..6 of the third byte set the two rows apart.
constexpr IdByte kPmcType7x = Bits(0x70, 0x70);
// The exact complement of kPmcType7x, so a PMC answer fits one of rows 7 and 12 and never both. A
// third byte of 0x7B masks to 0x70 and goes to row 7; 0x46 masks to 0x40 and goes to row 12.
constexpr IdByte kPmcOther = NotBits(0x70, 0x70);

constexpr uint8_t kLock = 0x0C;      // BP0, BP1
// Binary 0001 1110; ProtectBits drops bit 1, the latch, and leaves 0x1C.
constexpr uint8_t kLockPmc = 0x1E;   // BP0..BP2 (and the latch bit, which clears itself)
// Bits 2 to 5, used by rows 9 and 10; ProtectBits keeps all four.
constexpr uint8_t kLockMx32 = 0x3C;  // BP0..BP3
constexpr uint8_t kUnlock = 0x00;

// The unread commands, in the order: block erase, three further commands,
// deep power-down, signature, two maker-id forms.
constexpr std::array<SpiCommand, 8> kMacronixExtras(uint16_t blockPages, uint16_t blockMs,
                                                    uint16_t ms) {
    // The kNone entries hold the places of the three further commands, so that the later ones stay
    // in the slots the order above gives them.
    return {Erase(0x52, 4, blockPages, blockMs),
            kNone,
            kNone,
            kNone,
            DeepPowerDown(ms),
            Signature(ms),
            MakerId(ms),
            MakerId(ms)};
}

constexpr uint32_t kKiB = 1024;

// A row's position is its number, which the rest of the library uses, so rows must not change
// places. Each erase unit must be a power of two: 128 * 256 = 32768 in row 0, 4096 * 1 = 4096 in
// row 6. Row 0 has no ids, so no answer can select it. Macronix answers divide by type and
// capacity: type 0x22 goes to row 3, type 0x20 to rows 9, 10 and 11 for capacity 0x16, 0x17 and
// 0x11, and other types to row 2.
const std::array<SpiFlashPart, kFlashRows> kTable = {{
    // 0: the fallback when no probe decides.
    {.name = "generic (no probe decided)",
     .ids = {},
     .pageSize = 128,
     .writeEnable = WriteEnable(5),
     .writeDisable = WriteDisable(5),
     .readStatus = ReadStatus(5),
     .writeStatus = WriteStatus(5),
     .read = Read(5),
     .pageProgram = PageProgram(5),
     .idProbe = Jedec(5),
     .sectorErase = Erase(0x20, 4, 256, 500),
     .chipErase = C(0x60, 1, 0, 1000),
     .fastRead = kNone,
     .releasePowerDown = kNone,
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 0},
    // 1: Atmel, its own id command.
    {.name = "Atmel AT25F",
     .ids = {Id(0x1F)},
     .pageSize = 128,
     .writeEnable = WriteEnable(30),
     .writeDisable = WriteDisable(30),
     .readStatus = ReadStatus(30),
     .writeStatus = WriteStatus(30),
     .read = Read(2),
     .pageProgram = PageProgram(1),
     .idProbe = C(0x15, 1, 2, 30),
     .sectorErase = Erase(0x52, 4, 256, 550),
     .chipErase = C(0x62, 1, 0, 1100),
     .fastRead = kNone,
     .releasePowerDown = kNone,
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 2: Macronix, any type but 0x20 and 0x22.
    {.name = "Macronix",
     .ids = {Id(0xC2, NotBits(0xFD, 0x20))},  // any type but 20h and 22h
     .pageSize = 256,
     .writeEnable = WriteEnable(16),
     .writeDisable = WriteDisable(16),
     .readStatus = ReadStatus(16),
     .writeStatus = WriteStatus(16),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(16),
     .sectorErase = Erase(0x20, 4, 16, 90),
     .chipErase = C(0x60, 1, 0, 1000),
     .fastRead = FastRead(5),
     .releasePowerDown = ReleasePowerDown(16),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = kMacronixExtras(16, 1000, 16),
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 1024 * kKiB},
    // 3: Macronix type 0x22, 32-byte pages.
    {.name = "Macronix, 32-byte pages",
     .ids = {Id(0xC2, Is(0x22))},
     .pageSize = 32,
     .writeEnable = WriteEnable(16),
     .writeDisable = WriteDisable(16),
     .readStatus = ReadStatus(16),
     .writeStatus = WriteStatus(16),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(16),
     .sectorErase = Erase(0x20, 4, 128, 60),
     .chipErase = C(0x60, 1, 0, 1000),
     .fastRead = FastRead(5),
     .releasePowerDown = ReleasePowerDown(16),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = kMacronixExtras(16, 1000, 16),
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 4: ST, JEDEC maker 0x20 or signature 0x10.
    {.name = "ST",
     .ids = {Id(0x20), BareSignature(0x10)},
     .pageSize = 256,
     .writeEnable = WriteEnable(5),
     .writeDisable = WriteDisable(5),
     .readStatus = ReadStatus(5),
     .writeStatus = WriteStatus(5),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(5),
     .sectorErase = Erase(0xD8, 4, 128, 1000),
     .chipErase = C(0xC7, 1, 0, 1500),
     .fastRead = kNone,
     .releasePowerDown = ReleasePowerDown(5),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {Erase(0xC7, 2, 2, 1500), kNone, kNone, kNone, DeepPowerDown(5), Signature(5), kNone,
                kNone},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 5: EON.
    {.name = "EON",
     .ids = {Id(0x1C)},
     .pageSize = 256,
     .writeEnable = WriteEnable(14),
     .writeDisable = WriteDisable(14),
     .readStatus = ReadStatus(14),
     .writeStatus = WriteStatus(14),
     .read = Read(21),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(20),
     .sectorErase = Erase(0xD8, 4, 128, 500),
     .chipErase = C(0xC7, 1, 0, 1000),
     .fastRead = FastRead(14),
     .releasePowerDown = ReleasePowerDown(14),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {Erase(0xC7, 1, 2, 1000), kNone, kNone, kNone, DeepPowerDown(14), Signature(14),
                kNone, kNone},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 6: SST: AAI programming and Enable Write Status.
    {.name = "SST",
     .ids = {Id(0xBF)},
     .pageSize = 4096,
     .writeEnable = WriteEnable(5),
     .writeDisable = WriteDisable(5),
     .readStatus = ReadStatus(5),
     .writeStatus = WriteStatus(5),
     .read = Read(1),
     .pageProgram = PageProgram(1),
     .idProbe = C(0x90, 4, 4, 5),
     .sectorErase = Erase(0x20, 4, 1, 25),
     .chipErase = C(0x60, 1, 0, 100),
     .fastRead = kNone,
     .releasePowerDown = kNone,
     .aaiProgram = {.opcode = 0xAF, .bytesOut = 5, .bytesIn = 0, .delayMs = 16, .nextBytesOut = 2},
     .enableWriteStatus = C(0x50, 1, 0, 5),
     .unread = {Erase(0x52, 4, 8, 25), kNone, kNone, kNone, kNone, kNone, C(0xAB, 4, 2, 5),
                C(0xAB, 4, 2, 1)},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 7: PMC, type byte with 0x70 set.
    {.name = "PMC, type 7xh",
     .ids = {Id(0x7F, {}, kPmcType7x), Id(0x9D, {}, kPmcType7x)},
     .pageSize = 256,
     .writeEnable = WriteEnable(20),
     .writeDisable = WriteDisable(20),
     .readStatus = ReadStatus(2),
     .writeStatus = WriteStatus(20),
     .read = Read(15),
     .pageProgram = PageProgram(2),
     .idProbe = C(0xAB, 4, 3, 15),
     .sectorErase = Erase(0xD7, 4, 16, 100),
     .chipErase = C(0xC7, 1, 0, 100),
     .fastRead = FastRead(5),
     .releasePowerDown = kNone,
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {Erase(0xD8, 4, 8, 100), C(0xA1, 1, 1, 20), C(0xF1, 2, 0, 20), C(0x9F, 1, 3, 20),
                kNone, kNone, kNone, kNone},
     .lockStatus = kLockPmc,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 8: ST, signature 0x05 only.
    {.name = "ST, signature 05h",
     .ids = {BareSignature(0x05)},
     .pageSize = 256,
     .writeEnable = WriteEnable(5),
     .writeDisable = WriteDisable(5),
     .readStatus = ReadStatus(5),
     .writeStatus = WriteStatus(5),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(5),
     .sectorErase = Erase(0xD8, 4, 128, 650),
     .chipErase = C(0xC7, 1, 0, 850),
     .fastRead = kNone,
     .releasePowerDown = ReleasePowerDown(5),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {Erase(0xC7, 4, 2, 850), kNone, kNone, kNone, DeepPowerDown(5), Signature(5), kNone,
                kNone},
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
    // 9: Macronix 0x20 0x16, four protect bits.
    {.name = "Macronix MX25L3205",
     .ids = {Id(0xC2, Is(0x20), Is(0x16))},
     .pageSize = 256,
     .writeEnable = WriteEnable(16),
     .writeDisable = WriteDisable(16),
     .readStatus = ReadStatus(64),
     .writeStatus = WriteStatus(64),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(16),
     .sectorErase = Erase(0x20, 4, 16, 60),
     .chipErase = C(0x60, 1, 0, 25000),
     .fastRead = FastRead(5),
     .releasePowerDown = ReleasePowerDown(16),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = kMacronixExtras(8, 500, 16),
     .lockStatus = kLockMx32,
     .unlockStatus = kUnlock,
     .capacity = 4096 * kKiB},
    // 10: Macronix 0x20 0x17.
    {.name = "Macronix MX25L6405",
     .ids = {Id(0xC2, Is(0x20), Is(0x17))},
     .pageSize = 256,
     .writeEnable = WriteEnable(16),
     .writeDisable = WriteDisable(16),
     .readStatus = ReadStatus(64),
     .writeStatus = WriteStatus(64),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(16),
     .sectorErase = Erase(0x20, 4, 16, 60),
     .chipErase = C(0x60, 1, 0, 40000),
     .fastRead = FastRead(5),
     .releasePowerDown = ReleasePowerDown(16),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = kMacronixExtras(8, 500, 16),
     .lockStatus = kLockMx32,
     .unlockStatus = kUnlock,
     .capacity = 8192 * kKiB},
    // 11: Macronix 0x20 0x11.
    {.name = "Macronix MX25L1005",
     .ids = {Id(0xC2, Is(0x20), Is(0x11))},
     .pageSize = 256,
     .writeEnable = WriteEnable(16),
     .writeDisable = WriteDisable(16),
     .readStatus = ReadStatus(16),
     .writeStatus = WriteStatus(16),
     .read = Read(5),
     .pageProgram = PageProgram(1),
     .idProbe = Jedec(16),
     .sectorErase = Erase(0x20, 4, 16, 90),
     .chipErase = C(0x60, 1, 0, 1000),
     .fastRead = FastRead(5),
     .releasePowerDown = ReleasePowerDown(16),
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = kMacronixExtras(16, 1000, 16),
     .lockStatus = kLock,
     .unlockStatus = kUnlock,
     .capacity = 128 * kKiB},
    // 12: PMC, other type bytes.
    {.name = "PMC",
     .ids = {Id(0x7F, {}, kPmcOther), Id(0x9D, {}, kPmcOther)},
     .pageSize = 256,
     .writeEnable = WriteEnable(5),
     .writeDisable = WriteDisable(20),
     .readStatus = ReadStatus(2),
     .writeStatus = WriteStatus(5),
     .read = Read(15),
     .pageProgram = PageProgram(2),
     .idProbe = C(0xAB, 4, 3, 15),
     .sectorErase = Erase(0xD7, 4, 16, 8),
     .chipErase = C(0xC7, 1, 0, 8),
     .fastRead = FastRead(5),
     .releasePowerDown = kNone,
     .aaiProgram = kNone,
     .enableWriteStatus = kNone,
     .unread = {Erase(0xD8, 4, 8, 8), kNone, kNone, C(0x9F, 1, 3, 20), kNone, kNone, kNone, kNone},
     .lockStatus = kLockPmc,
     .unlockStatus = kUnlock,
     .capacity = 64 * kKiB},
}};

}  // namespace

const std::array<SpiFlashPart, kFlashRows>& SpiFlashTable() {
    return kTable;
}

// `row` is used as an index without a check, so it must lie in 0..12. A kNoFlashRow has to be
// dealt with before it gets here or to the two functions below.
uint32_t SpiEraseUnit(int row) {
    return kTable[row].EraseUnit();
}

// Works only because the unit is a power of two: the unit minus 1 is then a mask of the offset
// bits. With 4096-byte units 0x1234 becomes 0x1000; with 32768-byte units it becomes 0.
uint32_t SpiAlignDown(uint32_t address, int row) {
    return address & ~(SpiEraseUnit(row) - 1);
}

uint32_t SpiAlignUp(uint32_t address, int row) {
    uint32_t unit = SpiEraseUnit(row);
    // Adding unit - 1 carries an unaligned address into the next unit and leaves an aligned one
    // where it is. With 4096-byte units 0x1234 gives 0x2233 and then 0x2000, while 0x2000 gives
    // 0x2FFF and stays 0x2000. An unaligned address in the last unit of the 32-bit range wraps to
    // 0.
    return (address + unit - 1) & ~(unit - 1);
}

// Only the first three bytes of `answer` are tested. `probeRow` is the row whose id command
// brought the answer, and it too must be a valid index.
int DecideFlashRow(const uint8_t answer[4], int probeRow) {
    // Rows 0, 1, 6, 7 and 12 have no Release from Power-down, so only their probes can yield a
    // bare signature. An answer starting with 0x05 gives row 8 after row 7's probe, but no row
    // after row 4's.
    bool bareProbe = !kTable[probeRow].releasePowerDown.Present();
    for (int row = 0; row < kFlashRows; ++row) {
        // Unused entries have maker 0, which Accepts refuses, so an answer starting with 0 matches
        // no row.
        for (const IdMatch& id : kTable[row].ids) {
            if (id.Accepts(answer, bareProbe)) {
                // No two rows accept the same answer, so the first match is the only one. The
                // answer C2 20 11 fails in row 2, whose type test refuses 0x20, and in row 3, and
                // ends at row 11.
                return row;
            }
        }
    }
    // Kept distinct from the fallback row 0, which the caller has to choose for itself. Macronix
    // type 0x20 with capacity 0x13, for example, ends here.
    return kNoFlashRow;
}

}  // namespace zorvex
