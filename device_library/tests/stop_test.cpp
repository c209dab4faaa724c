// The library's stop as the exports meet it: a call begun once ZorvexExit
// has begun is refused and builds nothing, one begun before it answers -4
// and keeps nothing, the caller's letters untouched either way; what the
// stop could not drop at once goes with the last call of the stopped
// start, or at the next start, and never takes that start's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "library_test.h"
#include "platform/clock.h"
#include "platform/modules.h"
#include "platform/step_hook.h"
#include "win32/sync.h"
#include "win32/time.h"
#include "zorvex/wire.h"

namespace {

using testing_support::CallElsewhere;
using testing_support::LateBridge;
using testing_support::MutexHolder;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kClockStart = 1700000000000000;
// The caller's letters buffer before each enumeration; the enumeration by
// drive reads the letter it asks for, E, from it.
constexpr char kLetters[8] = {'E', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};

class StopTest : public testing_support::LibraryTest {
protected:
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexInit);
    EXPORT(ZorvexExit);
    EXPORT(ZorvexGetChipInfoPhysical);
    EXPORT(ZorvexEnumDevice);
    EXPORT(ZorvexForceDriveEnumDevice);
    EXPORT(ZorvexEnumDevicePhysicalVelmo);
    EXPORT(ZorvexCloseDevicePhysicalVelmo);
    EXPORT(ZorvexForceScanHardwareChanges);
    EXPORT(ZorvexStopApp);
    EXPORT(ZorvexRegisterMessage);
    EXPORT(ZorvexRegisterMessagePhysical);
    EXPORT(ZorvexWriteCDRomDataPhysical);
#undef EXPORT

    // One bridge, STOP01 at E, that can answer a command late.
    void PlugLateBridge() {
        emulator::BridgeOptions options;
        options.serial = "STOP01";
        chip_ = std::make_shared<LateBridge>(options);
        emulator::BenchSpec spec = emulator::StationBench({testing_support::ChipMaker(chip_)});
        spec.devices[0].driveLetters = "E";
        bench_ = std::make_unique<emulator::Bench>(spec);
    }
    int ChipInfo(int index) {
        DWORD chip = 0;
        DWORD firmware = 0;
        return ZorvexGetChipInfoPhysical_(index, &chip, &firmware);
    }
    static int64_t Now() { return platform::MonotonicMicros(); }
    // Whether this thread can take the library mutex at once (made anew
    // when no process keeps it).
    static bool LibraryMutexFree() {
        HANDLE api = CreateMutexA(nullptr, FALSE, "ZorvexAPIMutex");
        bool free = api && WaitForSingleObject(api, 0) == WAIT_OBJECT_0;
        if (free) {
            ReleaseMutex(api);
        }
        if (api) {
            CloseHandle(api);
        }
        return free;
    }
    char (*Names())[260] { return reinterpret_cast<char(*)[260]>(names_.data()); }

    // The four enumerations, each with the caller's letters buffer of 8.
    using Enumeration = std::function<int(char* letters)>;
    std::vector<std::pair<std::string, Enumeration>> Enumerations() {
        return {
            {"by index", [this](char* l) { return enumerate_(l, 8); }},
            {"by name", [this](char* l) { return ZorvexEnumDevice_(Names(), 1, l, 8); }},
            {"by drive", [this](char* l) { return ZorvexForceDriveEnumDevice_(1, l, 8); }},
            {"Velmo", [this](char* l) { return ZorvexEnumDevicePhysicalVelmo_(l, 8); }},
        };
    }

    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
        platform::UseRealClock();
    }

    testing_support::Names names_ = testing_support::MakeNames({"STOP0"});
    std::shared_ptr<LateBridge> chip_;
    std::unique_ptr<emulator::Bench> bench_;
};

