// Serial numbers across batches, restarts, midnight and the counter's end:
// no number a passed device carries is ever given to a second passed
// device, whatever the generator's counter does.
#include <gtest/gtest.h>

#include "platform/registry_control.h"
#include "platform/step_hook.h"
#include "run/serial_mark.h"
#include "run_fixture.h"

namespace {

using run_testing::kDevices;
using run_testing::kStart;
using run_testing::Repeated;

class SerialNumbersTest : public run_testing::RunTest {
protected:
    void TearDown() override {
        platform::SetStepHook({});
        platform::SetRegistryFaults({});
        RunTest::TearDown();
    }

    // A master image whose numbers start at start.
    void UseImageStartingAt(ULONGLONG start) {
        CEEP image;
        const std::string serial = Serial(start);
        image.SetSerialNumber(serial.c_str(), static_cast<int>(serial.size()));
        ASSERT_EQ(image.SaveEepFile(platform::WidenBytes(imagePath).c_str()), 1);
    }

    // Puts fresh devices on the bench and waits until detection has taken
    // them (the last result's banner goes) or has refused them with a box
    // whose text holds refusal.
    void PlugFreshDevices() {
        ForEachDevice([this](const std::string& d) { emulator::FreshDevice(*bench, d); });
        ASSERT_TRUE(
            Pump([this] { return !window->promptWindow->banner()->isVisible() || Refused(); }));
    }
    bool Refused() const {
        for (const std::string& text : op->texts) {
            if (text.find("Load an image with another header.") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The station closed and started again from the same image on a new
    // bench, its run ended.
    void Restart() {
        window.reset();
        bench.reset();
        bench = std::make_unique<emulator::Bench>(emulator::DefaultBench());
        Start();
    }

    std::map<std::string, int> PassedSerials() const {
        return run_testing::PassedSerials(LogLines());
    }
    int64_t StoredMark() const {
        const station::PassedMark mark = station::ReadPassedMark(u"TVX");
        return mark.any ? static_cast<int64_t>(mark.highest) : -1;
    }
};

TEST_F(SerialNumbersTest, ARestartFromTheSameImageAsksToContinueAboveTheMarkOrGoesBack) {
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));

    // No: back to the start-up dialog (cancelled there, so the program ends).
    op->continueAnswer = IDNO;
    startDialogOks = startDialogs + 1;
    const int before = startDialogs;
    Restart();
    EXPECT_EQ(startDialogs, before + 2);
    EXPECT_EQ(window->promptWindow, nullptr);  // the start-up sequence ended there
    EXPECT_NE(std::find(op->texts.begin(), op->texts.end(),
                        "Serial numbers up to TVX000000107 went to devices that passed, and the "
                        "image starts at TVX000000100.\r\nContinue from TVX000000108?"),
              op->texts.end());

    // Yes: the batch numbers its devices above the mark.
    op->continueAnswer = IDYES;
    startDialogOks = 1000;
    Restart();
    ASSERT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), Serial(kStart + kDevices + port - 1));
    }
    const auto passed = PassedSerials();
    EXPECT_EQ(passed.size(), size_t{2 * kDevices});
    EXPECT_EQ(Repeated(passed), std::vector<std::string>{});
}

TEST_F(SerialNumbersTest, ANewDayInsideARunStartsTheCounterAgainButTheBatchGoesAboveTheMark) {
    UseImageStartingAt(1);
    // Midnight comes between the seventh and the eighth port's verdict:
    // the generator's day rule starts its counter again at 1.
    int passLines = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-pass-logged" && ++passLines == kDevices - 1) {
            platform::AdvanceVirtualClock(13LL * 3600 * 1000000);
        }
    });
    Start();
    ASSERT_EQ(RunBatch(), "OK");
    ULONGLONG counter = 0;
    window->generator.GetQNSN(counter);
    EXPECT_EQ(counter, 1u);

    PlugFreshDevices();
    ASSERT_EQ(RunBatch(), "OK");
    for (int port = 1; port <= kDevices; ++port) {
        EXPECT_EQ(SerialOn(port), Serial(kDevices + port));
    }
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines,
                    "Serial numbers up to TVX000000008 went to devices that passed; the "
                    "counter is at TVX000000001, so this batch starts at TVX000000009."),
              1);
    EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    EXPECT_EQ(PassedSerials().size(), size_t{2 * kDevices});
}

TEST_F(SerialNumbersTest, TheCounterEndsInBoundedTimeAndABatchWithoutRoomIsRefused) {
    struct Case {
        ULONGLONG start;
        int batchesOk;  // batches that pass before the header runs out
    } cases[] = {
        {0xFFFFFFFFFull, 0}, {0xFFFFFFFF8ull, 1},  // last: its mark stays for the restart below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        TearDown();
        SetUp();
        UseImageStartingAt(c.start);
        Start();
        if (c.batchesOk == 1) {
            ASSERT_EQ(RunBatch(), "OK");
            EXPECT_EQ(StoredMark(), static_cast<int64_t>(station::kLastSerialNumber));
            PlugFreshDevices();
        } else {
            ASSERT_TRUE(Pump([this] { return Refused(); }));
        }
        EXPECT_TRUE(Refused());
        ASSERT_TRUE(Pump([this] { return window->busy.load() == 0; }));
        EXPECT_EQ(Count(LogLines(), "Pass\t"), c.batchesOk * kDevices);
        EXPECT_EQ(Repeated(PassedSerials()), std::vector<std::string>{});
    }
    // A restart from an image of that header is sent back to the start-up
    // dialog with the same words.
    op->texts.clear();
    startDialogOks = startDialogs + 1;
    Restart();
    EXPECT_TRUE(Refused());
    EXPECT_EQ(window->promptWindow, nullptr);  // the start-up sequence ended there
}

TEST_F(SerialNumbersTest, APassedNumberThatCannotBeRecordedFailsItsPortAndSaysWhy) {
    // Port 2's mark is the next commit after port 1's save.
    int saves = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-saved" && ++saves == 1) {
            platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_REGISTRY_CORRUPT});
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "N/G");
    EXPECT_EQ(Count(LogLines(), "Pass\t"), kDevices - 1);
    const std::string line = LineOf(LogLines(), Serial(kStart + 1));
    EXPECT_EQ(line.rfind("NG\t", 0), 0u) << line;
    EXPECT_NE(line.find("is damaged"), std::string::npos) << line;
    EXPECT_EQ(Result(2), "Serial number not recorded");
    EXPECT_EQ(Count(op->texts, "The serial number of a passed device cannot be recorded"), 1);
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));
}

}  // namespace

namespace {

TEST_F(SerialNumbersTest, AGeneratorSaveThatFailsNamesTheRegistrysFaultAndThePortStillPasses) {
    // Port 1's mark is committed; the generator's save after it fails.
    int marks = 0;
    platform::SetStepHook([&](std::string_view step) {
        if (step == "verdict-mark" && ++marks == 1) {
            platform::SetRegistryFaults({.failNthCommit = 1, .error = ERROR_WRITE_PROTECT});
        }
    });
    Start();
    EXPECT_EQ(RunBatch(), "OK");
    const auto box = std::find_if(op->texts.begin(), op->texts.end(), [](const std::string& t) {
        return t.rfind("Update Serial Number Failure", 0) == 0;
    });
    ASSERT_NE(box, op->texts.end());
    EXPECT_NE(box->find("is read-only"), std::string::npos) << *box;
    EXPECT_EQ(StoredMark(), static_cast<int64_t>(kStart + kDevices - 1));
}

}  // namespace
