// Detection when the enumeration fails: never the plug-in prompt's silent
// wait with devices plugged. A busy library is polled again, more devices
// than the station takes are said once and detection goes on, and any
// other failure (a full disk or a read-only file system under the state
// folder above all) is said and ends the station with a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "device_library/zorvex.h"
#include "platform/machine.h"
#include "platform/test_state.h"
#include "platform/wait_faults.h"
#include "run_fixture.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/sync.h"

namespace {

using run_testing::kDevices;

constexpr int kTooMany = 33;  // one past the station's letters buffer
constexpr int kPortsPerHub = 8;

class DetectionFailureTest : public run_testing::RunTest {
protected:
    void TearDown() override {
        platform::SetObjectFileFault(0);
        platform::machine::SetClassListFailure(GUID_DEVINTERFACE_DISK, false);
        RunTest::TearDown();
    }

    // The boxes other than the count's confirmation.
    std::vector<std::string> Told() const {
        std::vector<std::string> told;
        for (const std::string& text : op->texts) {
            if (text.rfind("Detected", 0) != 0) {
                told.push_back(text);
            }
        }
        return told;
    }
    bool Ended() const { return !window->isVisible(); }
};

// A failure at the first poll and one between two batches, after the
// devices of the first were closed: the next enumeration must make their
// device mutexes anew, on a disk that has filled meanwhile.
TEST_F(DetectionFailureTest, AFailedEnumerationIsToldAndEndsTheStationWithAFailure) {
    const std::string diskFull =
        "The disk of the state folder " + platform::TestStateFolder() + " is full";
    struct Case {
        const char* what;
        bool firstBatchRuns;
        std::function<void()> inject;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"a full disk before the first batch", false, [] { platform::SetObjectFileFault(ENOSPC); },
         diskFull},
        {"a full disk between batches", true, [] { platform::SetObjectFileFault(ENOSPC); },
         diskFull},
        {"a read-only file system between batches", true,
         [] { platform::SetObjectFileFault(EROFS); },
         "The state folder " + platform::TestStateFolder() + " is on a read-only file system"},
        {"the disk class cannot be listed", false,
         [] { platform::machine::SetClassListFailure(GUID_DEVINTERFACE_DISK, true); },
         "The devices cannot be found: the device library's enumeration failed (result -3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        op->texts.clear();
        Start();  // the first poll comes a second later
        if (!c.firstBatchRuns) {
            c.inject();
        } else {
            ASSERT_EQ(RunBatch(), "OK");
            c.inject();
            // The passed devices were removed safely: the next batch goes in.
            ForEachDevice([this](const std::string& d) { emulator::FreshDevice(*bench, d); });
        }
        ASSERT_TRUE(station_testing::PumpUntil([&] { return Ended(); }, 20000))
            << "the station waits; boxes: " << op->texts.size();
        const auto told = Told();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told.front().find(c.told), std::string::npos) << told.front();
        EXPECT_TRUE(window->detectionFailed) << "the program ends with a failure";
        EXPECT_EQ(Count(LogLines(), "Pass\t"), c.firstBatchRuns ? kDevices : 0);
    }
}

// Another process holding the library mutex (a tool's enumeration) makes
// the polls answer -4 for as long: the station polls on without a word and
// offers the count once the library is free.
TEST_F(DetectionFailureTest, ABusyLibraryIsPolledAgainSilentlyUntilItIsFree) {
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([taken] {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "ZorvexAPIMutex");
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(taken);
        Sleep(30000);  // the waits of several polls
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    WaitForSingleObject(taken, INFINITE);
    op->confirmAnswer = IDCANCEL;
    Start();
    const bool offered = station_testing::PumpUntil([this] { return !op->texts.empty(); }, 20000);
    holder.join();
    CloseHandle(taken);
    ASSERT_TRUE(offered) << "the station waits silently";
    EXPECT_EQ(op->texts.front(), "Detected    8 device ?");
    EXPECT_FALSE(window->detectionFailed);
}

// The default bench's eight bridges and 25 more on hubs of their own.
emulator::BenchSpec TooManyBridges() {
    emulator::BenchSpec spec = emulator::DefaultBench();
    emulator::ControllerSpec controller;
    controller.rootHub = "root1";
    controller.options.hcdNumber = 1;
    controller.options.rootPorts = 4;
    spec.controllers.push_back(controller);
    for (int i = kDevices; i < kTooMany; ++i) {
        const int hub = i / kPortsPerHub;
        if (i % kPortsPerHub == 0) {
            emulator::HubSpec extra{"extra" + std::to_string(hub), "root1", hub, {}};
            extra.options.ports = kPortsPerHub;
            spec.hubs.push_back(extra);
        }
        // Found by where they are plugged: they carry no USB serial.
        spec.devices.push_back({"extra-bridge" + std::to_string(i), "extra" + std::to_string(hub),
                                i % kPortsPerHub + 1, emulator::UsbSpeed::Super, true,
                                [] { return emulator::MakeBridge({}); }});
    }
    return spec;
}

// The enumeration answers -2 for both more devices than the letters buffer
// holds and a device mutex it cannot make; the first is the operator's to
// mend. A disk-full word left from an earlier episode must not be taken
// for the cause.
TEST_F(DetectionFailureTest, MoreThan32DevicesAreToldOnceAndDetectionGoesOnOnceSomeAreGone) {
    bench.reset();
    bench = std::make_unique<emulator::Bench>(TooManyBridges());
    platform::SetObjectFileFault(ENOSPC);
    ASSERT_EQ(ZorvexEnumDevicePhysical(nullptr, 0), -2);
    platform::SetObjectFileFault(0);
    ZorvexCloseDevicePhysical();
    ASSERT_EQ(ZorvexGetLibraryError(), kZorvexErrorDiskFull) << "the earlier episode";

    op->confirmAnswer = IDCANCEL;
    Start();
    ASSERT_TRUE(station_testing::PumpUntil([this] { return !Told().empty(); }, 20000));
    const int64_t told = platform::MonotonicMicros();
    ASSERT_TRUE(station_testing::PumpUntil(
        [&] { return platform::MonotonicMicros() - told > 10 * 1000000; }, 20000));
    ASSERT_EQ(Told().size(), 1u) << "said once, not at every poll";
    EXPECT_NE(Told().front().find("More than 32 devices are plugged in"), std::string::npos)
        << Told().front();
    EXPECT_FALSE(Ended());

    // Once 32 fit, detection goes on, and names the devices the list has
    // no row for (three hubs' ports 1..8 share the rows), asking no count.
    ASSERT_TRUE(bench->Unplug("extra-bridge32"));
    ASSERT_TRUE(station_testing::PumpUntil([this] { return op->texts.size() > 1; }, 20000));
    EXPECT_EQ(op->texts.back().rfind("These devices have no row of their own in the list:", 0), 0u)
        << op->texts.back();
    EXPECT_EQ(op->texts.size(), 2u);
    EXPECT_FALSE(window->detectionFailed);
}

}  // namespace
