// One mutex per device, whatever its index: a device whose index changes
// keeps its operations apart, a call held at its mutex across an
// enumeration sends nothing on the dropped table, a data writer whose table
// went ends with its failure report, no enumeration and no stop-application
// call waits for or reaches a busy device, fresh devices of one serial and
// the two units of one bridge each get the mutex of their own device.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library_test.h"
#include "platform/clock.h"
#include "platform/test_window.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "zorvex/wire.h"

extern char** environ;

namespace {

using emulator::Bench;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;
using testing_support::MutexHolder;
using Bytes = std::vector<uint8_t>;

constexpr UINT kDone = 0x8300;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

size_t Differing(const Bytes& a, const Bytes& b) {
    size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        n += a[i] != b[i];
    }
    return n;
}

// Two bridges, X at E: (index 0) and Y at F: (index 1).
class DeviceMutexTest : public testing_support::LibraryTest {
protected:
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexWriteDirectPhysical);
    EXPORT(ZorvexDeviceSoftResetPhysical);
    EXPORT(ZorvexWriteCDRomDataPhysical);
    EXPORT(ZorvexEnumDevice);
    EXPORT(ZorvexForceDriveEnumDevice);
    EXPORT(ZorvexEnumDevicePhysicalVelmo);
    EXPORT(ZorvexGetDriveList);
    EXPORT(ZorvexGetChipInfoDataPhysical);
#undef EXPORT

    void SetUp() override { Build(emulator::LatencyProfile::Zero()); }
    void Build(emulator::LatencyProfile latency) {
        close_();
        bench_.reset();
        BridgeOptions x;
        x.serial = "XDEV01";
        x.latency = latency;
        BridgeOptions y;
        y.serial = "YDEV02";
        y.latency = latency;
        emulator::BenchSpec spec = emulator::StationBench({BridgeMaker(x), BridgeMaker(y)});
        spec.devices[0].driveLetters = "E";
        spec.devices[1].driveLetters = "F";
        bench_ = std::make_unique<Bench>(spec);
        ASSERT_EQ(enumerate_(nullptr, 0), 2);
        ASSERT_NE(InstanceId(1).find("YDEV02"), std::string::npos);
        y_ = emulator::BridgeOn(*bench_, "port2");
        x_ = emulator::BridgeOn(*bench_, "port1");
        yMutex_ = DeviceMutex(1);
    }
    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
        platform::UseRealClock();
    }

    // Returns once another thread holds the named device mutex.
    static void AwaitHeld(const char* name) {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
        ASSERT_NE(mutex, nullptr);
        while (WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0) {
            ReleaseMutex(mutex);
            Sleep(1);
        }
        CloseHandle(mutex);
    }
    uint8_t SoftResets() const { return static_cast<uint8_t>(y_->StatusWord() >> 8); }

    std::unique_ptr<Bench> bench_;
    emulator::Bridge* x_ = nullptr;
    emulator::Bridge* y_ = nullptr;
    std::string yMutex_;
};

// Y's flash is written on its index in the table the write began on, while
// another thread enumerates again and writes Y's other half on the index
// the new table gives it. No command of one write may come between the
// other's write-enable and page program.
TEST_F(DeviceMutexTest, FlashWritesOnOldAndNewIndexesNeverOverlap) {
    struct Case {
        const char* name;
        bool unplugX;  // Y moves from index 1 to index 0
        int newIndex;
    };
    constexpr DWORD kHalf = 0x1000;
    // Commands and flash programs that take their time on the real clock
    // keep the first write going while this thread enumerates.
    Build(emulator::LatencyProfile::Realistic());
    const Case cases[] = {{"same index", false, 1}, {"renumbered", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(enumerate_(nullptr, 0), 2);
        ASSERT_NE(InstanceId(1).find("YDEV02"), std::string::npos);
        y_->WriteMemory(0, Bytes(2 * kHalf, 0xFF));  // blank, as an erase leaves it
        Bytes low = Pattern(kHalf, 0x31);
        Bytes high = Pattern(kHalf, 0x92);
        int first = -1;
        std::thread writer(
            [&] { first = ZorvexWriteDirectPhysical_(1, low.data(), 0, kHalf, nullptr, 0); });
        AwaitHeld(yMutex_.c_str());
        if (c.unplugX) {
            ASSERT_TRUE(bench_->Unplug("port1"));
        }
        int count = enumerate_(nullptr, 0);
        int second = ZorvexWriteDirectPhysical_(c.newIndex, high.data(), kHalf, kHalf, nullptr, 0);
        writer.join();
        EXPECT_EQ(count, c.unplugX ? 1 : 2);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
        EXPECT_EQ(Differing(y_->ReadMemory(0, kHalf), low), 0u);
        EXPECT_EQ(Differing(y_->ReadMemory(kHalf, kHalf), high), 0u);
    }
}

// The call read its table, then waited for Y's mutex while this thread
// (which holds it) unplugged X and enumerated: Y is index 0 now, and the
// call on old index 1 must not reach it.
TEST_F(DeviceMutexTest, ACallHeldAcrossAnEnumerationSendsNothing) {
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, yMutex_.c_str());
    ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    uint8_t resets = SoftResets();
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int held = 0;
    std::thread call([&] {
        SetEvent(started);
        held = ZorvexDeviceSoftResetPhysical_(1);
    });
    WaitForSingleObject(started, INFINITE);
    Sleep(200);  // the call has read its table and waits for the mutex
    ASSERT_TRUE(bench_->Unplug("port1"));
    EXPECT_EQ(enumerate_(nullptr, 0), 1);
    ReleaseMutex(mutex);
    call.join();
    EXPECT_EQ(held, -5);
    EXPECT_EQ(SoftResets(), resets) << "nothing sent to the device";
    EXPECT_EQ(ZorvexDeviceSoftResetPhysical_(0), 0) << "its new index reaches it";
    CloseHandle(mutex);
    CloseHandle(started);
}

