// Waits for a busy device beside the library mutex: the stop-application
// call waits for each device in its own turn, not under the library mutex,
// so an enumeration beside it answers at once; a close waits for every
// device and changes nothing unless it had each of them and the library
// mutex, leaving every idle device as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library_test.h"
#include "platform/clock.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

using testing_support::CallElsewhere;
using testing_support::MutexHolder;

constexpr int64_t kSecond = 1000000;

class DeviceWaitsTest : public testing_support::LibraryTest {
protected:
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexGetChipInfoPhysical);
    EXPORT(ZorvexCloseDevicePhysicalVelmo);
    EXPORT(ZorvexStopApp);
#undef EXPORT

    // count bridges, WAIT01 at E on port 1 and so on, enumerated.
    void Plug(int count) {
        std::vector<testing_support::DeviceMaker> makers;
        for (int i = 1; i <= count; ++i) {
            emulator::BridgeOptions options;
            options.serial = "WAIT0" + std::to_string(i);
            makers.push_back(testing_support::BridgeMaker(options));
        }
        emulator::BenchSpec spec = emulator::StationBench(makers);
        for (int i = 0; i < count; ++i) {
            spec.devices[i].driveLetters = std::string(1, static_cast<char>('E' + i));
        }
        bench_ = std::make_unique<emulator::Bench>(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), count);
        for (int i = 0; i < count; ++i) {
            std::string serial = "WAIT0" + std::to_string(i + 1);
            ASSERT_NE(InstanceId(i).find(serial), std::string::npos) << "index " << i;
            chips_.push_back(emulator::BridgeOn(*bench_, "port" + std::to_string(i + 1)));
        }
    }
    int ChipInfo(int index) {
        DWORD chip = 0;
        DWORD firmware = 0;
        return ZorvexGetChipInfoPhysical_(index, &chip, &firmware);
    }
    static int64_t Now() { return platform::MonotonicMicros(); }

    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
        platform::UseRealClock();
    }

    std::unique_ptr<emulator::Bench> bench_;
    std::vector<emulator::Bridge*> chips_;
};

// Four bridges, the last one busy: ZorvexStopApp gives the idle ones their
// command and waits for the busy one without the library mutex, so an
// enumeration on another thread answers the count at once; the busy bridge
// gets exactly one command as soon as its operation ends, within the
// stop-application call's 4 x 5 s.
TEST_F(DeviceWaitsTest, StopAppWaitsForABusyBridgeOutsideTheLibraryMutex) {
    Plug(4);
    const std::string busyMutex = DeviceMutex(3);
    platform::UseVirtualClock(1700000000000000);
    std::vector<int> controls;
    for (emulator::Bridge* chip : chips_) {
        controls.push_back(chip->ControlCount());
    }
    auto busy = std::make_unique<MutexHolder>(busyMutex.c_str());
    testing_support::Names names = testing_support::MakeNames({"WAIT0"});
    const char(*filter)[260] = reinterpret_cast<const char(*)[260]>(names.data());
    CallElsewhere stopApp([&] { return ZorvexStopApp_(filter, 1, 0x55AA); });
    for (int i = 0; i < 3; ++i) {
        while (chips_[i]->ControlCount() == controls[i]) {
            Sleep(1);
        }
    }
    int64_t before = Now();
    EXPECT_EQ(enumerate_(nullptr, 0), 4);
    EXPECT_EQ(Now() - before, 0) << "the enumeration waited for nothing";
    Sleep(10000);  // the busy bridge's operation goes on
    EXPECT_EQ(chips_[3]->ControlCount(), controls[3]) << "nothing beside the operation";
    int64_t freed = Now();
    busy.reset();
    EXPECT_EQ(stopApp.Result(), 0);
    EXPECT_EQ(Now() - freed, 0) << "the command went as the bridge came free";
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chips_[i]->ControlCount() - controls[i], 1) << "bridge " << i;
        EXPECT_EQ(chips_[i]->ApValue(), 0x55AA) << "bridge " << i;
    }
    EXPECT_EQ(ChipInfo(0), 0) << "the enumeration's table stays";
}

// Both closes with a busy device (the last of three), and with the library
// mutex held by another thread and no device busy: -4, and nothing changed:
// no idle device was held through the close's wait, each answers at once
// afterwards, and the next close, with nothing busy, closes the table.
TEST_F(DeviceWaitsTest, ACloseChangesNothingUntilItHasEveryDevice) {
    Plug(3);
    platform::UseVirtualClock(1700000000000000);
    const std::string busyMutex = DeviceMutex(2);
    const std::pair<const char*, std::function<int()>> closes[] = {
        {"close", [&] { return close_(); }},
        {"Velmo close", [&] { return ZorvexCloseDevicePhysicalVelmo_(); }},
    };
    for (const auto& [name, close] : closes) {
        for (bool deviceBusy : {true, false}) {
            SCOPED_TRACE(std::string(name) + (deviceBusy ? ", a busy device" : ", library mutex"));
            ASSERT_EQ(enumerate_(nullptr, 0), 3);
            int64_t begun = Now();
            if (deviceBusy) {
                MutexHolder busy(busyMutex.c_str());
                CallElsewhere closing(close);
                Sleep(1000);  // the close waits for the busy device
                int64_t before = Now();
                EXPECT_EQ(ChipInfo(0), 0);
                EXPECT_EQ(ChipInfo(1), 0);
                EXPECT_EQ(Now() - before, 0) << "no idle device held through the wait";
                EXPECT_EQ(closing.Result(), -4);
                EXPECT_EQ(Now() - begun, 3 * 5 * kSecond);
            } else {
                MutexHolder library("ZorvexAPIMutex");
                EXPECT_EQ(close(), -4);
                EXPECT_EQ(Now() - begun, 5 * kSecond);
            }
            int64_t after = Now();
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(ChipInfo(i), 0) << "device " << i;
            }
            EXPECT_EQ(Now() - after, 0) << "at once";
            EXPECT_EQ(close(), 0);
            EXPECT_EQ(ChipInfo(0), -5) << "closed";
        }
    }
}

}  // namespace