// Every table-wide export called while ZorvexExit waits for the library
// mutex (another thread holds it), and a per-device one, answers as the
// stopped library does and builds nothing: after the next start the stopped start's table is gone
// and no other took its place. The enumeration by index once more with its
// bridge answering the chip-information read 35 s late.
TEST_F(StopTest, AnExportBegunAfterTheStopBeganIsRefusedAndBuildsNothing) {
    PlugLateBridge();
    platform::UseVirtualClock(kClockStart);
    char letters[8];
    const char(*names)[260] = Names();
    struct Case {
        const char* name;
        std::function<int()> call;
        int answer;
        bool late = false;
    };
    const Case cases[] = {
        {"enumeration by index", [&] { return enumerate_(nullptr, 0); }, -2},
        {"enumeration by name", [&] { return ZorvexEnumDevice_(Names(), 1, letters, 8); }, -2},
        {"enumeration by drive", [&] { return ZorvexForceDriveEnumDevice_(1, letters, 8); }, -2},
        {"Velmo enumeration", [&] { return ZorvexEnumDevicePhysicalVelmo_(letters, 8); }, -2},
        {"close", [&] { return close_(); }, -2},
        {"Velmo close", [&] { return ZorvexCloseDevicePhysicalVelmo_(); },
         static_cast<int>(0xE6010008)},
        {"rescan", [&] { return ZorvexForceScanHardwareChanges_(); }, -2},
        {"stop-application", [&] { return ZorvexStopApp_(names, 1, 0x55AA); }, -2},
        {"registration", [&] { return ZorvexRegisterMessage_(names, 1, 0x8400, 0); }, -2},
        {"per-device call", [&] { return ChipInfo(0); }, -2},
        {"enumeration by index, its bridge late", [&] { return enumerate_(nullptr, 0); }, -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        std::memcpy(letters, kLetters, sizeof letters);
        int controls = chip_->ControlCount();
        {
            MutexHolder holder("ZorvexAPIMutex");
            CallElsewhere stop(ZorvexExit_);
            Sleep(1000);  // the stop waits for the library mutex
            if (c.late) {
                chip_->Arm(zorvex::wire::kChipInfo, 35000);
            }
            CallElsewhere call(c.call);
            Sleep(1000);
            holder.Release();
            EXPECT_EQ(call.Result(), c.answer);
            EXPECT_EQ(stop.Result(), 1);
        }
        EXPECT_EQ(std::string(letters, 8), std::string(kLetters, 8));
        EXPECT_EQ(chip_->ControlCount(), controls) << "no command";
        ASSERT_EQ(ZorvexInit_(), 1);
        EXPECT_EQ(ChipInfo(0), -5) << "no table of the stopped start";
    }
}

// An enumeration the stop overtakes (waiting for the library mutex when
// the stop begins, or inside its discovery) answers -4, leaves the
// caller's letters as they were and keeps no table; one that cannot have
// the library mutex answers -4 (the Velmo form its own word) and changes
// nothing at all.
TEST_F(StopTest, AnEnumerationThatDoesNotFinishLeavesTheLettersAsTheyWere) {
    enum class Way { WaitingAsTheStopBegins, InsideAsTheStopBegins, LibraryMutexNotHad };
    const std::pair<Way, const char*> ways[] = {
        {Way::WaitingAsTheStopBegins, "waiting as the stop begins"},
        {Way::InsideAsTheStopBegins, "inside as the stop begins"},
        {Way::LibraryMutexNotHad, "library mutex not had"},
    };
    PlugLateBridge();
    platform::UseVirtualClock(kClockStart);
    for (const auto& [name, enumerate] : Enumerations()) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(name + ", " + wayName);
            ASSERT_EQ(enumerate_(nullptr, 0), 1);
            char letters[8];
            std::memcpy(letters, kLetters, sizeof letters);
            int answer = 0;
            if (way == Way::WaitingAsTheStopBegins) {
                MutexHolder holder("ZorvexAPIMutex");
                CallElsewhere call([&, run = enumerate] { return run(letters); });
                Sleep(1000);  // it waits for the library mutex
                CallElsewhere stop(ZorvexExit_);
                Sleep(1000);  // and so does the stop
                holder.Release();
                answer = call.Result();
                EXPECT_EQ(stop.Result(), 1);
            } else if (way == Way::InsideAsTheStopBegins) {
                chip_->Arm(zorvex::wire::kChipInfo, 3000);
                CallElsewhere call([&, run = enumerate] { return run(letters); });
                chip_->AwaitLateCommand();
                EXPECT_EQ(ZorvexExit_(), 1);
                answer = call.Result();
            } else {
                MutexHolder holder("ZorvexAPIMutex");
                answer = enumerate(letters);
            }
            bool velmoTimeOut = way == Way::LibraryMutexNotHad && name == "Velmo";
            EXPECT_EQ(answer, velmoTimeOut ? static_cast<int>(0xE6010005) : -4);
            EXPECT_EQ(std::string(letters, 8), std::string(kLetters, 8)) << "letters untouched";
            if (way == Way::LibraryMutexNotHad) {
                EXPECT_EQ(ChipInfo(0), 0) << "the table as it was";
            } else {
                ASSERT_EQ(ZorvexInit_(), 1);
                EXPECT_EQ(ChipInfo(0), -5) << "no table, old or new";
            }
        }
    }
}

