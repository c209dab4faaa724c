// The dated log is the record of which serial numbers passed: a line of a
// batch that cannot be written (a full disk, a folder in the file's place)
// is told once, after the batch's verdict lines, naming the file; the
// ports' verdicts stand.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string_view>

#include "config_image/dated_log.h"
#include "platform/host_io_faults.h"
#include "platform/step_hook.h"
#include "run/serial_mark.h"
#include "run_fixture.h"

namespace {

using run_testing::kDevices;
using run_testing::kStart;

// The operator, who also notes how many verdict lines the run had written
// when each box came.
class Watcher : public run_testing::Operator {
public:
    int Ask(const platform::MessageBoxRequest& request) override {
        loggedAtBox.push_back(logged.load());
        return Operator::Ask(request);
    }
    std::atomic<int> logged{0};
    std::vector<int> loggedAtBox;
};

class BatchLogTest : public run_testing::RunTest {
public:
    void SetUp() override {
        op = watcher;
        RunTest::SetUp();
        platform::SetStepHook([this](std::string_view step) {
            if (step == "verdict-pass-logged" || step == "verdict-ng-logged") {
                ++watcher->logged;
            } else if (step == "verdict-mark" && onVerdict) {
                onVerdict();
            }
        });
    }
    void TearDown() override {
        platform::SetStepHook({});
        platform::SetHostIoFaults({});
        RunTest::TearDown();
    }
    // The file the batch's lines go to.
    std::string LogFile() const {
        return LogFileMBS(platform::NarrowBytes(window->logPrefix).c_str());
    }
    // The boxes other than the count's confirmation, with the verdict
    // lines written when each came.
    std::vector<std::pair<std::string, int>> Told() const {
        std::vector<std::pair<std::string, int>> told;
        for (size_t i = 0; i < op->texts.size(); ++i) {
            if (op->texts[i].rfind("Detected", 0) != 0) {
                told.emplace_back(op->texts[i], watcher->loggedAtBox[i]);
            }
        }
        return told;
    }
    void ExpectToldOnceAfterTheVerdicts() {
        const auto told = Told();
        ASSERT_EQ(told.size(), 1u) << "once per batch";
        EXPECT_NE(told.front().first.find("could not be written to the log file " + LogFile()),
                  std::string::npos)
            << told.front().first;
        EXPECT_EQ(told.front().second, kDevices) << "after every verdict line";
    }

    std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
    std::function<void()> onVerdict;  // at the first port's verdict, on the run's thread
};

TEST_F(BatchLogTest, ALostVerdictLineIsToldOnceAfterTheVerdictsAndTheVerdictsStand) {
    struct Case {
        const char* what;
        std::function<void(BatchLogTest&)> inject;
    };
    const std::vector<Case> cases = {
        {"a folder in the log file's place",
         [](BatchLogTest& t) { std::filesystem::create_directory(t.LogFile()); }},
        {"the disk full from the first verdict on",
         [](BatchLogTest& t) { t.onVerdict = [] {
                                   platform::SetHostIoFaults({0, 0});
                               }; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        op->texts.clear();
        watcher->loggedAtBox.clear();
        watcher->logged = 0;
        onVerdict = nullptr;
        Start();
        c.inject(*this);
        EXPECT_EQ(RunBatch(), "OK");
        ExpectToldOnceAfterTheVerdicts();
        EXPECT_EQ(SavedCounter(), static_cast<int64_t>(kStart + kDevices));
        EXPECT_EQ(Count(LogLines(), "Pass\t"), 0);
    }
}

// The line detection writes when the batch has to start above the passed
// mark is one of the batch's lines too: lost, it is told after the
// verdicts, though those were written.
TEST_F(BatchLogTest, ALostBatchStartLineIsToldAfterTheVerdicts) {
    Start();
    ASSERT_EQ(station::RaisePassedMark(u"TVX", kStart + 0x10), ERROR_SUCCESS);
    std::filesystem::create_directory(LogFile());
    onProgress = [this](int, UINT) { std::filesystem::remove(LogFile()); };
    window->onProgress = onProgress;
    EXPECT_EQ(RunBatch(), "OK");
    ExpectToldOnceAfterTheVerdicts();
    const auto lines = LogLines();
    EXPECT_EQ(Count(lines, "Pass\t"), kDevices);
    EXPECT_EQ(Count(lines, "Serial numbers up to"), 0);
    EXPECT_EQ(LineOf(lines, Serial(kStart + 0x11)).rfind("Pass\t", 0), 0u) << "above the mark";
}

}  // namespace