// A data writer on Y's old index: the enumeration takes Y's mutex between
// two chunks, and the writer's next chunk finds its table gone.
TEST_F(DeviceMutexTest, ADataWriterEndsWhenAnEnumerationDropsItsTable) {
    platform::TestWindow window;
    constexpr DWORD kChunks = 256;
    constexpr DWORD kBytes = kChunks * 0x10000;
    auto* data = static_cast<BYTE*>(std::malloc(kBytes));
    std::memset(data, 0x6B, kBytes);
    ASSERT_EQ(ZorvexWriteCDRomDataPhysical_(1, data, kBytes, window.Handle(), kDone, 0), 0);
    ASSERT_TRUE(window.WaitForMessages(1));
    ASSERT_TRUE(bench_->Unplug("port1"));
    EXPECT_EQ(enumerate_(nullptr, 0), 1);
    std::vector<platform::RecordedMessage> posts = testing_support::PostsToTheEnd(window);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().wParam, 2u);
    EXPECT_EQ(static_cast<LONG>(posts.back().lParam), -3) << "the failure report";
    size_t written = posts.size() - 1;
    ASSERT_LT(written, kChunks);
    Bytes medium(0x10000);
    y_->Medium().Read(written * 128, 128, medium.data());
    EXPECT_EQ(medium, Bytes(0x10000, 0)) << "no chunk after the table went";
    y_->Medium().Read((written - 1) * 128, 128, medium.data());
    EXPECT_EQ(medium, Bytes(0x10000, 0x6B));
}

// Another thread (or process) holds Y's mutex for as long as it likes:
// every enumeration replaces the table at once, gives its letters, and its
// own commands to model 0x6D13 bridges pass Y over; none returns -4 after
// it replaced the table.
TEST_F(DeviceMutexTest, AnEnumerationNeverWaitsForABusyDevice) {
    using Enumeration = std::function<int(char* letters, int size)>;
    struct Case {
        const char* name;
        Enumeration run;
        std::string letters;
        bool postCommands;  // the enumeration sends the commands after its discovery
    };
    BridgeOptions x;
    x.serial = "XDEV01";
    x.model = 0x6D13;
    BridgeOptions y = x;
    y.serial = "YDEV02";
    close_();
    bench_.reset();
    emulator::BenchSpec spec = emulator::StationBench({BridgeMaker(x), BridgeMaker(y)});
    spec.devices[0].driveLetters = "E";
    spec.devices[1].driveLetters = "F";
    bench_ = std::make_unique<Bench>(spec);
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    x_ = emulator::BridgeOn(*bench_, "port1");
    y_ = emulator::BridgeOn(*bench_, "port2");
    const std::string yMutex = DeviceMutex(1);
    testing_support::Names names = testing_support::MakeNames({"DEV0"});
    const Case cases[] = {
        {"by index", [&](char* l, int s) { return enumerate_(l, s); }, "EF", true},
        {"by name",
         [&](char* l, int s) {
             return ZorvexEnumDevice_(reinterpret_cast<char(*)[260]>(names.data()), 1, l, s);
         },
         "EF", true},
        {"by drive", [&](char* l, int s) { return ZorvexForceDriveEnumDevice_(2, l, s); }, "EF",
         false},
        // The Velmo discovery does not compare the information words.
        {"Velmo", [&](char* l, int s) { return ZorvexEnumDevicePhysicalVelmo_(l, s); }, "EF",
         false},
    };
    platform::UseVirtualClock(1700000000000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MutexHolder holder(yMutex.c_str());
        char letters[8] = {'E', 'F'};  // the drives the enumeration by drive asks for
        size_t xAta = x_->AtaLog().size();
        size_t yAta = y_->AtaLog().size();
        int64_t before = platform::MonotonicMicros();
        EXPECT_EQ(c.run(letters, sizeof letters), 2);
        EXPECT_EQ(platform::MonotonicMicros() - before, 0) << "no wait for Y";
        std::string written(letters, 2);
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.letters);
        EXPECT_EQ(x_->AtaLog().size() - xAta, c.postCommands ? 2u : 0u) << "X: two IDENTIFYs";
        EXPECT_EQ(y_->AtaLog().size(), yAta) << "Y passed over";
        holder.Release();
    }
}