// Another thread keeps the library mutex for 40 s; ZorvexExit gives up
// after its 30 s, and an enumeration asked for at 27 s is refused at once.
// Once every call has returned nothing of the stopped start is left: no
// table, no hold on the Windows 9x layer, the library mutex free; the next
// start enumerates at once.
TEST_F(StopTest, AStopThatCannotHaveTheLibraryMutexLeavesNothingBehind) {
    for (bool windows9x : {false, true}) {
        SCOPED_TRACE(windows9x ? "Windows 9x" : "Windows NT");
        emulator::BenchSpec spec = emulator::DefaultBench();
        spec.windows9x = windows9x;
        bench_ = std::make_unique<emulator::Bench>(spec);
        platform::UseVirtualClock(kClockStart);
        ASSERT_EQ(enumerate_(nullptr, 0), 8);
        int answer = 0;
        {
            MutexHolder holder("ZorvexAPIMutex");
            int64_t begun = Now();
            CallElsewhere stop(ZorvexExit_);
            Sleep(27000);
            answer = enumerate_(nullptr, 0);
            EXPECT_EQ(Now() - begun, 27 * kSecond) << "refused at once";
            EXPECT_EQ(stop.Result(), 1);
            Sleep(static_cast<DWORD>((begun + 40 * kSecond - Now()) / 1000));
        }
        EXPECT_EQ(answer, -2);
        EXPECT_EQ(platform::ModuleReferences("WNASPI32.dll"), 0) << "the layer let go";
        EXPECT_TRUE(LibraryMutexFree());
        ASSERT_EQ(ZorvexInit_(), 1);
        EXPECT_EQ(ChipInfo(0), -5);
        int64_t before = Now();
        EXPECT_EQ(enumerate_(nullptr, 0), 8);
        EXPECT_EQ(Now() - before, 0) << "at once";
        close_();
        bench_.reset();
        platform::UseRealClock();
    }
}

// A close of the stopped start still waits for a busy bridge when the stop
// returns (another thread kept the library mutex past the stop's 30 s),
// and a new start enumerates meanwhile. Once the bridge is free the old
// close answers -4, and the new start's table stays, index 0 and all.
TEST_F(StopTest, AStoppedStartsLastCallLeavesTheNextStartsTable) {
    std::vector<testing_support::DeviceMaker> makers;
    for (int i = 1; i <= 8; ++i) {
        emulator::BridgeOptions options;
        options.serial = "STOP0" + std::to_string(i);
        makers.push_back(testing_support::BridgeMaker(options));
    }
    bench_ = std::make_unique<emulator::Bench>(emulator::StationBench(makers));
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    const std::string last = DeviceMutex(7);
    platform::UseVirtualClock(kClockStart);
    auto busy = std::make_unique<MutexHolder>(last.c_str());
    auto holder = std::make_unique<MutexHolder>("ZorvexAPIMutex");
    CallElsewhere oldClose(close_);
    Sleep(1000);  // the close waits for the busy bridge, 8 x 5 s at most
    EXPECT_EQ(ZorvexExit_(), 1);
    holder.reset();
    ASSERT_EQ(ZorvexInit_(), 1);
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    EXPECT_FALSE(oldClose.Returned());
    busy.reset();
    EXPECT_EQ(oldClose.Result(), -4);
    EXPECT_EQ(ChipInfo(0), 0) << "the new start's table";
    EXPECT_EQ(ChipInfo(7), 0);
}

