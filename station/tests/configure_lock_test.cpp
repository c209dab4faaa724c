// The flash of a passed port is protected: the configure step locks a
// bridge's flash again by the chip information's "flash fitted" byte as the
// library believes it, and a port whose flash does not read locked at the
// end fails. One chip-information answer of port 2 altered at that byte,
// at every such answer of a batch in turn, gives N/G or a port 2 whose
// flash status register is protected as on every clean port.
#include <gtest/gtest.h>

#include <climits>

#include "run/status_ids.h"
#include "run_fixture.h"

namespace {

using emulator::BridgeFaults;
using run_testing::kDevices;

class ConfigureLockTest : public run_testing::RunTest {
protected:
    uint8_t Protection(int port) { return BridgeAt(port).FlashStatus() & 0x0C; }
};

TEST_F(ConfigureLockTest, OneChipInformationAnswerAlteredNeverPassesAnUnprotectedFlash) {
    auto run = [this](int nth) {
        TearDown();
        SetUp();
        BridgeFaults faults;
        faults.alterNthRead = nth;
        faults.alterOpcode = 0xD0;
        faults.alterAt = 11;
        BridgeAt(2).SetFaults(faults);
        Start();
        const std::string verdict = RunBatch();
        const int answers = BridgeAt(2).ReadsAnswered();
        BridgeAt(2).SetFaults({});
        return std::pair{verdict, answers};
    };
    const auto [clean, answers] = run(INT_MAX);
    ASSERT_EQ(clean, "OK");
    ASSERT_GT(answers, 0);
    const uint8_t protectedBits = Protection(1);
    ASSERT_NE(protectedBits, 0) << "a clean port's flash is protected";
    for (int port = 2; port <= kDevices; ++port) {
        EXPECT_EQ(Protection(port), protectedBits) << "port " << port;
    }
    for (int nth = 1; nth <= answers; ++nth) {
        const std::string verdict = run(nth).first;
        const std::string line = LineOf(LogLines(), SerialOn(2));
        if (line.rfind("Pass\t", 0) == 0) {
            EXPECT_EQ(Protection(2), protectedBits) << "answer " << nth << ": " << line;
        } else {
            EXPECT_EQ(verdict, "N/G") << "answer " << nth;
        }
    }
}

}  // namespace
