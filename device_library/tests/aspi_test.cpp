// Windows 9x through the exports: the ASPI scan of the default bench, the
// sector test over ASPI, and the ASPI route's faults on the virtual clock
// (no completion, completion after the abort, a refusal at once, no layer,
// an unload while another device's command is in flight, a device that
// leaves before or during its command, a stop-application call that lets
// go of the layer during another device's sector test, and one that keeps
// it while it waits for a busy device).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/aspi_layer.h"
#include "emulator/bridge/bridge_device.h"
#include "emulator/windows9x.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/modules.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

using emulator::AspiFaults;
using Completion = AspiFaults::Completion;

class AspiTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexReadWriteSectorTestPhysical) sectorTest_ =
        ZORVEX_EXPORT(lib_, ZorvexReadWriteSectorTestPhysical);
    decltype(&ZorvexGetChipInfoPhysical) chipInfo_ = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoPhysical);

    static emulator::BenchSpec Windows9x() {
        emulator::BenchSpec spec = emulator::DefaultBench();
        spec.windows9x = true;
        return spec;
    }

public:
    int SectorTest(int index) {
        double write = 0;
        double read = 0;
        int compare = 0;
        int lowRead = 0;
        int lowWrite = 0;
        int errorData = 0;
        return sectorTest_(index, 100, &write, &read, &compare, &lowRead, &lowWrite, &errorData,
                           64 * 1024, nullptr, 0);
    }

    // The sector test of the device at index on a platform thread of its
    // own, so the virtual clock moves while it and we wait; once it has sent
    // `commands` execute requests, `meanwhile` runs here. The test's result.
    int SectorTestWhile(int index, int commands, const std::function<void()>& meanwhile) {
        struct Call {
            AspiTest* test;
            int index;
            int result = 0;
        } call{this, index};
        int executes = emulator::AspiLayerCounts().executes;
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                auto* c = static_cast<Call*>(parameter);
                c->result = c->test->SectorTest(c->index);
                return 0;
            },
            &call, 0, nullptr);
        if (!thread) {
            ADD_FAILURE() << "no thread for the sector test";
            return 0;
        }
        while (emulator::AspiLayerCounts().executes < executes + commands) {
            Sleep(1);
        }
        meanwhile();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return call.result;
    }

protected:
    static constexpr uint32_t kStart = 100;
    static constexpr uint32_t kSectors = 128;  // the test's 64 KiB

    // Each disk of the bench holds sectors of its own (its port's number)
    // where the test writes, so a save from one disk restored onto another
    // shows.
    struct OwnSectors {
        std::vector<emulator::Bridge*> chips;
        std::vector<std::vector<uint8_t>> before;
    };
    static uint64_t PublicStart(const emulator::Bridge* chip) {
        return chip->Options().cdromArea ? zorvex::wire::kCdromAreaSectors : 0;
    }
    static OwnSectors FillDisks(const emulator::Bench& bench) {
        OwnSectors disks;
        for (int port = 1; port <= 8; ++port) {
            emulator::Bridge* chip = emulator::BridgeOn(bench, "port" + std::to_string(port));
            EXPECT_NE(chip, nullptr);
            std::vector<uint8_t> own((kStart + 2 * kSectors) * 512, static_cast<uint8_t>(port));
            EXPECT_TRUE(chip->Medium().Write(PublicStart(chip), kStart + 2 * kSectors, own.data()));
            disks.chips.push_back(chip);
            disks.before.push_back(own);
        }
        return disks;
    }
    // Fails for each disk but the skipped one whose sectors changed.
    static void ExpectUnchanged(const OwnSectors& disks, int skipped) {
        for (size_t i = 0; i < disks.chips.size(); ++i) {
            if (static_cast<int>(i) == skipped) {
                continue;
            }
            std::vector<uint8_t> now(disks.before[i].size());
            ASSERT_TRUE(disks.chips[i]->Medium().Read(PublicStart(disks.chips[i]),
                                                      kStart + 2 * kSectors, now.data()));
            EXPECT_TRUE(now == disks.before[i]) << "the disk on port" << i + 1 << " changed";
        }
    }

    void TearDown() override {
        LibraryTest::TearDown();
        platform::ResetModuleAbsence();
        platform::UseRealClock();
    }
};

