// The production run's core on its own, without windows: its rules, and
// a batch on the emulated bench.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_library/zorvex.h"
#include "emulator/bench.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/registry_volatile.h"
#include "run/passed_scans.h"
#include "run/production_run.h"
#include "run/settle_rule.h"
#include "run/status_ids.h"
#include "run/workers.h"
#include "test_support.h"

namespace {

using Poll = station::SettleRule::Poll;

// Polls after a number of device changes: the count must agree twice, and
// each pending change (three at most) costs a poll before the offer.
TEST(SettleRuleTest, ACountIsOfferedOnlyOnceItAgreesAndTheChangesHaveRunDown) {
    struct Case {
        const char* name;
        int changes;
        int startCount;
        std::vector<int> found;
        std::vector<Poll> expected;
    };
    const Case cases[] = {
        {"quiet", 0, 0, {2, 2}, {Poll::kCountChanged, Poll::kOffer}},
        {"a burst settles three polls at most",
         7,
         0,
         {2, 2, 2, 2, 2},
         {Poll::kCountChanged, Poll::kSettling, Poll::kSettling, Poll::kSettling, Poll::kOffer}},
        {"a count that moves while settling starts over",
         1,
         2,
         {2, 3, 3, 3},
         {Poll::kSettling, Poll::kCountChanged, Poll::kOffer, Poll::kOffer}},
        {"nothing plugged in", 1, 0, {0, 0}, {Poll::kSettling, Poll::kNoDevice}},
        {"devices gone", 0, 2, {0, 0}, {Poll::kCountChanged, Poll::kNoDevice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        station::SettleRule rule;
        for (int i = 0; i < c.changes; ++i) {
            rule.NoteDeviceChange();
        }
        int count = c.startCount;
        std::vector<Poll> polls;
        for (int found : c.found) {
            polls.push_back(rule.Decide(found, count));
            EXPECT_EQ(count, found);
        }
        EXPECT_EQ(polls, c.expected);
    }
}

// Start-up forgets changes seen before it.
// A label is read as the counter's serial only when the counter could
// have made it: a header of at most ten characters, then exactly nine
// hexadecimal digits. Only those raise a header's mark.
TEST(CounterFormTest, OnlyAHeaderOfUpToTenAndNineHexDigitsIsTheCountersForm) {
    struct Case {
        const char* scan;
        std::optional<std::pair<std::u16string, ULONGLONG>> form;
    };
    const Case cases[] = {
        {"TVX000000103", std::pair{u"TVX", 0x103ull}},
        {"FFFFFFFFF", std::pair{u"", 0xFFFFFFFFFull}},
        {"ABCDEFGHIJ12345678a", std::pair{u"ABCDEFGHIJ", 0x12345678Aull}},
        {"ABCDEFGHIJK123456789", std::nullopt},  // an eleven-character header
        {"TVX00000010G", std::nullopt},
        {"12345678", std::nullopt},
        {"LBL-1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan);
        const std::optional<station::CounterForm> form = station::InCounterForm(c.scan);
        ASSERT_EQ(form.has_value(), c.form.has_value());
        if (form) {
            EXPECT_EQ(form->header, c.form->first);
            EXPECT_EQ(form->number, c.form->second);
        }
    }
}

TEST(SettleRuleTest, ResetDropsPendingChanges) {
    station::SettleRule rule;
    rule.NoteDeviceChange();
    rule.Reset();
    int count = 1;
    EXPECT_EQ(rule.Decide(1, count), Poll::kOffer);
}

// The run on the emulated bench with no window at all: what the operator
// would see arrives through the sink, and a stop request ends the batch
// through the failure path.
class RunCoreTest : public config_image::testing::TestFolder {
protected:
    static constexpr int kPorts = 8;

    class RecordingSink : public station::RunSink {
    public:
        void ShowCell(int row, int column, const std::u16string& text) override {
            std::lock_guard<std::mutex> lock(mutex);
            cells[{row, column}] = text;
        }
        bool AskOperator(const std::string&) override { return true; }
        bool CheckPin(const CEEP&, int) override { return true; }
        void ShowProgress(const CEEP& port, UINT statusId, int percent) override {
            std::lock_guard<std::mutex> lock(mutex);
            if (percent == 100) {
                finished[port.hubPort] = statusId;
            }
        }
        void ShowError(const std::u16string& text) override { errors.push_back(text); }
        void EndRun(bool passed, const std::u16string& why) override {
            ended.push_back(passed);
            stopped.push_back(why);
        }

        std::mutex mutex;
        std::map<std::pair<int, int>, std::u16string> cells;
        std::map<int, UINT> finished;  // hub port: the status shown at 100 %
        std::vector<std::u16string> errors;
        std::vector<bool> ended;
        std::vector<std::u16string> stopped;  // what EndRun was told of a stop
    };

    void SetUp() override {
        TestFolder::SetUp();
        platform::UseVirtualClock(1709640000LL * 1000000);
        platform::OverrideModuleFileName((dir_ / "TavrixMFG").string());
        // A registry of the test's own: the labels that pass are remembered.
        setenv("TAVRIX_REGISTRY_DB", (dir_ / "registry.db").c_str(), 1);
        platform::CloseRegistryDatabase();
    }

    // A fresh bench and batch: the verdict removes the devices that pass.
    void PlugInBatch() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() == ".log") {
                std::filesystem::remove(entry.path());
            }
        }
        ZorvexCloseDevicePhysical();
        bench_.reset();
        bench_ = std::make_unique<emulator::Bench>(emulator::DefaultBench());
        ASSERT_EQ(ZorvexEnumDevicePhysical(nullptr, 0), kPorts);
        // Each port its own label, never one a batch before passed with.
        static int batches = 0;
        ++batches;
        scans_.clear();
        for (int m = 0; m < kPorts; ++m) {
            CEEP& port = records_[m];
            port = image_;
            port.logText[0] = 0;
            scans_.push_back({"RUN" + std::to_string(batches) + "-" + std::to_string(m), {}});
            port.SetSerialNumber(scans_.back().text.c_str(),
                                 static_cast<int>(scans_.back().text.size()));
            DWORD portNumber = 0, hubPort = 0, hubPortCount = 0, speed = 0;
            ZorvexGetUsbPortInfoPhysical(m, &portNumber, &hubPort, &hubPortCount, &speed);
            port.deviceIndex = m;
            port.hubPort = static_cast<int>(hubPort);
        }
        stop_ = false;
        sink_.finished.clear();
        sink_.cells.clear();
        sink_.ended.clear();
        sink_.stopped.clear();
    }

    void TearDown() override {
        ZorvexCloseDevicePhysical();
        platform::CloseRegistryDatabase();
        unsetenv("TAVRIX_REGISTRY_DB");
        bench_.reset();
        platform::OverrideModuleFileName({});
        platform::UseRealClock();
    }

    // A barcode batch (the generator stays out) without the optional phases.
    station::RunBatch Batch() {
        station::RunBatch batch;
        batch.count = kPorts;
        batch.ports = records_;
        batch.settings.enableIoTest = 0;
        batch.settings.enableReadWriteTest = 0;
        batch.settings.enableBarCode = 1;
        batch.scans = scans_;
        batch.logPrefix = u"RUN-";
        batch.stopRequested = &stop_;
        batch.workers = {station::ConfigurePortThread, station::ReadWriteTestUsb3Thread,
                         station::ReadWriteTestUsb2Thread};
        return batch;
    }

    // How the dated log's lines begin ("Pass" or "NG"), one per port; with
    // whole, the lines whole.
    std::vector<std::string> LogVerdicts(bool whole = false) const {
        std::vector<std::string> verdicts;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() != ".log") {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::string line;
            while (std::getline(in, line)) {
                verdicts.push_back(whole ? line : line.substr(0, line.find('\t')));
            }
        }
        return verdicts;
    }

