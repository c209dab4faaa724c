// The library's start and stop through its exports: starts are counted and
// each needs its own stop; a stop waits its time for a held library mutex;
// a start that cannot make the library mutex leaves every export refusing;
// a device mutex abandoned by its owner is reported and then free again;
// the stop's bounded wait for the library's threads, none started while it
// runs, and the code kept until the last of them has ended.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "emulator/aspi_layer.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/wait_faults.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

using testing_support::BridgeMaker;

class LifecycleTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexInit) init_ = ZORVEX_EXPORT(lib_, ZorvexInit);
    decltype(&ZorvexExit) exit_ = ZORVEX_EXPORT(lib_, ZorvexExit);
    decltype(&ZorvexGetChipInfoPhysical) chipInfo_ = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoPhysical);

    int ChipInfo() {
        DWORD chip = 0;
        DWORD firmware = 0;
        return chipInfo_(0, &chip, &firmware);
    }
    // The same call from a thread of its own, which owns no mutex.
    int ChipInfoElsewhere() {
        int result = 0;
        std::thread([&] { result = ChipInfo(); }).join();
        return result;
    }
    void TearDown() override {
        LibraryTest::TearDown();
        platform::UseRealClock();
    }
};

TEST_F(LifecycleTest, EachStartNeedsItsOwnStop) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    EXPECT_EQ(init_(), 1) << "a second start, beside the load's";
    EXPECT_EQ(exit_(), 1);
    ASSERT_EQ(enumerate_(nullptr, 0), 1) << "one start is still running";
    const std::string device = DeviceMutex(0);
    EXPECT_EQ(ChipInfo(), 0);
    EXPECT_EQ(exit_(), 1);
    EXPECT_EQ(enumerate_(nullptr, 0), -2) << "stopped";
    EXPECT_EQ(ChipInfo(), -2) << "the stop closed the table";
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, device.c_str()), nullptr)
        << "and the device mutexes";
    EXPECT_EQ(init_(), 1);
    EXPECT_EQ(enumerate_(nullptr, 0), 1);
}

TEST_F(LifecycleTest, StopWaitsThirtySecondsForAHeldLibraryMutex) {
    platform::UseVirtualClock(1700000000000000);
    testing_support::MutexHolder holder("ZorvexAPIMutex");
    int64_t before = platform::MonotonicMicros();
    EXPECT_EQ(exit_(), 1);
    EXPECT_EQ(platform::MonotonicMicros() - before, 30000 * 1000);
    EXPECT_EQ(close_(), -2) << "stopped all the same";
    holder.Release();
    EXPECT_EQ(init_(), 1);
    EXPECT_EQ(close_(), 0);
}

TEST_F(LifecycleTest, AFailedStartLeavesEveryExportRefusing) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    ASSERT_EQ(exit_(), 1);
    // An event holding the library mutex's name: the mutex can be neither
    // opened nor created.
    HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "ZorvexAPIMutex");
    ASSERT_NE(squatter, nullptr);
    EXPECT_EQ(init_(), 0);
    char letters[32] = {'E'};
    BYTE block[16] = {};
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"enumerate", [&] { return enumerate_(letters, sizeof letters); }},
        {"close", [&] { return close_(); }},
        {"force drive enumeration",
         [&] {
             return ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice)(1, letters, sizeof letters);
         }},
        {"rescan", [&] { return ZORVEX_EXPORT(lib_, ZorvexForceScanHardwareChanges)(); }},
        {"chip information", [&] { return ChipInfo(); }},
        {"chip block",
         [&] { return ZORVEX_EXPORT(lib_, ZorvexGetChipInfoDataPhysical)(0, block); }},
        {"removal", [&] { return ZORVEX_EXPORT(lib_, ZorvexSafetyRemovePhysical)(0); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), -2) << name;
    }
    CloseHandle(squatter);
    EXPECT_EQ(exit_(), 1);
    EXPECT_EQ(init_(), 1);
    EXPECT_EQ(enumerate_(nullptr, 0), 1) << "a later start works";
}