// Three bridges; operations on bridges 1 and 2 hold them for 14 s and 28 s
// while another thread enumerates: the enumeration and then a call on idle
// bridge 0, on the table the enumeration returned, run at once.
TEST_F(DeviceMutexTest, AnIdleDeviceRunsAtOnceBesideBusyOnesAndAnEnumeration) {
    close_();
    bench_.reset();
    BridgeOptions idle;
    idle.serial = "IDLE00";
    std::vector<testing_support::DeviceMaker> makers{BridgeMaker(idle)};
    std::vector<std::shared_ptr<testing_support::LateBridge>> busy;
    for (const char* serial : {"BUSY14", "BUSY28"}) {
        BridgeOptions options;
        options.serial = serial;
        busy.push_back(std::make_shared<testing_support::LateBridge>(options));
        makers.push_back(testing_support::ChipMaker(busy.back()));
    }
    bench_ = std::make_unique<Bench>(emulator::StationBench(makers));
    ASSERT_EQ(enumerate_(nullptr, 0), 3);
    platform::UseVirtualClock(1700000000000000);
    struct Operation {
        decltype(&ZorvexGetChipInfoDataPhysical) chipData;
        int index;
        int result = 1;
    } operations[] = {{ZorvexGetChipInfoDataPhysical_, 1}, {ZorvexGetChipInfoDataPhysical_, 2}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        busy[i]->Arm(zorvex::wire::kChipInfo, 14000 * (i + 1));
        threads[i] = CreateThread(
            nullptr, 0,
            [](LPVOID context) -> DWORD {
                auto* o = static_cast<Operation*>(context);
                BYTE info[16];
                o->result = o->chipData(o->index, info);
                return 0;
            },
            &operations[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
        busy[i]->AwaitLateCommand();
    }
    int64_t before = platform::MonotonicMicros();
    int found = 0;
    std::thread([&] { found = enumerate_(nullptr, 0); }).join();
    BYTE info[16] = {};
    int idleResult = ZorvexGetChipInfoDataPhysical_(0, info);
    int64_t spent = platform::MonotonicMicros() - before;
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }
    EXPECT_EQ(found, 3);
    EXPECT_EQ(idleResult, 0);
    EXPECT_EQ(spent, 0) << "neither waited for the busy bridges";
    EXPECT_EQ(operations[0].result, 0);
    EXPECT_EQ(operations[1].result, 0);
}

// ZorvexStopApp builds its own table by name (Y alone, at index 0) while
// another thread holds Y's mutex for a long operation: no command reaches
// Y until that operation ends, and then the next call's command does.
TEST_F(DeviceMutexTest, StopAppSendsNothingBesideTheDevicesOperation) {
    auto stopApp = ZORVEX_EXPORT(lib_, ZorvexStopApp);
    const char names[1][260] = {"YDEV02"};
    platform::UseVirtualClock(1700000000000000);
    int controls = y_->ControlCount();
    {
        MutexHolder operation(yMutex_.c_str());
        EXPECT_EQ(stopApp(names, 1, 0x55AA), 0);
        EXPECT_EQ(y_->ControlCount(), controls) << "nothing beside the operation";
    }
    EXPECT_EQ(stopApp(names, 1, 0x55AA), 0);
    EXPECT_EQ(y_->ControlCount(), controls + 1);
    EXPECT_EQ(y_->ApValue(), 0x55AA);
    EXPECT_EQ(x_->ControlCount(), 0) << "X is not named";
}

// Eight fresh devices of a batch carry one serial number, and a bridge with
// a CD-ROM unit has two records in the Velmo table: each device has one
// mutex of its own, so the other seven answer at once while one of them is
// busy, and the two records of one bridge wait for each other.
TEST_F(DeviceMutexTest, EachDeviceHasOneMutexOfItsOwn) {
    close_();
    bench_.reset();
    std::vector<testing_support::DeviceMaker> makers;
    for (int i = 0; i < 8; ++i) {
        BridgeOptions fresh;
        fresh.serial = "FRESH0001";
        makers.push_back(BridgeMaker(fresh));
    }
    bench_ = std::make_unique<Bench>(emulator::StationBench(makers));
    ASSERT_EQ(enumerate_(nullptr, 0), 8);
    std::set<std::string> mutexes;
    for (int i = 0; i < 8; ++i) {
        mutexes.insert(DeviceMutex(i));
    }
    EXPECT_EQ(mutexes.size(), 8u) << "one serial, eight devices";
    platform::UseVirtualClock(1700000000000000);
    {
        MutexHolder busy(DeviceMutex(3).c_str());
        int64_t before = platform::MonotonicMicros();
        for (int i = 0; i < 8; ++i) {
            BYTE info[16] = {};
            if (i != 3) {
                EXPECT_EQ(ZorvexGetChipInfoDataPhysical_(i, info), 0) << "device " << i;
            }
        }
        EXPECT_EQ(platform::MonotonicMicros() - before, 0);
    }
    platform::UseRealClock();

    close_();
    bench_.reset();
    BridgeOptions twoUnits;
    twoUnits.serial = "TWOUNITS";
    twoUnits.cdromUnit = true;
    bench_ = std::make_unique<Bench>(emulator::StationBench({BridgeMaker(twoUnits)}));
    ASSERT_EQ(ZorvexEnumDevicePhysicalVelmo_(nullptr, 0), 2) << "the disk and the CD-ROM";
    EXPECT_EQ(DeviceMutex(0), DeviceMutex(1));
    platform::UseVirtualClock(1700000000000000);
    MutexHolder busy(DeviceMutex(0).c_str());
    for (int i = 0; i < 2; ++i) {
        BYTE info[16] = {};
        EXPECT_EQ(ZorvexGetChipInfoDataPhysical_(i, info), -4) << "record " << i;
    }
}

// Two processes emulate the same bench in the same plug order; the second
// numbers bridge Y 0 (its table holds Y alone), the first 1. While the
// first's operation holds Y for 2 s, the second's call on Y waits for it.
// On the real clock: virtual time is per process.
TEST(DeviceMutexProcessesTest, ASecondProcessWaitsForTheFirstsOperationOnOneBridge) {
    platform::UseRealClock();
    BridgeOptions x;
    x.serial = "XDEV01";
    BridgeOptions yOptions;
    yOptions.serial = "YDEV02";
    auto y = std::make_shared<testing_support::LateBridge>(yOptions);
    emulator::BenchSpec spec =
        emulator::StationBench({BridgeMaker(x), testing_support::ChipMaker(y)});
    spec.devices[0].driveLetters = "E";
    spec.devices[1].driveLetters = "F";
    Bench bench(spec);
    testing_support::ZorvexLibrary lib;
    auto chipData = ZORVEX_EXPORT(lib, ZorvexGetChipInfoDataPhysical);
    ASSERT_EQ(ZORVEX_EXPORT(lib, ZorvexEnumDevicePhysical)(nullptr, 0), 2);

    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    char program[] = SECOND_STATION;
    char* argv[] = {program, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* in = ::fdopen(fromChild[0], "r");
    FILE* out = ::fdopen(toChild[1], "w");
    int theirs = 0;
    EXPECT_EQ(std::fscanf(in, "ready %d", &theirs), 1);
    EXPECT_EQ(theirs, 1) << "Y alone in the second table, at index 0";

    y->Arm(zorvex::wire::kChipInfo, 2000);
    int ours = 1;
    std::thread operation([&] {
        BYTE info[16];
        ours = chipData(1, info);
    });
    y->AwaitLateCommand();
    std::fputs("go\n", out);
    std::fflush(out);
    int result = 1;
    long long waitedMs = 0;
    EXPECT_EQ(std::fscanf(in, "%d %lld", &result, &waitedMs), 2);
    operation.join();
    std::fclose(out);
    std::fclose(in);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(ours, 0);
    EXPECT_EQ(result, 0);
    EXPECT_GE(waitedMs, 1000) << "the second call waited for the first's operation on Y";
    ZORVEX_EXPORT(lib, ZorvexCloseDevicePhysical)();
}

}  // namespace