    std::unique_ptr<emulator::Bench> bench_;
    CEEP image_;
    CEEP records_[kPorts];
    std::vector<station::ScanTaken> scans_;
    std::atomic<bool> stop_{false};
    RecordingSink sink_;
};

TEST_F(RunCoreTest, ABatchRunsWithoutAWindowAndAStopEndsItThroughTheFailurePath) {
    struct Case {
        const char* name;
        bool stop;
        bool passed;
    };
    for (const Case& c : {Case{"runs to the verdict", false, true},
                          Case{"stopped after configuring", true, false}}) {
        SCOPED_TRACE(c.name);
        PlugInBatch();
        ASSERT_FALSE(HasFailure());
        stop_ = c.stop;
        station::ProductionRun(sink_, Batch()).Run();
        ASSERT_EQ(sink_.ended, std::vector<bool>{c.passed});
        const std::u16string stopped = c.stop ? u"Run stopped: the main window was closed" : u"";
        EXPECT_EQ(sink_.stopped, std::vector<std::u16string>{stopped});
        EXPECT_TRUE(sink_.errors.empty());
        EXPECT_EQ(LogVerdicts(), std::vector<std::string>(kPorts, c.passed ? "Pass" : "NG"));
        for (const std::string& line : LogVerdicts(true)) {
            EXPECT_EQ(line.find("\tRun stopped: the main window was closed\t") != std::string::npos,
                      c.stop)
                << line;
        }
        for (const CEEP& port : records_) {
            SCOPED_TRACE(port.hubPort);
            EXPECT_EQ(sink_.finished[port.hubPort], station::IDS_CONFIGURE_SUCCESS);
            EXPECT_EQ(port.status, station::IDS_CONFIGURE_SUCCESS);
            // The failure path zeroes each row's progress; a finished run
            // leaves it as the workers showed it.
            const auto status = sink_.cells.find({port.hubPort - 1, station::kColStatus});
            EXPECT_EQ(status != sink_.cells.end(), c.stop);
        }
    }
}

}  // namespace