TEST_F(AspiTest, TheDefaultBenchOverAspi) {
    emulator::Bench bench(Windows9x());
    char letters[32];
    std::memset(letters, 0x55, sizeof letters);
    ASSERT_EQ(enumerate_(letters, sizeof letters), 8) << "the disk that is no bridge is left out";
    EXPECT_EQ(std::string(letters, sizeof letters), std::string(sizeof letters, '\0'))
        << "the ASPI scan finds no letters";
    EXPECT_EQ(Type(0), "") << "no bus type, no class";
    DWORD chip = 0;
    DWORD firmware = 0;
    EXPECT_EQ(chipInfo_(0, &chip, &firmware), -15) << "a USB-only export";
    EXPECT_EQ(SectorTest(7), 0) << "written and read back over ASPI";
    EXPECT_EQ(emulator::AspiLayerCounts().callsWithoutReference, 0);
    AspiFaults refused;
    refused.refuseInquiry = true;
    emulator::SetAspiFaults(2, refused);
    EXPECT_EQ(enumerate_(nullptr, 0), 7) << "an adapter that refuses its inquiry is passed over";
    emulator::ClearAspiFaults();
}

TEST_F(AspiTest, NoLayerOrEntryPointGivesMinusEleven) {
    emulator::Bench bench(Windows9x());
    platform::SetModuleAbsent("WNASPI32.dll", true);
    EXPECT_EQ(enumerate_(nullptr, 0), -11);
    platform::SetModuleAbsent("WNASPI32.dll", false);
    platform::SetEntryPointAbsent("WNASPI32.dll", "SendASPI32Command", true);
    EXPECT_EQ(enumerate_(nullptr, 0), -11);
    platform::ResetModuleAbsence();
    EXPECT_EQ(enumerate_(nullptr, 0), 8);
}

// A command that does not complete in its time-out is aborted; whatever the
// layer does with it afterwards, the call has returned and nothing it left
// with the layer is freed under it.
TEST_F(AspiTest, ACommandEndsWithinItsTimeOut) {
    emulator::Bench bench(Windows9x());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    platform::UseVirtualClock(1700000000000000);
    struct Case {
        const char* name;
        AspiFaults faults;
        bool passes;
        int64_t atMostMicros;
    };
    const int64_t timeOut = 8 * 30 * 1000000LL;  // 30 s per device in the table
    const Case cases[] = {
        {"never completes", {Completion::Never}, false, timeOut + 1000000},
        {"completes after its abort", {Completion::AfterAbort}, false, timeOut + 1000000},
        {"completes late, in time", {Completion::Late, 5000000}, true, 64 * 5000000LL},
        {"refused at once", {Completion::Normal, 0, true}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator::SetAspiUnitFaults(1, 0, 0, c.faults);
        int aborts = emulator::AspiLayerCounts().aborts;
        int64_t before = platform::MonotonicMicros();
        EXPECT_EQ(SectorTest(1) == 0, c.passes);
        EXPECT_LE(platform::MonotonicMicros() - before, c.atMostMicros);
        EXPECT_EQ(emulator::AspiLayerCounts().aborts - aborts,
                  c.passes || c.atMostMicros == 0 ? 0 : 1);
        emulator::ClearAspiFaults();
    }
    EXPECT_EQ(SectorTest(1), 0) << "the device answers again";
}

// The registry walk by name and the drive enumeration map each drive to
// its ASPI unit: by a real INT 13h unit (device 1), else by the port
// driver's inquiry answering with the unit's parent key.
TEST_F(AspiTest, DrivesByNameAndByLetterMapToTheirUnits) {
    emulator::BenchSpec spec = Windows9x();
    spec.devices[0].int13Unit = 0x80;
    emulator::Bench bench(spec);
    auto byName = ZORVEX_EXPORT(lib_, ZorvexEnumDevice);
    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice);
    auto driveList = ZORVEX_EXPORT(lib_, ZorvexGetDriveList);
    char names[3][260] = {};
    std::snprintf(names[0], 260, "%s", emulator::DefaultBenchSerial(1).c_str());
    std::snprintf(names[1], 260, "%s", emulator::DefaultBenchSerial(4).c_str());
    char letters[32];
    std::memset(letters, 0x55, sizeof letters);
    ASSERT_EQ(byName(names, 2, letters, sizeof letters), 2);
    EXPECT_EQ(std::string(letters, 3), std::string("EH\0", 3));
    char list[32] = {};
    EXPECT_EQ(driveList('H', list, sizeof list), 1);
    EXPECT_EQ(Type(0), "");
    // Device 4's port driver answers 260 bytes without a zero: H then has
    // no unit, as neither it nor any unit without a BIOS unit binds by one.
    AspiFaults fullAnswer;
    fullAnswer.fullInquiryAnswer = true;
    emulator::SetAspiFaults(3, fullAnswer);
    EXPECT_EQ(byName(names, 2, letters, sizeof letters), 1)
        << "an answer of 260 bytes without its zero matches no key, and 0xFF binds nothing";
    emulator::ClearAspiFaults();

    char drives[32] = {'F', 'Z', 'E'};
    ASSERT_EQ(byLetter(3, drives, sizeof drives), 2) << "no disk has Z";
    EXPECT_EQ(std::string(drives, 3), std::string("FE\0", 3));
    emulator::SetDriveMapFailure('F');
    std::memcpy(drives, "FE", 3);
    EXPECT_EQ(byLetter(2, drives, sizeof drives), 1) << "a drive map that failed binds nothing";
    EXPECT_EQ(std::string(drives, 2), std::string("E\0", 2));
    emulator::SetDriveMapFailure(0);
}