// Two stops overlapping a new start: a start stops while something of it
// keeps the library mutex (its own exit, between its table's drop and the
// release; or an enumeration of it, its bridge answering 70 s late, past
// both exits' 30 s waits), and a new start begins and stops meanwhile.
// The thread that kept the mutex then stays, idle. Once every call has
// returned the library mutex is free to any other thread, and after the
// next start an enumeration on another thread answers the device count.
TEST_F(StopTest, TwoStopsOverlappingANewStartLeaveTheLibraryMutexFree) {
    PlugLateBridge();
    platform::UseVirtualClock(kClockStart);
    auto freeElsewhere = [] {
        return CallElsewhere([] { return int{LibraryMutexFree()}; }).Result();
    };
    auto startAndStop = [this] {
        CallElsewhere newStart([this] { return ZorvexInit_() + ZorvexExit_(); });
        EXPECT_EQ(newStart.Result(), 2);
    };
    HANDLE leave = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (bool byItsExit : {false, true}) {
        SCOPED_TRACE(byItsExit ? "the older start's exit" : "an enumeration of the older start");
        ResetEvent(leave);
        ASSERT_EQ(enumerate_(nullptr, 0), 1);
        // The thread that keeps the mutex, idle once its call returned.
        std::unique_ptr<CallElsewhere> keeper;
        HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        auto idleAfter = [&](std::function<int()> call) {
            return [&, call] {
                int result = call();
                SetEvent(returned);
                WaitForSingleObject(leave, INFINITE);
                return result;
            };
        };
        if (byItsExit) {
            platform::SetStepHook([&](std::string_view step) {
                if (step == "library-stop-table-dropped") {
                    startAndStop();
                }
            });
            keeper = std::make_unique<CallElsewhere>(idleAfter(ZorvexExit_));
            WaitForSingleObject(returned, INFINITE);
            platform::SetStepHook(nullptr);
        } else {
            chip_->Arm(zorvex::wire::kChipInfo, 70000);
            keeper = std::make_unique<CallElsewhere>(
                idleAfter([this] { return enumerate_(nullptr, 0); }));
            chip_->AwaitLateCommand();
            EXPECT_EQ(ZorvexExit_(), 1);
            startAndStop();
            WaitForSingleObject(returned, INFINITE);
        }
        CloseHandle(returned);
        EXPECT_TRUE(freeElsewhere()) << "every call has returned";
        ASSERT_EQ(ZorvexInit_(), 1);
        EXPECT_EQ(CallElsewhere([this] { return enumerate_(nullptr, 0); }).Result(), 1);
        EXPECT_TRUE(freeElsewhere());
        SetEvent(leave);
        if (!byItsExit) {
            EXPECT_EQ(keeper->Result(), -4) << "the library stopped while it ran";
        }
        keeper.reset();
    }
    CloseHandle(leave);
}

// Threads enumerate one call after another as the stop begins, round after
// round: each call answers the count, -4 or -2, and once every call has
// returned the next start finds no table and the library mutex free.
TEST_F(StopTest, EnumerationsRacingTheStopLeaveNoTable) {
    constexpr int kRounds = 40;
    constexpr int kThreads = 4;
    PlugLateBridge();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> running{0};
        std::vector<std::vector<int>> answers(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++running;
                int answer = 0;
                do {
                    answer = enumerate_(nullptr, 0);
                    answers[t].push_back(answer);
                } while (answer != -2);
            });
        }
        while (running < kThreads) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 8)));
        EXPECT_EQ(ZorvexExit_(), 1);
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const std::vector<int>& seen : answers) {
            for (int answer : seen) {
                EXPECT_TRUE(answer == 1 || answer == -4 || answer == -2) << answer;
            }
        }
        EXPECT_TRUE(LibraryMutexFree());
        ASSERT_EQ(ZorvexInit_(), 1);
        EXPECT_EQ(ChipInfo(0), -5);
    }
}

