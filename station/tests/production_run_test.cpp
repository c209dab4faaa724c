// The production run end to end: the real station, the real device library
// and the emulated bench, driven as the operator drives them.
#include <gtest/gtest.h>

#include "app/status_strings.h"
#include "run_fixture.h"

namespace {

using run_testing::kDevices;
using run_testing::kStart;

class ProductionRunTest : public run_testing::RunTest {};

TEST_F(ProductionRunTest, EightDevicesWithoutOptionalPhasesAllPassAndTakeTheirOwnNumbers) {
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    const auto lines = LogLines();
    EXPECT_EQ(lines.size(), size_t{kDevices});
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices);
    std::set<std::string> serials;
    for (int port = 1; port <= kDevices; ++port) {
        serials.insert(SerialOn(port));
    }
    std::set<std::string> expected;
    for (int m = 0; m < kDevices; ++m) {
        expected.insert(Serial(kStart + m));
    }
    EXPECT_EQ(serials, expected);
    ULONGLONG counter = 0;
    window->generator.GetQNSN(counter);
    EXPECT_EQ(counter, kStart + kDevices);
    EXPECT_EQ(SavedCounter(), static_cast<int64_t>(kStart + kDevices));
    EXPECT_EQ(op->texts.front(), "Detected    8 device ?");
}

}  // namespace
