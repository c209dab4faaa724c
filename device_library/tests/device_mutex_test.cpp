// One operation per device while other threads enumerate again: a device
// whose index changes keeps its operations apart, a call held at its mutex
// across an enumeration sends nothing on the dropped table, a data writer
// whose table went ends with its failure report, and an enumeration that
// cannot have a device's mutex in time leaves the old table as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "library_test.h"
#include "platform/clock.h"
#include "platform/test_window.h"
#include "win32/sync.h"
#include "win32/time.h"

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
    }
    void TearDown() override {
        LibraryTest::TearDown();
        bench_.reset();
        platform::UseRealClock();
    }

    // Returns once another thread holds the device mutex of the index.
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
    emulator::Bridge* y_ = nullptr;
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
        AwaitHeld("DeviceIndex_01");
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
    HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "DeviceIndex_01");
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

// Y's mutex is held longer than the enumeration waits (2 x 5000 ms): every
// enumeration that would replace the table gives up, and the table, its
// handles and the letters stay as they were.
TEST_F(DeviceMutexTest, AnEnumerationThatCannotHaveADeviceLeavesTheTable) {
    using Enumeration = std::function<int(char* letters, int size)>;
    struct Case {
        const char* name;
        Enumeration run;
        int timedOut;
    };
    testing_support::Names names = testing_support::MakeNames({"DEV0"});
    const Case cases[] = {
        {"by index", [&](char* l, int s) { return enumerate_(l, s); }, -4},
        {"by name",
         [&](char* l, int s) {
             return ZorvexEnumDevice_(reinterpret_cast<char(*)[260]>(names.data()), 1, l, s);
         },
         -4},
        {"by drive", [&](char* l, int s) { return ZorvexForceDriveEnumDevice_(2, l, s); }, -4},
        {"Velmo", [&](char* l, int s) { return ZorvexEnumDevicePhysicalVelmo_(l, s); },
         static_cast<int>(0xE6010006)},
    };
    platform::UseVirtualClock(1700000000000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char rowE[32] = {};
        int listed = ZorvexGetDriveList_('E', rowE, sizeof rowE);
        ASSERT_GT(listed, 0);
        std::string type = Type(0);
        MutexHolder holder("DeviceIndex_01");
        char letters[8];
        std::memset(letters, 0x55, sizeof letters);
        letters[0] = 'E';  // the drives the enumeration by drive asks for
        letters[1] = 'F';
        const std::string given(letters, sizeof letters);
        int64_t before = platform::MonotonicMicros();
        EXPECT_EQ(c.run(letters, sizeof letters), c.timedOut);
        EXPECT_EQ(platform::MonotonicMicros() - before, 10'000'000) << "2 x 5000 ms for Y";
        EXPECT_EQ(std::string(letters, sizeof letters), given);
        char rowAfter[32] = {};
        EXPECT_EQ(ZorvexGetDriveList_('E', rowAfter, sizeof rowAfter), listed);
        EXPECT_STREQ(rowAfter, rowE) << "the drive-letter rows stay";
        EXPECT_EQ(Type(0), type) << "index forms on the old table still work";
        BYTE info[16] = {};
        EXPECT_EQ(ZorvexGetChipInfoDataPhysical_(0, info), 0) << "X's handle and mutex are open";
        holder.Release();
        EXPECT_FALSE(Type(1).empty());
    }
}

}  // namespace