// With the state folder's disk full, or its file system read-only, no
// named mutex can be made: the start fails and stores the cause's word,
// and so does an enumeration that cannot make its device's mutex
// (answering -2). Both work again once the disk takes files.
TEST_F(LifecycleTest, AFullOrReadOnlyDiskFailsTheStartAndTheEnumerationAndSaysSo) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    auto libraryError = ZORVEX_EXPORT(lib_, ZorvexGetLibraryError);
    struct Case {
        const char* what;
        int errorNumber;
        DWORD word;
    } cases[] = {
        {"a full disk", ENOSPC, 0xE6010009u},
        {"a read-only file system", EROFS, 0xE601000Au},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(exit_(), 1);  // the load's start, or the last case's: its mutex goes with it
        platform::SetObjectFileFault(c.errorNumber);
        EXPECT_EQ(init_(), 0);
        EXPECT_EQ(libraryError(), c.word);
        EXPECT_EQ(enumerate_(nullptr, 0), -2) << "stopped";
        platform::SetObjectFileFault(0);
        EXPECT_EQ(exit_(), 1);
        ASSERT_EQ(init_(), 1);

        platform::SetObjectFileFault(c.errorNumber);
        EXPECT_EQ(enumerate_(nullptr, 0), -2) << "the device's mutex is new";
        EXPECT_EQ(libraryError(), c.word);
        platform::SetObjectFileFault(0);
        EXPECT_EQ(enumerate_(nullptr, 0), 1);
        EXPECT_EQ(ChipInfo(), 0);
        EXPECT_EQ(close_(), 0);
    }
}

// The last error is the process's and stays until overwritten: a caller
// that reads it after an enumeration's -2 must not find the disk-full word
// of an earlier episode. Every enumeration clears it as it starts.
TEST_F(LifecycleTest, EveryEnumerationClearsAnEarlierLibraryError) {
    emulator::Bench bench(emulator::StationBench({BridgeMaker({})}));
    auto libraryError = ZORVEX_EXPORT(lib_, ZorvexGetLibraryError);
    char letters[32] = {};
    const std::vector<std::pair<const char*, std::function<int()>>> enumerations = {
        {"physical", [&] { return enumerate_(letters, sizeof letters); }},
        {"by name",
         [&] {
             return ZORVEX_EXPORT(lib_, ZorvexEnumDevice)(nullptr, 0, letters, sizeof letters);
         }},
        {"by drive letter",
         [&] {
             return ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice)(0, letters, sizeof letters);
         }},
        {"Velmo",
         [&] {
             return ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysicalVelmo)(letters, sizeof letters);
         }},
    };
    for (const auto& [name, enumerate] : enumerations) {
        SCOPED_TRACE(name);
        platform::SetObjectFileFault(ENOSPC);
        ASSERT_EQ(enumerate_(nullptr, 0), -2);
        platform::SetObjectFileFault(0);
        ASSERT_EQ(close_(), 0);
        ASSERT_EQ(libraryError(), 0xE6010009u) << "the earlier episode";
        EXPECT_GE(enumerate(), 0);
        EXPECT_EQ(libraryError(), 0u);
        EXPECT_EQ(close_(), 0);
    }
}

// A device mutex whose owner ended without releasing it: the call that
// finds it abandoned answers -4, an enumeration's own commands pass over
// the device (the enumeration succeeds), and either leaves it free for the
// next caller.
TEST_F(LifecycleTest, AnAbandonedDeviceMutexGivesMinusFourOnce) {
    platform::UseVirtualClock(1700000000000000);
    emulator::BridgeOptions model6D13;
    model6D13.model = 0x6D13;  // a bridge that gets the post-enumeration commands
    emulator::Bench bench(emulator::StationBench({BridgeMaker(model6D13)}));
    const std::vector<std::tuple<const char*, std::function<int()>, int>> finders = {
        {"per-device call", [&] { return ChipInfo(); }, -4},
        {"enumeration", [&] { return enumerate_(nullptr, 0); }, 1},
    };
    for (const auto& [name, find, result] : finders) {
        SCOPED_TRACE(name);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        // The owner's handle stays open: with the last handle closed, the
        // mutex and its abandonment would be gone.
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, DeviceMutex(0).c_str());
        std::thread([mutex] { WaitForSingleObject(mutex, INFINITE); }).join();
        EXPECT_EQ(find(), result);
        EXPECT_EQ(ChipInfoElsewhere(), 0) << "the device mutex was released";
        CloseHandle(mutex);
    }
}

