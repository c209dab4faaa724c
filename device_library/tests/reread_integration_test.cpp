// The flash part's identification through the library's exports against
// emulated bridges, with one read answer altered at a time: every part is
// identified right or not at all. The writes that read before they write
// are swept in write_sweep_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "emulator/bridge/flash_parts.h"
#include "library_test.h"
#include "platform/clock.h"

namespace {

using emulator::BridgeFaults;
using emulator::BridgeOptions;

constexpr int kNoFlashPart = -68;
constexpr uint8_t kRelayRead = 0xD6;  // data in from the flash

BridgeOptions Flash(const std::string& part) {
    BridgeOptions options;
    options.flashPart = part;
    options.serial = "FL0001";
    return options;
}

class ReReadTest : public testing_support::OneBridgeTest {
protected:
    decltype(&::ZorvexGetChipIDPhysical) ZorvexGetChipIDPhysical_ =
        ZORVEX_EXPORT(lib_, ZorvexGetChipIDPhysical);

    // The flash's busy times pass on the virtual clock.
    void SetUp() override { platform::UseVirtualClock(1700000000000000); }
    void TearDown() override {
        OneBridgeTest::TearDown();
        platform::UseRealClock();
    }
};

// --- The flash part's identification ----------------------------------------

TEST_F(ReReadTest, EveryPartIsIdentifiedRightOrNotAtAll) {
    for (const emulator::FlashPart& part : emulator::FlashParts()) {
        SCOPED_TRACE(part.name);
        Plug(Flash(part.name));
        WORD cleanId = 0;
        int cleanRow = -1;
        BridgeFaults counting;
        counting.alterNthRead = INT_MAX;
        counting.alterOpcode = kRelayRead;
        chip_->SetFaults(counting);
        ASSERT_EQ(ZorvexGetChipIDPhysical_(0, &cleanId, &cleanRow), 0);
        ASSERT_EQ(cleanRow, part.row);
        const int reads = chip_->ReadsAnswered();
        for (uint32_t at : {0u, 1u, 2u}) {
            for (int n = 1; n <= reads; ++n) {
                BridgeFaults once;
                once.alterNthRead = n;
                once.alterAt = at;
                once.alterOpcode = kRelayRead;
                chip_->SetFaults(once);
                WORD id = 0;
                int row = -1;
                int result = ZorvexGetChipIDPhysical_(0, &id, &row);
                if (result == 0) {
                    EXPECT_EQ(row, part.row) << "answer " << n << ", byte " << at;
                    EXPECT_EQ(id, cleanId) << "answer " << n << ", byte " << at;
                } else {
                    EXPECT_EQ(result, kNoFlashPart);
                }
            }
        }
    }
}

}  // namespace