// A storm on the real clock: threads start and stop the library in nested
// pairs (the load's start stopped first, so the last of their exits stops
// it) while others call every kind of export: the enumerations, the close,
// the stop-application command, a registration, a per-device call and a
// data writer. Each answers as the library stands at its moment; a
// thread that holds a start of its own always finds the library running.
// Once every call has returned the library mutex is free, and the next
// start enumerates the device count. (The calls' rate is the benchmark's.)
TEST_F(StopTest, NestedStartsAndStopsBesideEveryKindOfExport) {
    constexpr int kPairs = 200;
    constexpr int kStarters = 2;
    PlugLateBridge();
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    ASSERT_EQ(ZorvexExit_(), 1);
    using Allowed = std::vector<int>;
    struct Kind {
        const char* name;
        std::function<int()> call;
        Allowed answers;
    };
    char letters[4][8] = {};
    const char(*names)[260] = Names();
    const std::vector<Kind> kinds = {
        {"enumeration by index", [&] { return enumerate_(nullptr, 0); }, {1, -2, -4}},
        {"enumeration by name",
         [&] { return ZorvexEnumDevice_(Names(), 1, letters[0], 8); },
         {1, -2, -4}},
        {"close", [&] { return close_(); }, {0, -2, -4}},
        {"stop-application", [&] { return ZorvexStopApp_(names, 1, 0x55AA); }, {0, -2, -4}},
        {"registration",
         [&] {
             Sleep(10);  // each starts a thread that polls until its start stops
             return ZorvexRegisterMessagePhysical_(0x8400);
         },
         {0, -2, -4}},
        {"per-device call", [&] { return ChipInfo(0); }, {0, -2, -5}},
        {"data writer",
         [&] {
             auto* data = static_cast<BYTE*>(std::calloc(0x10000, 1));
             int started = ZorvexWriteCDRomDataPhysical_(0, data, 0x10000, nullptr, 0, 0);
             if (started != 0) {
                 std::free(data);
             }
             return started;
         },
         {0, -2, -5}},
    };
    std::atomic<int> startersLeft{kStarters};
    std::vector<std::vector<std::pair<size_t, int>>> odd(kinds.size() + kStarters);
    std::vector<std::unique_ptr<CallElsewhere>> threads;
    for (int s = 0; s < kStarters; ++s) {
        threads.push_back(std::make_unique<CallElsewhere>([&, s] {
            for (int pair = 0; pair < kPairs; ++pair) {
                ZorvexInit_();
                ZorvexInit_();
                // Held by this thread: no stop can begin before its exits.
                if (int found = enumerate_(nullptr, 0); found != 1) {
                    odd[kinds.size() + s].emplace_back(pair, found);
                }
                ZorvexExit_();
                ZorvexExit_();
            }
            --startersLeft;
            return 0;
        }));
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        threads.push_back(std::make_unique<CallElsewhere>([&, k] {
            for (int call = 0; startersLeft > 0; ++call) {
                int answer = kinds[k].call();
                const Allowed& allowed = kinds[k].answers;
                if (std::find(allowed.begin(), allowed.end(), answer) == allowed.end()) {
                    odd[k].emplace_back(call, answer);
                }
            }
            return 0;
        }));
    }
    threads.clear();
    for (size_t k = 0; k < odd.size(); ++k) {
        const char* name = k < kinds.size() ? kinds[k].name : "a starter's own enumeration";
        for (const auto& [call, answer] : odd[k]) {
            ADD_FAILURE() << name << ", call " << call << ": " << answer;
        }
    }
    EXPECT_TRUE(CallElsewhere([] { return int{LibraryMutexFree()}; }).Result());
    ASSERT_EQ(ZorvexInit_(), 1);
    EXPECT_EQ(CallElsewhere([this] { return enumerate_(nullptr, 0); }).Result(), 1);
    EXPECT_EQ(ChipInfo(0), 0);
}

}  // namespace
