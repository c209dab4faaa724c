// The library's flash part table: checked on its own (every row decided by
// answers no other row takes, erase units the alignment arithmetic can
// use) and against the emulator's table, written from the parts' data
// sheets: every row names commands its part answers, an erase unit the part
// has, protection bits the part keeps, polls long enough to outlast the
// part's typical busy times, and id matches that recognise the part.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// The part's answer to one of its id commands as the library reads it:
// the answer bytes shifted out over and over.
std::array<uint8_t, 4> AnswerOf(const emulator::FlashIdAnswer& id) {
    std::array<uint8_t, 4> answer{};
    for (size_t i = 0; i < answer.size(); ++i) {
        answer[i] = id.bytes[i % id.length];
    }
    return answer;
}

// The rows any probe decides from any answer of the part.
std::set<int> RowsDecidedBy(const emulator::FlashPart& chip) {
    std::set<int> rows;
    for (const emulator::FlashIdAnswer& id : chip.ids) {
        if (id.opcode == 0) {
            continue;
        }
        std::array<uint8_t, 4> answer = AnswerOf(id);
        for (int probe = 0; probe < zorvex::kFlashRows; ++probe) {
            if (int row = zorvex::DecideFlashRow(answer.data(), probe);
                row != zorvex::kNoFlashRow) {
                rows.insert(row);
            }
        }
    }
    return rows;
}

TEST(FlashTable, EveryRowMatchesThePartItStandsFor) {
    for (const emulator::FlashPart& chip : emulator::FlashParts()) {
        SCOPED_TRACE(chip.name);
        const SpiFlashPart& row = SpiFlashTable()[chip.row];
        EXPECT_EQ(row.capacity, chip.row == 0 ? 0u : chip.size) << "an unknown part has no size";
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
        std::set<int> decided = RowsDecidedBy(chip);
        if (chip.row == 0) {
            EXPECT_TRUE(decided.empty()) << "a part of no known maker was taken for one";
        } else {
            EXPECT_TRUE(decided.count(chip.row)) << "no answer of the part decides its row";
        }
    }
}

// Every answer of three bytes, from a probe that takes bare signatures and
// from one that does not: no answer is accepted by two rows (so the order of
// the rows decides nothing), the decision is the row that accepts it, and
// every row but the fallback is decided by some answer.
TEST(FlashTable, EachAnswerDecidesAtMostOneRowAndEveryRowIsReachable) {
    const auto& table = SpiFlashTable();
    ASSERT_FALSE(table[0].releasePowerDown.Present());
    ASSERT_TRUE(table[2].releasePowerDown.Present());
    std::set<uint8_t> makers = {0x00, 0xFF};  // nothing answering, a floating input
    for (const SpiFlashPart& part : table) {
        for (const zorvex::IdMatch& id : part.ids) {
            makers.insert(id.maker);
        }
    }
    std::set<int> reached;
    int faults = 0;
    for (int probe : {0, 2}) {
        for (uint8_t maker : makers) {
            for (int rest = 0; rest < 0x10000 && faults < 5; ++rest) {
                const uint8_t answer[4] = {maker, static_cast<uint8_t>(rest >> 8),
                                           static_cast<uint8_t>(rest), 0};
                std::vector<int> accepting;
                for (int row = 0; row < zorvex::kFlashRows; ++row) {
                    for (const zorvex::IdMatch& id : table[row].ids) {
                        if (id.Accepts(answer, probe == 0)) {
                            accepting.push_back(row);
                        }
                    }
                }
                int decided = zorvex::DecideFlashRow(answer, probe);
                int expected = accepting.empty() ? zorvex::kNoFlashRow : accepting.front();
                if (accepting.size() > 1 || decided != expected) {
                    ADD_FAILURE() << "probe row " << probe << std::hex << ", answer "
                                  << int(answer[0]) << " " << int(answer[1]) << " "
                                  << int(answer[2]) << std::dec << ": " << accepting.size()
                                  << " rows accept it, row " << decided << " decided";
                    ++faults;
                }
                reached.insert(decided);
            }
        }
    }
    reached.erase(zorvex::kNoFlashRow);
    std::set<int> all;
    for (int row = 1; row < zorvex::kFlashRows; ++row) {
        all.insert(row);
    }
    EXPECT_EQ(reached, all) << "row 0 is only the fallback; every other row has an answer";
}

TEST(FlashTable, NamesUniqueAndEraseUnitsPowersOfTwo) {
    std::set<std::string> names;
    for (const SpiFlashPart& part : SpiFlashTable()) {
        SCOPED_TRACE(part.name);
        EXPECT_TRUE(names.insert(part.name).second) << "name used twice";
        uint32_t unit = part.EraseUnit();
        EXPECT_TRUE(unit != 0 && (unit & (unit - 1)) == 0)
            << unit << ": the alignment masks need a power of two";
        EXPECT_TRUE(part.sectorErase.Present());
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
         {Case{{0xC2, 0x20, 0x16}, 0, 9}, Case{{0xC2, 0x20, 0x18}, 0, zorvex::kNoFlashRow},
          Case{{0xC2, 0x22, 0x10}, 0, 3}, Case{{0xC2, 0x23, 0x14}, 0, 2}, Case{{0x05}, 0, 8},
          Case{{0x05}, 2, zorvex::kNoFlashRow}, Case{{0x10}, 7, 4}, Case{{0x7F, 0x9D, 0x7B}, 7, 7},
          Case{{0x9D, 0x20, 0x00}, 12, 12}, Case{{0xEF, 0x40, 0x14}, 0, zorvex::kNoFlashRow}}) {
        EXPECT_EQ(zorvex::DecideFlashRow(c.answer, c.probeRow), c.row)
            << std::hex << int(c.answer[0]) << " " << int(c.answer[1]) << " " << int(c.answer[2]);
    }
}

}  // namespace
