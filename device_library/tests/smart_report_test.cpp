// The SMART sectors read into the caller's block: which entry gives the
// temperature and attribute 2, thresholds matched by id, and no byte
// outside the routines' fields.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "disk/smart_report.h"

namespace {

using zorvex::ParseSmartAttributes;
using zorvex::ParseSmartThresholds;

// A sector of 30 empty entries with these (id, byte 3, raw low byte) ones first.
struct Entry {
    uint8_t id;
    uint8_t value;
    uint8_t raw;
};
// Entry i starts at byte 2 + 12 * i, so the 30 slots end at byte 361. One builder serves both
// kinds of sector, and slots not given keep id 0. At most 30 entries may be passed, or they run
// into the bytes after the table.
std::vector<uint8_t> Sector(const std::vector<Entry>& entries) {
    std::vector<uint8_t> sector(512, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t* e = &sector[2 + 12 * i];
        e[0] = entries[i].id;
        e[1] = entries[i].value;  // the threshold, in a threshold sector
        e[3] = entries[i].value;
        // The worst value is one below the current one (100 gives 99), so a parser that copied the
        // wrong byte would show. A value of 0 would wrap to 255.
        e[4] = static_cast<uint8_t>(entries[i].value - 1);
        e[5] = entries[i].raw;
    }
    return sector;
}

std::unique_ptr<DiskLogicalInfo> Filled() {
    auto info = std::make_unique<DiskLogicalInfo>();
    // Zero is a valid parsed result, so the block is filled with 0xAA instead: a field still
    // holding it was not written.
    std::memset(info.get(), 0xAA, sizeof *info);
    return info;
}

TEST(SmartReportTest, TemperatureAndAttributeTwo) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        uint8_t temperature;
        uint8_t attribute2;
    };
    // In the first case 190 has raw 0, so 194's raw 41 is taken ahead of 231's 7. Attribute 2 is
    // checked against its value byte, 77, not its raw byte.
    const Case cases[] = {
        {"190 raw 0 passes to 194", {{190, 100, 0}, {194, 60, 41}, {231, 50, 7}}, 41, 0},
        {"only 231", {{1, 100, 9}, {231, 50, 33}}, 33, 0},
        {"none", {{1, 100, 9}, {5, 100, 3}}, 0, 0},
        {"attribute 2, the first of two", {{2, 77, 0}, {2, 55, 0}}, 0, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = Filled();
        std::vector<uint8_t> sector = Sector(c.entries);
        // These bytes lie past the last entry, so they are set after the table is built.
        sector[363] = 0xF9;
        // Low byte first: 0x34 then 0x12 reads as 0x1234.
        sector[364] = 0x34;
        sector[365] = 0x12;
        sector[372] = 2;
        sector[373] = 90;
        ParseSmartAttributes(sector.data(), info.get());
        EXPECT_EQ(info->temperature, c.temperature);
        EXPECT_EQ(info->attribute2Value, c.attribute2);
        EXPECT_EQ(info->smartAttributes[0][0], c.entries[0].id);
        EXPECT_EQ(info->smartAttributes[0][2], c.entries[0].value - 1) << "worst";
        EXPECT_EQ(info->smartAttributes[29][0], 0) << "empty entries are copied too";
        EXPECT_EQ(info->smartAttributes[0][3], 0xAA) << "the threshold is not the data's";
        EXPECT_EQ(info->offlineCollectionTime, 0x1234);
        EXPECT_EQ(info->selfTestStatus, 0xF9);
        EXPECT_EQ(info->shortSelfTestTime, 2);
        EXPECT_EQ(info->extendedSelfTestTime, 90);
    }
}

TEST(SmartReportTest, ThresholdsByIdTheLastMatchWinning) {
    auto info = Filled();
    // The attributes go first because thresholds are matched against the ids this call stores. The
    // temporary sector lives until the end of the statement, long enough for the call.
    ParseSmartAttributes(Sector({{5, 100, 0}, {9, 90, 0}, {194, 40, 38}}).data(), info.get());
    ParseSmartThresholds(Sector({{5, 36, 0}, {5, 10, 0}, {200, 51, 0}}).data(), info.get());
    EXPECT_EQ(info->smartAttributes[0][3], 10) << "listed twice: the later";
    EXPECT_EQ(info->smartAttributes[1][3], 0xAA) << "no threshold entry: kept";
    // Slots 3 to 29 have id 0 in both sectors, so the zero threshold replaces the filling.
    EXPECT_EQ(info->smartAttributes[29][3], 0) << "empty records match empty entries";
    for (int i = 0; i < 30; ++i) {
        EXPECT_NE(info->smartAttributes[i][0], 200) << "a threshold-only id adds nothing";
        EXPECT_EQ(info->smartAttributes[i][4], 0xAA) << "the fifth byte is nobody's";
    }
    // Bytes outside the routines' fields keep the caller's filling.
    const auto* bytes = reinterpret_cast<const uint8_t*>(info.get());
    auto at = [](size_t offset, size_t size) { return std::pair<size_t, size_t>(offset, size); };
    const std::pair<size_t, size_t> fields[] = {
        at(offsetof(DiskLogicalInfo, offlineCollectionTime), 2),
        at(offsetof(DiskLogicalInfo, temperature), 1),
        at(offsetof(DiskLogicalInfo, attribute2Value), 4),
    };
    size_t foreign = 0;
    for (size_t i = sizeof info->smartAttributes; i < sizeof *info; ++i) {
        bool ours = false;
        for (const auto& [offset, size] : fields) {
            ours = ours || (i >= offset && i < offset + size);
        }
        // Each changed byte outside the listed ranges adds one; padding counts too, since the
        // filling covered it.
        foreign += !ours && bytes[i] != 0xAA;
    }
    EXPECT_EQ(foreign, 0u);
}

}  // namespace