// The last ZorvexExit while an enumeration of this process holds the library
// mutex past the stop's wait: the stop leaves the mutex to that thread,
// which builds no table for the stopped library and lets the mutex go, so
// a new start enumerates at once.
TEST_F(LifecycleTest, AStopBesideALongEnumerationLeavesTheLibraryMutexFree) {
    // Discovery's chip-information read is answered 35 s late: it holds the
    // library mutex past the stop's 30 s wait.
    auto chip = std::make_shared<testing_support::LateBridge>(emulator::BridgeOptions{});
    emulator::Bench bench(emulator::StationBench({testing_support::ChipMaker(chip)}));
    platform::UseVirtualClock(1700000000000000);
    struct Call {
        decltype(&ZorvexEnumDevicePhysical) enumerate;
        int found = 0;
    } call{enumerate_};
    chip->Arm(zorvex::wire::kChipInfo, 35000);
    HANDLE enumeration = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            auto* c = static_cast<Call*>(context);
            c->found = c->enumerate(nullptr, 0);
            return 0;
        },
        &call, 0, nullptr);
    ASSERT_NE(enumeration, nullptr);
    chip->AwaitLateCommand();
    int64_t before = platform::MonotonicMicros();
    EXPECT_EQ(exit_(), 1);
    EXPECT_EQ(platform::MonotonicMicros() - before, 30000 * 1000);
    WaitForSingleObject(enumeration, INFINITE);
    CloseHandle(enumeration);
    EXPECT_EQ(call.found, -4) << "the library stopped while it ran";
    // Made anew when the last handle of the stopped library has gone.
    HANDLE api = CreateMutexA(nullptr, FALSE, "ZorvexAPIMutex");
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(WaitForSingleObject(api, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "free";
    ReleaseMutex(api);
    CloseHandle(api);
    ASSERT_EQ(init_(), 1);
    EXPECT_EQ(ChipInfo(), -5) << "no table was built after the stop";
    before = platform::MonotonicMicros();
    EXPECT_EQ(enumerate_(nullptr, 0), 1);
    EXPECT_EQ(platform::MonotonicMicros() - before, 0) << "at once";
}

// ZorvexExit on a platform thread of its own, so the virtual clock moves
// while it and the test wait.
HANDLE ExitElsewhere(const testing_support::ZorvexLibrary& lib) {
    return CreateThread(
        nullptr, 0,
        [](LPVOID exit) -> DWORD {
            return static_cast<DWORD>(reinterpret_cast<decltype(&ZorvexExit)>(exit)());
        },
        reinterpret_cast<LPVOID>(ZORVEX_EXPORT(lib, ZorvexExit)), 0, nullptr);
}

// A data writer asked for while ZorvexExit waits for the library mutex is
// refused, so the library unloaded right after its stop leaves no thread
// running in it; starts stay refused until the next ZorvexInit.
TEST(LibraryStopTest, NoDataWriterStartsWhileTheLibraryStops) {
    int threads = platform::RunningThreads();
    platform::UseVirtualClock(1700000000000000);
    auto bench = std::make_unique<emulator::Bench>(emulator::StationBench({BridgeMaker({})}));
    constexpr DWORD kBytes = 0x7D800 * 512;
    {
        testing_support::ZorvexLibrary lib;
        auto write = ZORVEX_EXPORT(lib, ZorvexWriteATADataPhysical);
        ASSERT_EQ(ZORVEX_EXPORT(lib, ZorvexEnumDevicePhysical)(nullptr, 0), 1);
        auto holder = std::make_unique<testing_support::MutexHolder>("ZorvexAPIMutex");
        HANDLE stopping = ExitElsewhere(lib);
        Sleep(1000);  // the stop now waits for the library mutex
        auto* data = static_cast<BYTE*>(std::calloc(kBytes, 1));
        int started = write(0, data, kBytes, nullptr, 0, 0);
        EXPECT_EQ(started, -2);
        if (started != 0) {
            std::free(data);
        }
        holder.reset();
        WaitForSingleObject(stopping, INFINITE);
        CloseHandle(stopping);
    }
    EXPECT_EQ(platform::RunningThreads(), threads);

    {
        testing_support::ZorvexLibrary lib;
        auto enumerate = ZORVEX_EXPORT(lib, ZorvexEnumDevicePhysical);
        auto write = ZORVEX_EXPORT(lib, ZorvexWriteATADataPhysical);
        EXPECT_EQ(ZORVEX_EXPORT(lib, ZorvexExit)(), 1);
        EXPECT_EQ(ZORVEX_EXPORT(lib, ZorvexInit)(), 1);
        ASSERT_EQ(enumerate(nullptr, 0), 1);
        auto* data = static_cast<BYTE*>(std::calloc(0x10000, 1));
        EXPECT_EQ(write(0, data, 0x10000, nullptr, 0, 0), 0) << "started again";
    }
    EXPECT_EQ(platform::RunningThreads(), threads);
    bench.reset();
    platform::UseRealClock();
}

// A poll whose command never completes (the second of three devices, on
// Windows 9x): ZorvexExit waits 5 s for the threads and its 30 s for the
// library mutex, no more; the thread ends at its command's time-out
// without reading the third device, and the unload waits for it rather
// than pull its code away.
TEST(LibraryStopTest, ABoundedStopAndAnUnloadWithACommandThatNeverCompletes) {
    int threads = platform::RunningThreads();
    platform::UseVirtualClock(1700000000000000);
    emulator::BenchSpec spec = emulator::DefaultBench();
    spec.windows9x = true;
    for (int i = 0; i < 3; ++i) {
        spec.devices[i].int13Unit = static_cast<uint8_t>(0x80 + i);
    }
    auto bench = std::make_unique<emulator::Bench>(spec);
    auto lib = std::make_unique<testing_support::ZorvexLibrary>();
    testing_support::Names names = testing_support::MakeNames({emulator::DefaultBenchSerial(1),
                                                               emulator::DefaultBenchSerial(2),
                                                               emulator::DefaultBenchSerial(3)});
    auto slots = reinterpret_cast<const char(*)[260]>(names.data());
    ASSERT_EQ(ZORVEX_EXPORT(*lib, ZorvexRegisterMessage)(slots, 3, 0x8400, 0), 0);
    emulator::SetAspiUnitFaults(1, 0, 0, {emulator::AspiFaults::Completion::Never});
    Sleep(5000);  // the first poll waits for the second device's GPIO word
    int sent = emulator::AspiLayerCounts().executes;

    int64_t start = platform::MonotonicMicros();
    EXPECT_EQ(ZORVEX_EXPORT(*lib, ZorvexExit)(), 1);
    EXPECT_LE(platform::MonotonicMicros() - start, (5 + 30) * 1000000LL);
    EXPECT_GT(platform::RunningThreads(), threads) << "the poll still waits";
    lib.reset();
    EXPECT_EQ(platform::RunningThreads(), threads);
    // Three devices in the table: 90 s for the command, 1 s for its abort.
    EXPECT_LE(platform::MonotonicMicros() - start, 91 * 1000000LL);
    EXPECT_EQ(emulator::AspiLayerCounts().executes, sent) << "no command after the stop";
    emulator::ClearAspiFaults();
    bench.reset();
    platform::UseRealClock();
}

}  // namespace
