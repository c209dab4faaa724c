// The real library against the emulated machine, through its exports
// only: discovery on benches of bridges and hubs, port data, letters,
// removal with and without a veto, per-device locks in parallel and their
// time-outs, and the table's lifetime under concurrent enumeration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "recording_bridge.h"
#include "win32/file.h"
#include "win32/sync.h"
#include "zorvex_library.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::UsbSpeed;
using testing_support::BridgeSpec;
using testing_support::MakeBridge;
using testing_support::ZorvexLibrary;

std::function<std::shared_ptr<emulator::UsbDevice>()> Bridge(BridgeSpec spec) {
    return [spec] { return MakeBridge(spec, nullptr); };
}

struct PortData {
    DWORD port, hubPort, hubPortCount, speed;
};

class IntegrationTest : public ::testing::Test {
protected:
    ZorvexLibrary lib_;
    decltype(&ZorvexEnumDevicePhysical) enumerate_ = ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysical);
    decltype(&ZorvexCloseDevicePhysical) close_ = ZORVEX_EXPORT(lib_, ZorvexCloseDevicePhysical);
    decltype(&ZorvexGetUsbPortInfoPhysical) portInfo_ =
        ZORVEX_EXPORT(lib_, ZorvexGetUsbPortInfoPhysical);
    decltype(&ZorvexGetChipInfoPhysical) chipInfo_ = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoPhysical);
    decltype(&ZorvexGetInstanceIDPhysical) instanceId_ =
        ZORVEX_EXPORT(lib_, ZorvexGetInstanceIDPhysical);

    PortData Port(int index) {
        PortData data{};
        EXPECT_EQ(portInfo_(index, &data.port, &data.hubPort, &data.hubPortCount, &data.speed), 0);
        return data;
    }
    std::string InstanceId(int index) {
        char id[261] = {};
        EXPECT_EQ(instanceId_(index, id, 260, nullptr, 0), 0);
        return id;
    }
    void TearDown() override { close_(); }
};

TEST_F(IntegrationTest, EightBridgesOnTheStationHub) {
    std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
    for (int i = 1; i <= 8; ++i) {
        makers.push_back(Bridge({"SN000" + std::to_string(i)}));
    }
    BenchSpec spec = emulator::StationBench(makers);
    spec.devices[5].speed = UsbSpeed::High;
    Bench bench(spec);

    EXPECT_EQ(enumerate_(nullptr, 0), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        PortData port = Port(i);
        EXPECT_EQ(port.hubPortCount, 8u);
        EXPECT_EQ(port.port, port.hubPort) << "the hub's ports are the only ones counted first";
        EXPECT_EQ(port.speed, port.hubPort == 6 ? 2u : 3u);
        DWORD chip = 0;
        DWORD firmware = 0;
        EXPECT_EQ(chipInfo_(i, &chip, &firmware), 0);
        EXPECT_EQ(chip, static_cast<DWORD>(ZORVEX_VENDOR_ID) << 16 | 0x4F64);
        EXPECT_EQ(firmware, 0x01020304u);
    }
    EXPECT_EQ(close_(), 0);
    DWORD port = 0;
    EXPECT_EQ(portInfo_(0, &port, nullptr, nullptr, nullptr), -5) << "closed table";
}

TEST_F(IntegrationTest, BridgesBehindTwoLevelsOfHubsAndUnitsFolded) {
    BenchSpec spec;
    spec.controllers.push_back({});
    emulator::HubSpec outer{"outer", "root", 2, {}};
    outer.options.ports = 4;
    emulator::HubSpec inner{"inner", "outer", 3, {}};
    inner.options.ports = 2;
    spec.hubs = {outer, inner};
    spec.devices = {
        {"a", "root", 1, UsbSpeed::Super, true, Bridge({"A0001"}), {}},
        {"b", "inner", 2, UsbSpeed::High, true, Bridge({"B0001", 0x4F64, true}), {}},
        {"c", "outer", 4, UsbSpeed::Super, true, Bridge({"C0001", 0x4F64, false, true}), {}},
        // A serial that begins another's stays a device of its own.
        {"d", "root", 4, UsbSpeed::Super, true, Bridge({"A00011"}), {}},
    };
    Bench bench(spec);
    ASSERT_EQ(enumerate_(nullptr, 0), 3) << "the plain disk of another maker is left out";
    std::map<std::string, PortData> byDevice;
    auto type = ZORVEX_EXPORT(lib_, ZorvexEnumDeviceType);
    for (int i = 0; i < 3; ++i) {
        std::string id = InstanceId(i);
        byDevice[id.substr(id.rfind('\\') + 1, 6)] = Port(i);
        char text[32];
        EXPECT_EQ(type(i, text, sizeof text), 0);
        EXPECT_STREQ(text, "USB DISK");
        EXPECT_EQ(type(i, text, 8), -2) << "the text and its zero need 9 bytes";
    }
    // Root: port 1 (1); outer hub 1, 2 (2, 3); inner 1, 2 (4, 5); outer 4 (6); root 3, 4 (7, 8).
    ASSERT_EQ(byDevice.count("A0001&"), 1u);
    EXPECT_EQ(byDevice["A0001&"].port, 1u);
    EXPECT_EQ(byDevice["A0001&"].hubPortCount, 4u);
    ASSERT_EQ(byDevice.count("B0001&"), 1u);
    EXPECT_EQ(byDevice["B0001&"].port, 5u);
    EXPECT_EQ(byDevice["B0001&"].hubPort, 2u);
    EXPECT_EQ(byDevice["B0001&"].hubPortCount, 2u);
    EXPECT_EQ(byDevice["B0001&"].speed, 2u);
    ASSERT_EQ(byDevice.count("A00011"), 1u);
    EXPECT_EQ(byDevice["A00011"].port, 8u);
}