// Both disks below one "USBSTOR\" parent, found by their BIOS units: the
// second repeats the instance and lists no letter.
TEST_F(AspiTest, TwoDisksOfOneDeviceCountAsRepeats) {
    emulator::BridgeOptions options;
    options.serial = "TWOUNITS";
    options.cdromUnit = true;
    emulator::BenchSpec spec = emulator::StationBench({testing_support::BridgeMaker(options)});
    spec.windows9x = true;
    spec.devices[0].driveLetters = "GH";
    spec.devices[0].int13Unit = 0x81;
    emulator::Bench bench(spec);
    auto byName = ZORVEX_EXPORT(lib_, ZorvexEnumDevice);
    char names[2][260] = {"twounits", "TWOUNITS"};  // a node matching two names is taken once
    char letters[4] = {};
    EXPECT_EQ(byName(names, 2, letters, sizeof letters), 1) << "one letter listed";
    EXPECT_EQ(std::string(letters), "G");
    EXPECT_EQ(Type(1), "") << "the second disk has its record";
    char text[8];
    EXPECT_EQ(type_(2, text, sizeof text), -5);
}

// An enumeration beside device 2's command, which never completes, waits
// for nothing: it lets go of the layer, which the command still holds, and
// finds the layer not to be had again. The command ends at its own time-out
// with its abort on the layer it holds.
TEST_F(AspiTest, AnUnloadDuringAnotherDevicesCommand) {
    emulator::Bench bench(Windows9x());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    platform::UseVirtualClock(1700000000000000);
    emulator::SetAspiUnitFaults(2, 0, 0, {Completion::Never});
    int result = SectorTestWhile(2, 1, [&] {
        platform::SetModuleAbsent("WNASPI32.dll", true);
        int64_t before = platform::MonotonicMicros();
        EXPECT_EQ(enumerate_(nullptr, 0), -11) << "let go, and not to be had again";
        EXPECT_EQ(platform::MonotonicMicros(), before) << "at once";
    });
    EXPECT_EQ(enumerate_(nullptr, 0), -11);
    EXPECT_NE(result, 0);
    EXPECT_EQ(emulator::AspiLayerCounts().aborts, 1);
    EXPECT_EQ(emulator::AspiLayerCounts().callsWithoutReference, 0)
        << "the abort went to a layer the command still held";
}

