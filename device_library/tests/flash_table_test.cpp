// The library's flash part table against the emulator's own, written from
// the parts' data sheets: every row names commands its part answers, an
// erase unit the part has, protection bits the part keeps, and polls long
// enough to outlast the part's typical busy times.
#include <gtest/gtest.h>

#include "chip/flash_table.h"
#include "emulator/bridge/flash_parts.h"

namespace {

using zorvex::SpiFlashPart;
using zorvex::SpiFlashTable;

constexpr int64_t kPolls = 100;

const emulator::FlashEraser* Eraser(const emulator::FlashPart& part, uint8_t opcode) {
    for (const emulator::FlashEraser& eraser : part.erasers) {
        if (eraser.opcode == opcode) {
            return &eraser;
        }
    }
    return nullptr;
}

TEST(FlashTable, EveryRowMatchesThePartItStandsFor) {
    for (const emulator::FlashPart& chip : emulator::FlashParts()) {
        SCOPED_TRACE(chip.name);
        const SpiFlashPart& row = SpiFlashTable()[chip.row];
        EXPECT_EQ(row.aaiProgram.opcode, chip.aaiOpcode);
        EXPECT_EQ(row.enableWriteStatus.opcode, chip.ewsrOpcode);
        if (row.fastRead.Present()) {
            EXPECT_TRUE(chip.fastRead);
        }
        if (!row.aaiProgram.Present()) {
            EXPECT_GE(chip.programPage, 32u) << "a 32-byte run must fit a page";
        }
        const emulator::FlashEraser* sector = Eraser(chip, row.sectorErase.opcode);
        ASSERT_NE(sector, nullptr);
        EXPECT_EQ(sector->size, row.EraseUnit());
        const emulator::FlashEraser* whole = Eraser(chip, row.chipErase.opcode);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->size, 0u);
        EXPECT_GE(kPolls * row.chipErase.delayMs * 1000, whole->micros);
        EXPECT_GE(kPolls * row.sectorErase.delayMs * 1000, sector->micros);
        EXPECT_GE(kPolls * row.pageProgram.delayMs * 1000, chip.pageProgramMicros);
        EXPECT_GE(kPolls * row.writeStatus.delayMs * 1000, chip.writeStatusMicros);
        EXPECT_EQ(row.ProtectBits() & ~(chip.protectBits & chip.statusWritable), 0)
            << "the lock value sets only bits the part keeps";
        EXPECT_NE(row.ProtectBits() & 0x0C, 0) << "the lock check reads bits 2 and 3";
    }
}

TEST(FlashTable, EraseUnitsAndIdentificationDecisions) {
    EXPECT_EQ(zorvex::SpiEraseUnit(0), 32768u);
    EXPECT_EQ(zorvex::SpiEraseUnit(6), 4096u);
    EXPECT_EQ(zorvex::SpiAlignDown(0x1234, 2), 0x1000u);
    EXPECT_EQ(zorvex::SpiAlignUp(0x1234, 2), 0x2000u);
    EXPECT_EQ(zorvex::SpiAlignUp(0x1000, 2), 0x1000u);
    struct Case {
        uint8_t answer[4];
        int probeRow;
        int row;
    };
    for (const Case& c :
         {Case{{0xC2, 0x20, 0x16}, 0, 9}, Case{{0xC2, 0x20, 0x18}, 0, -1},
          Case{{0xC2, 0x22, 0x10}, 0, 3}, Case{{0xC2, 0x23, 0x14}, 0, 2}, Case{{0x05}, 0, 8},
          Case{{0x05}, 2, -1}, Case{{0x10}, 7, 4}, Case{{0x7F, 0x9D, 0x7B}, 7, 7},
          Case{{0x9D, 0x20, 0x00}, 12, 12}, Case{{0xEF, 0x40, 0x14}, 0, -1}}) {
        EXPECT_EQ(zorvex::DecideFlashRow(c.answer, c.probeRow), c.row)
            << std::hex << int(c.answer[0]) << " " << int(c.answer[1]) << " " << int(c.answer[2]);
    }
}

}  // namespace