TEST_F(IntegrationTest, IndexAndLetterFormsRefuseWhatNamesNoDevice) {
    Bench bench(emulator::StationBench({Bridge({"L0001"})}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    char letter = 'x';
    EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexGetIndexLetter)(0, &letter), -5);
    EXPECT_EQ(letter, 0) << "no volume, no letter";
    DWORD chip = 0;
    DWORD firmware = 0;
    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexGetChipInfo);
    EXPECT_EQ(byLetter(0, &chip, &firmware), -5) << "the letter 0 names no device";
    EXPECT_EQ(byLetter('Q', &chip, &firmware), -5);
    EXPECT_EQ(chipInfo_(1, &chip, &firmware), -5);
    EXPECT_EQ(chipInfo_(-1, &chip, &firmware), -5);
    BYTE inquiry[36];
    auto inquire = ZORVEX_EXPORT(lib_, ZorvexInquiryPhysical);
    EXPECT_EQ(inquire(0, inquiry, 35), -2);
    EXPECT_EQ(inquire(0, inquiry, 36), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 8, 8), "Quantrel");
    BYTE block[16] = {};
    EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexGetChipInfoDataPhysical)(0, block), 0);
    EXPECT_EQ(block[3], 0x64);
    char id[8];
    EXPECT_EQ(instanceId_(0, id, 7, nullptr, 0), -2);
}

TEST_F(IntegrationTest, SafeRemovalWithAndWithoutAVeto) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge({"R0001"}), Bridge({"R0002"})}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    auto remove = ZORVEX_EXPORT(lib_, ZorvexSafetyRemovePhysical);
    // A program holding the second disk open vetoes its removal.
    auto paths = testing_support::DiskInterfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    int vetoed = InstanceId(1).find("R0002") != std::string::npos ? 1 : 0;
    std::string held;
    for (const std::string& path : paths) {
        if (strcasestr(path.c_str(), "R0002")) {
            held = path;
        }
    }
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    int64_t before = platform::MonotonicMicros();
    EXPECT_EQ(remove(vetoed), -3);
    EXPECT_EQ(platform::MonotonicMicros() - before, 10 * 500000) << "ten tries, 500 ms apart";
    CloseHandle(holder);
    EXPECT_EQ(remove(1 - vetoed), 0);
    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(enumerate_(nullptr, 0), 1) << "the removed device is gone, the vetoed one stays";
    platform::UseRealClock();
}

TEST_F(IntegrationTest, DeviceCallsRunInParallelAndTimeOutOnTheirOwnMutex) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge({"P0001"}), Bridge({"P0002"})}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "DeviceIndex_01");
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(ready);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    WaitForSingleObject(ready, INFINITE);
    HANDLE waiterDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int waited = 0;
    int64_t before = platform::MonotonicMicros();
    int64_t after = 0;
    std::thread waiter([&] {
        DWORD chip = 0;
        DWORD firmware = 0;
        waited = chipInfo_(1, &chip, &firmware);
        after = platform::MonotonicMicros();
        SetEvent(waiterDone);
    });
    DWORD chip = 0;
    DWORD firmware = 0;
    EXPECT_EQ(chipInfo_(0, &chip, &firmware), 0) << "another device's call goes on";
    WaitForSingleObject(waiterDone, INFINITE);  // a platform wait: virtual time moves on
    waiter.join();
    CloseHandle(waiterDone);
    EXPECT_EQ(waited, -4);
    EXPECT_EQ(after - before, 2 * 5000 * 1000) << "count x 5000 ms";
    SetEvent(release);
    holder.join();
    EXPECT_EQ(chipInfo_(1, &chip, &firmware), 0);
    CloseHandle(ready);
    CloseHandle(release);
    platform::UseRealClock();
}

// Per-device calls copy their record while other threads close and
// rebuild the table; under the asan preset a freed table would show.
TEST_F(IntegrationTest, TableSurvivesConcurrentEnumerationAndClose) {
    Bench bench(emulator::StationBench({Bridge({"T0001"}), Bridge({"T0002"}), Bridge({"T0003"})}));
    std::atomic<bool> stop{false};
    std::thread rebuilder([&] {
        for (int round = 0; round < 40; ++round) {
            int found = enumerate_(nullptr, 0);
            EXPECT_TRUE(found == 3 || found == -4) << found;
            if (round % 2) {
                close_();
            }
        }
        stop = true;
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&, t] {
            while (!stop) {
                DWORD a = 0;
                DWORD b = 0;
                int r = chipInfo_(t, &a, &b);
                EXPECT_TRUE(r == 0 || r == -5 || r == -4) << r;
                r = portInfo_(t, &a, nullptr, nullptr, nullptr);
                EXPECT_TRUE(r == 0 || r == -5 || r == -4) << r;
                BYTE block[16];
                r = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoDataPhysical)(t, block);
                EXPECT_TRUE(r == 0 || r == -5 || r == -4 || r == -3) << r;
            }
        });
    }
    rebuilder.join();
    for (auto& caller : callers) {
        caller.join();
    }
}

}  // namespace