// A sector test on port 2's device while port 1's device is unplugged and
// ZorvexStopApp, with a name that matches nothing, lets go of the layer:
// the test holds the layer, whose adapter numbers stay as they were, so its
// commands never reach port 3's disk, and its answer is honest.
TEST_F(AspiTest, AStopAppBesideASectorTestReachesNoOtherDisk) {
    constexpr int kTested = 1;  // port 2
    emulator::Bench bench(Windows9x());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    platform::UseVirtualClock(1700000000000000);
    OwnSectors disks = FillDisks(bench);
    auto stopApp = ZORVEX_EXPORT(lib_, ZorvexStopApp);
    const char nobody[1][260] = {"NOSUCHDEVICE"};
    // Each command completes a second late, so the test is in flight.
    emulator::SetAspiUnitFaults(kTested, 0, 0, {Completion::Late, 1000000});
    int result = SectorTestWhile(kTested, 2, [&] {
        EXPECT_TRUE(bench.Unplug("port1"));
        EXPECT_EQ(stopApp(nobody, 1, 0x55AA), 0);
    });
    emulator::ClearAspiFaults();
    if (result == 0) {
        ExpectUnchanged(disks, -1);  // port 2's sectors written back as well
    } else {
        ExpectUnchanged(disks, kTested);
    }
    EXPECT_EQ(emulator::AspiLayerCounts().callsWithoutReference, 0);
}

// ZorvexStopApp holds the layer from its table to its last command: an
// enumeration while it waits for port 4's busy bridge, after port 1's
// bridge left, cannot renumber the adapters under its record, so the
// command reaches port 4's bridge once free, never port 5's.
TEST_F(AspiTest, AStopAppWaitingForABusyBridgeKeepsItsAdapterNumbers) {
    emulator::Bench bench(Windows9x());
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    platform::UseVirtualClock(1700000000000000);
    emulator::Bridge* fourth = emulator::BridgeOn(bench, "port4");
    emulator::Bridge* fifth = emulator::BridgeOn(bench, "port5");
    const int fourthControls = fourth->ControlCount();
    const int fifthControls = fifth->ControlCount();
    auto busy =
        std::make_unique<testing_support::MutexHolder>(ZORVEX_DEVICE_MUTEX_PREFIX "ASPI#3#0");
    auto stopApp = ZORVEX_EXPORT(lib_, ZorvexStopApp);
    char names[1][260] = {};
    std::snprintf(names[0], 260, "%s", emulator::DefaultBenchSerial(4).c_str());
    testing_support::CallElsewhere call([&] { return stopApp(names, 1, 0x55AA); });
    Sleep(1000);  // it waits for port 4's bridge
    ASSERT_TRUE(bench.Unplug("port1"));
    EXPECT_EQ(enumerate_(nullptr, 0), 7);
    busy.reset();
    EXPECT_EQ(call.Result(), 0);
    EXPECT_EQ(fourth->ControlCount() - fourthControls, 1);
    EXPECT_EQ(fourth->ApValue(), 0x55AA);
    EXPECT_EQ(fifth->ControlCount(), fifthControls) << "no command for another bridge";
    EXPECT_EQ(emulator::AspiLayerCounts().callsWithoutReference, 0);
}

// The layer keeps the addresses it gave at its load: a unit whose device
// has left answers as absent, and no command meant for it reaches the
// device that now comes next in the bus order.
TEST_F(AspiTest, ADeviceThatLeftIsNeverAnother) {
    constexpr int kLeaving = 1;  // its adapter comes before six other bridges'
    struct Case {
        const char* name;
        bool duringTheTest;  // else before it
    };
    const Case cases[] = {{"before the sector test", false}, {"during the sector test", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator::Bench bench(Windows9x());
        ASSERT_EQ(enumerate_(nullptr, 0), 8);
        platform::UseVirtualClock(1700000000000000);
        OwnSectors disks = FillDisks(bench);
        const std::string leaving = "port" + std::to_string(kLeaving + 1);
        int result = 0;
        if (!c.duringTheTest) {
            ASSERT_TRUE(bench.Unplug(leaving));
            result = SectorTest(kLeaving);
        } else {
            // Each command completes a second late: the device leaves while
            // the test's second command is in flight.
            emulator::SetAspiUnitFaults(kLeaving, 0, 0, {Completion::Late, 1000000});
            result = SectorTestWhile(kLeaving, 2, [&] { EXPECT_TRUE(bench.Unplug(leaving)); });
            emulator::ClearAspiFaults();
        }
        EXPECT_NE(result, 0) << "a unit that answers as absent fails the test";
        ExpectUnchanged(disks, kLeaving);
        close_();
        platform::UseRealClock();
    }
}

}  // namespace
