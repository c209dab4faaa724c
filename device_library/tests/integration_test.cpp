// The real library against the emulated machine and its emulated bridges,
// through the exports only: discovery on the default bench, behind nested
// hubs, of folded disk and CD-ROM units and of disks on other buses; port
// data and letters from the mount table; removal with and without a veto;
// per-device locks in parallel and their time-outs; the table's lifetime
// under concurrent enumeration; the device I/O service route.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "emulator/bridge/other_disks.h"
#include "emulator/device_io_service.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/device_io_pipe.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/pipe.h"
#include "recording_bridge.h"
#include "win32/file.h"
#include "win32/guid.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"
#include "win32/usbioctl.h"
#include "zorvex/wire.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeOptions;
using emulator::UsbSpeed;
using testing_support::BridgeMaker;
using Maker = testing_support::DeviceMaker;

BridgeOptions Options(const std::string& serial) {
    BridgeOptions options;
    options.serial = serial;
    return options;
}

Maker Bridge(const std::string& serial) {
    return BridgeMaker(Options(serial));
}

struct PortData {
    DWORD port, hubPort, hubPortCount, speed;
};

constexpr DWORD kChipWord = static_cast<DWORD>(wire::kVendorId) << 16 | wire::kDefaultModel;

class IntegrationTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexGetUsbPortInfoPhysical) portInfo_ =
        ZORVEX_EXPORT(lib_, ZorvexGetUsbPortInfoPhysical);
    decltype(&ZorvexGetChipInfoPhysical) chipInfo_ = ZORVEX_EXPORT(lib_, ZorvexGetChipInfoPhysical);
    decltype(&ZorvexGetChipInfoDataPhysical) chipData_ =
        ZORVEX_EXPORT(lib_, ZorvexGetChipInfoDataPhysical);
    decltype(&ZorvexGetDriveList) driveList_ = ZORVEX_EXPORT(lib_, ZorvexGetDriveList);

    PortData Port(int index) {
        PortData data{};
        EXPECT_EQ(portInfo_(index, &data.port, &data.hubPort, &data.hubPortCount, &data.speed), 0);
        return data;
    }
    std::string DriveList(char letter) {
        char list[32];
        std::memset(list, 0x55, sizeof list);
        int n = driveList_(letter, list, sizeof list);
        return n > 0 ? std::string(list, n) : std::string();
    }
};

TEST_F(IntegrationTest, DefaultBenchGivesEightBridgesWithLettersEToL) {
    BenchSpec spec = emulator::DefaultBench();
    spec.devices[5].speed = UsbSpeed::High;
    Bench bench(spec);
    char letters[32];
    std::memset(letters, 0x55, sizeof letters);
    ASSERT_EQ(enumerate_(letters, sizeof letters), 8);
    std::set<char> seen;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        PortData port = Port(i);
        EXPECT_EQ(port.hubPortCount, 8u);
        EXPECT_EQ(port.port, port.hubPort) << "the station hub's ports are the only ones counted";
        EXPECT_EQ(port.speed, port.hubPort == 6 ? 2u : 3u);
        // The bench mounts the bridge on hub port p at the p-th letter from E.
        char expected = static_cast<char>('E' + port.hubPort - 1);
        EXPECT_EQ(letters[i], expected);
        char letter = 0;
        EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexGetIndexLetter)(i, &letter), 0);
        EXPECT_EQ(letter, expected);
        EXPECT_EQ(DriveList(expected), std::string(1, expected));
        EXPECT_NE(InstanceId(i).find(emulator::DefaultBenchSerial(port.hubPort)),
                  std::string::npos);
        DWORD chip = 0;
        DWORD firmware = 0;
        EXPECT_EQ(chipInfo_(i, &chip, &firmware), 0);
        EXPECT_EQ(chip, kChipWord);
        EXPECT_EQ(firmware, BridgeOptions{}.romVersion);  // no firmware yet: the ROM code runs
        seen.insert(letters[i]);
    }
    EXPECT_EQ(seen, (std::set<char>{'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}));
    for (int i = 8; i < 32; ++i) {
        EXPECT_EQ(letters[i], 0) << i;
    }

    // The letter forms reach the same device; lower case and unknown letters none.
    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexGetChipInfo);
    DWORD chip = 0;
    DWORD firmware = 0;
    EXPECT_EQ(byLetter('G', &chip, &firmware), 0);
    EXPECT_EQ(chip, kChipWord);
    EXPECT_EQ(byLetter('g', &chip, &firmware), -5);
    EXPECT_EQ(byLetter('Q', &chip, &firmware), -5);
    EXPECT_EQ(byLetter(0, &chip, &firmware), -5) << "the letter 0 names no device";
    unsigned short vid = 0;
    unsigned short pid = 0;
    EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexGetCustomerVidPid)('E', &vid, &pid), 0);
    EXPECT_EQ(vid, wire::kVendorId);

    BYTE inquiry[36];
    auto inquire = ZORVEX_EXPORT(lib_, ZorvexInquiryPhysical);
    EXPECT_EQ(inquire(0, inquiry, 35), -2);
    EXPECT_EQ(inquire(0, inquiry, 36), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry) + 8, 8), "Quantrel");
    char id[8];
    EXPECT_EQ(instanceId_(0, id, 7, nullptr, 0), -2);

    // The drive list: too small a buffer, an empty row, a row left after a close.
    char list[32];
    std::memset(list, 0x55, sizeof list);
    EXPECT_EQ(driveList_('E', list, 31), -2);
    EXPECT_EQ(driveList_('Q', list, 32), 0);
    EXPECT_EQ(static_cast<uint8_t>(list[0]), 0x55) << "an empty row leaves the list untouched";

    // Too small a letters buffer: -2, the table stays built until closed.
    EXPECT_EQ(enumerate_(letters, 2), -2);
    EXPECT_EQ(chipInfo_(7, &chip, &firmware), 0);
    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(driveList_('E', list, 32), 0) << "the row names no device of the closed table";
    EXPECT_EQ(chipInfo_(0, &chip, &firmware), -5) << "closed table";
}

TEST_F(IntegrationTest, DriveEnumerationBuildsRecordsFromLettersAlone) {
    Bench bench(emulator::DefaultBench());
    auto force = ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice);
    char letters[32] = {'E', 'Z', 'H'};
    EXPECT_EQ(force(3, letters, 1), -2) << "two devices, room for one letter";
    for (int size : {0, -1, INT32_MIN}) {
        char one[1] = {'E'};
        EXPECT_EQ(force(1, one, size), -2) << "no room for a letter: " << size;
        EXPECT_EQ(one[0], 'E');
    }
    std::memcpy(letters, "EZH", 3);
    ASSERT_EQ(force(3, letters, sizeof letters), 2);
    EXPECT_EQ(std::string(letters, 3), std::string("EH\0", 3));
    DWORD chip = 0;
    DWORD firmware = 0;
    EXPECT_EQ(chipInfo_(0, &chip, &firmware), -15) << "no bus type: not USB mass storage";
    EXPECT_EQ(Type(1), "");
    BYTE block[16] = {};
    EXPECT_EQ(chipData_(0, block), -15);
}

TEST_F(IntegrationTest, BridgesBehindTwoLevelsOfHubs) {
    BenchSpec spec;
    spec.controllers.push_back({});
    emulator::HubSpec outer{"outer", "root", 2, {}};
    outer.options.ports = 4;
    emulator::HubSpec inner{"inner", "outer", 3, {}};
    inner.options.ports = 2;
    spec.hubs = {outer, inner};
    emulator::UsbDiskSpec plain;
    plain.serial = "C0001";
    spec.devices = {
        {"a", "root", 1, UsbSpeed::Super, true, Bridge("A0001"), {}},
        {"b", "inner", 2, UsbSpeed::High, true, Bridge("B0001"), {}},
        {"c",
         "outer",
         4,
         UsbSpeed::Super,
         true,
         [plain] { return emulator::MakeUsbDisk(plain); },
         {}},
        // A serial that begins another's stays a device of its own.
        {"d", "root", 4, UsbSpeed::Full, true, Bridge("A00011"), {}},
    };
    Bench bench(spec);
    ASSERT_EQ(enumerate_(nullptr, 0), 3) << "the plain disk answers no chip information";
    std::map<std::string, PortData> byDevice;
    for (int i = 0; i < 3; ++i) {
        std::string id = InstanceId(i);
        byDevice[id.substr(id.rfind('\\') + 1, 6)] = Port(i);
        EXPECT_EQ(Type(i), "USB DISK");
        char text[8];
        EXPECT_EQ(type_(i, text, sizeof text), -2) << "the text and its zero need 9 bytes";
    }
    // Counted in scan order, hub ports skipped: root 1 (1); outer 1, 2 (2, 3);
    // inner 1, 2 (4, 5); outer 4 (6); root 3, 4 (7, 8).
    ASSERT_EQ(byDevice.count("A0001&"), 1u);
    EXPECT_EQ(byDevice["A0001&"].port, 1u);
    EXPECT_EQ(byDevice["A0001&"].hubPortCount, 4u);
    EXPECT_EQ(byDevice["A0001&"].speed, 3u);
    ASSERT_EQ(byDevice.count("B0001&"), 1u);
    EXPECT_EQ(byDevice["B0001&"].port, 5u);
    EXPECT_EQ(byDevice["B0001&"].hubPort, 2u);
    EXPECT_EQ(byDevice["B0001&"].hubPortCount, 2u);
    EXPECT_EQ(byDevice["B0001&"].speed, 2u);
    ASSERT_EQ(byDevice.count("A00011"), 1u);
    EXPECT_EQ(byDevice["A00011"].port, 8u);
    EXPECT_EQ(byDevice["A00011"].hubPort, 4u);
    EXPECT_EQ(byDevice["A00011"].speed, 1u);
}

// Port numbers run on across a second controller found by its interface
// path alone; an old hub answers only the plain connection request (full
// or low speed); a port whose status is a failure, or whose driver key
// cannot be read, is counted but gives its device no port data.
TEST_F(IntegrationTest, PortDataOverTwoControllersAnOldHubAndFailedPorts) {
    BenchSpec spec;
    spec.controllers = {{"rootA", {0, true, 4, true}}, {"rootB", {-1, true, 2, true}}};
    emulator::HubSpec old{"old", "rootA", 2, {}};
    old.options.ports = 3;
    old.options.superSpeed = false;
    old.options.exQueryFails = true;
    spec.hubs = {old};
    spec.devices = {
        {"a", "rootA", 1, UsbSpeed::Super, true, Bridge("TA0001"), {}},
        {"b", "old", 1, UsbSpeed::High, true, Bridge("TB0001"), {}},
        {"c", "old", 2, UsbSpeed::High, true, Bridge("TC0001"), {}},
        {"d", "old", 3, UsbSpeed::High, true, Bridge("TD0001"), {}},
        {"e", "rootB", 2, UsbSpeed::Super, true, Bridge("TE0001"), {}},
    };
    Bench bench(spec);
    bench.Hub("old")->SetFaults(2, {DeviceFailedEnumeration, false});
    bench.Hub("old")->SetFaults(3, {std::nullopt, true});
    ASSERT_EQ(enumerate_(nullptr, 0), 5);
    std::map<std::string, PortData> byDevice;
    for (int i = 0; i < 5; ++i) {
        std::string id = InstanceId(i);
        byDevice[id.substr(id.rfind('\\') + 1, 6)] = Port(i);
    }
    // Scan order: rootA 1 (1); old 1, 2, 3 (2, 3, 4); rootA 3, 4 (5, 6);
    // rootB 1, 2 (7, 8).
    const std::map<std::string, std::vector<DWORD>> expected = {
        {"TA0001", {1, 1, 4, 3}}, {"TB0001", {2, 1, 3, 1}}, {"TC0001", {0, 0, 0, 0}},
        {"TD0001", {0, 0, 0, 0}}, {"TE0001", {8, 2, 2, 3}},
    };
    for (const auto& [serial, data] : expected) {
        SCOPED_TRACE(serial);
        ASSERT_EQ(byDevice.count(serial), 1u);
        const PortData& got = byDevice[serial];
        EXPECT_EQ((std::vector<DWORD>{got.port, got.hubPort, got.hubPortCount, got.speed}), data);
    }
}

TEST_F(IntegrationTest, DiskAndCdromUnitsFoldIntoOneDevice) {
    BridgeOptions options = Options("CD0001");
    options.cdromUnit = true;
    BenchSpec spec = emulator::StationBench({BridgeMaker(options), Bridge("SOLO01")});
    spec.devices[0].driveLetters = "GH";
    spec.devices[1].driveLetters = "M";
    Bench bench(spec);
    char letters[32] = {};
    ASSERT_EQ(enumerate_(letters, sizeof letters), 2) << "the CD-ROM unit joins its disk";
    EXPECT_EQ(std::string(letters), "GM");
    EXPECT_EQ(Type(0), "USB DISK");
    EXPECT_EQ(DriveList('G'), "GH") << "the CD-ROM's letter follows the disk's";
    EXPECT_EQ(DriveList('H'), "") << "the CD-ROM's letter is no device's first letter";
    EXPECT_EQ(DriveList('M'), "M");
    EXPECT_NE(InstanceId(0).find("CD0001"), std::string::npos);
}

// A unit that calls itself AUTO-RUN is skipped as a disk; its CD-ROM unit
// still makes it a device of the table.
TEST_F(IntegrationTest, AutoRunDisksAreSkipped) {
    BridgeOptions autoRun = Options("AR0001");
    autoRun.vendor = "AUTO-RUN";
    BridgeOptions withCdrom = autoRun;
    withCdrom.serial = "AR0002";
    withCdrom.cdromUnit = true;
    Bench bench(
        emulator::StationBench({BridgeMaker(autoRun), BridgeMaker(withCdrom), Bridge("PL0001")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    std::multiset<std::string> seen;
    for (int i = 0; i < 2; ++i) {
        std::string id = InstanceId(i);
        seen.insert(id.substr(id.rfind('\\') + 1, 6) + " " + Type(i));
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"AR0002 USB CDROM", "PL0001 USB DISK"}));
}

// A device class list that cannot be had ends discovery with -3; the next
// enumeration, with the list back, finds every device.
TEST_F(IntegrationTest, AFailingCdromClassListFailsTheEnumeration) {
    Bench bench(emulator::StationBench({Bridge("CL0001"), Bridge("CL0002")}));
    platform::machine::SetClassListFailure(GUID_DEVINTERFACE_CDROM, true);
    EXPECT_EQ(enumerate_(nullptr, 0), -3);
    platform::machine::SetClassListFailure(GUID_DEVINTERFACE_CDROM, false);
    EXPECT_EQ(enumerate_(nullptr, 0), 2);
}

TEST_F(IntegrationTest, DisksOnIdeScsiAndSbp2Buses) {
    using emulator::IdentityEndpoint;
    // By SMART, by the miniport request, and by the GPIO channel when
    // neither identify request is answered.
    testing_support::OtherBusDisks disks({IdentityEndpoint::Answers{false, true, false},
                                          IdentityEndpoint::Answers{false, false, true},
                                          IdentityEndpoint::Answers{}});
    ASSERT_TRUE(disks.Attached());

    int count = enumerate_(nullptr, 0);
    ASSERT_EQ(count, 5) << "the IDE disk of another maker is left out";
    std::multiset<std::string> types;
    for (int i = 0; i < count; ++i) {
        types.insert(Type(i));
    }
    EXPECT_EQ(types, (std::multiset<std::string>{"ATA DISK", "SCSI DISK", "SCSI DISK", "SCSI DISK",
                                                 "USB"}))
        << "an IEEE 1394 unit's id names no class";
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        std::string type = Type(i);
        DWORD chip = 0;
        DWORD firmware = 0;
        int result = chipInfo_(i, &chip, &firmware);
        if (type == "USB") {
            EXPECT_EQ(result, 0) << "an IEEE 1394 unit counts as USB mass storage";
            EXPECT_EQ(chip, kChipWord);
            unsigned short vid = 1;
            unsigned short pid = 1;
            EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexGetCustomerVidPidPhysical)(i, &vid, &pid), 0);
            EXPECT_EQ(vid, 0u) << "no USB ids";
        } else {
            EXPECT_EQ(result, -15);
        }
    }
}

TEST_F(IntegrationTest, SafeRemovalWithAndWithoutAVeto) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge("R0001"), Bridge("R0002")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    auto remove = ZORVEX_EXPORT(lib_, ZorvexSafetyRemovePhysical);
    // A program holding the second disk open vetoes its removal.
    int vetoed = InstanceId(1).find("R0002") != std::string::npos ? 1 : 0;
    std::string held;
    for (const std::string& path : testing_support::DiskInterfacePaths()) {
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
    ASSERT_EQ(enumerate_(nullptr, 0), 1) << "the removed device is gone, the vetoed one stays";
    EXPECT_NE(InstanceId(0).find("R0002"), std::string::npos);
    platform::UseRealClock();
}

// A soft reset takes the bridge off the bus and leaves the table as it
// was: the record's commands fail until the caller has closed, rescanned
// and enumerated again after the bridge's reset time, and then the bridge
// is listed last.
TEST_F(IntegrationTest, ASoftResetNeedsANewEnumerationAndMayMoveTheDevice) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge("T0001"), Bridge("T0002")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    ASSERT_NE(InstanceId(0).find("T0001"), std::string::npos);
    auto reset = ZORVEX_EXPORT(lib_, ZorvexDeviceSoftResetPhysical);
    auto rescan = ZORVEX_EXPORT(lib_, ZorvexForceScanHardwareChanges);
    BYTE info[16] = {};
    ASSERT_EQ(reset(0), 0);
    EXPECT_EQ(chipData_(0, info), -3) << "the record still names the bridge as it was";
    EXPECT_EQ(reset(0), -3) << "not carried";
    EXPECT_EQ(chipData_(1, info), 0) << "the other device is not touched";
    EXPECT_EQ(reset(2), -5);
    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(enumerate_(nullptr, 0), 1) << "still restarting";
    EXPECT_EQ(close_(), 0);
    Sleep(static_cast<DWORD>(Options("").softResetMicros / 1000));
    EXPECT_EQ(rescan(), 0);
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    EXPECT_NE(InstanceId(0).find("T0002"), std::string::npos);
    EXPECT_NE(InstanceId(1).find("T0001"), std::string::npos) << "back last";
    EXPECT_EQ(chipData_(1, info), 0);
    platform::UseRealClock();
}

// A removal that waits for its device while an enumeration replaces the
// table closes the handle of the table it copied; that older table must
// not close the same handle again when the removal lets it go.
TEST_F(IntegrationTest, ARemovalOverlappingAnEnumerationClosesItsHandleOnce) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge("O0001")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    HANDLE device = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, DeviceMutex(0).c_str());
    ASSERT_EQ(WaitForSingleObject(device, INFINITE), WAIT_OBJECT_0);
    uint64_t repeated = platform::RepeatedCloses();
    struct Removal {
        decltype(&ZorvexSafetyRemovePhysical) remove;
        int result = 1;
    } removal{ZORVEX_EXPORT(lib_, ZorvexSafetyRemovePhysical)};
    auto run = [](LPVOID context) -> DWORD {
        auto* r = static_cast<Removal*>(context);
        r->result = r->remove(0);
        return 0;
    };
    // A platform thread is counted from its start, so the sleep ends only
    // once the removal waits for the device.
    HANDLE remover = CreateThread(nullptr, 0, run, &removal, 0, nullptr);
    Sleep(1000);
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    ReleaseMutex(device);
    WaitForSingleObject(remover, INFINITE);
    CloseHandle(remover);
    CloseHandle(device);
    EXPECT_EQ(removal.result, -5) << "its table was replaced while it waited: nothing removed";
    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(platform::RepeatedCloses(), repeated);
    platform::UseRealClock();
}

TEST_F(IntegrationTest, DeviceCallsRunInParallelAndTimeOutOnTheirOwnMutex) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge("P0001"), Bridge("P0002")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    testing_support::MutexHolder holder(DeviceMutex(1).c_str());
    HANDLE waiterDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int waited = 0;
    int64_t before = platform::MonotonicMicros();
    int64_t after = 0;
    std::thread waiter([&] {
        BYTE block[16];
        waited = chipData_(1, block);
        after = platform::MonotonicMicros();
        SetEvent(waiterDone);
    });
    // Another device's calls, one of them a command to its bridge, go on.
    BYTE block[16] = {};
    EXPECT_EQ(chipData_(0, block), 0);
    EXPECT_EQ(block[3], wire::kDefaultModel & 0xFF);
    DWORD chip = 0;
    DWORD firmware = 0;
    EXPECT_EQ(chipInfo_(0, &chip, &firmware), 0);
    WaitForSingleObject(waiterDone, INFINITE);  // a platform wait: virtual time moves on
    waiter.join();
    CloseHandle(waiterDone);
    EXPECT_EQ(waited, -4);
    EXPECT_EQ(after - before, 2 * 5000 * 1000) << "count x 5000 ms";
    holder.Release();
    EXPECT_EQ(chipData_(1, block), 0);
    platform::UseRealClock();
}

// A re-enumeration keeps each device's mutex open, the same object, though
// no handle but the library's is left: a device mutex abandoned by a thread
// that ended holding it is still reported after a rescan, once. The rescan
// by drive letters finds each device through its letter's mount entry, so
// its records have the devices' own mutexes. Closing the devices lets the
// mutexes go.
TEST_F(IntegrationTest, ADeviceMutexIsTheSameObjectAcrossReEnumerations) {
    emulator::BenchSpec spec = emulator::StationBench({Bridge("K0001"), Bridge("K0002")});
    spec.devices[0].driveLetters = "E";
    spec.devices[1].driveLetters = "F";
    Bench bench(spec);
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    const std::string names[] = {DeviceMutex(0), DeviceMutex(1)};
    std::thread([&] {
        HANDLE mutex = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, names[1].c_str());
        WaitForSingleObject(mutex, INFINITE);
        CloseHandle(mutex);
    }).join();
    char letters[4] = {'E', 'F'};
    ASSERT_EQ(ZORVEX_EXPORT(lib_, ZorvexForceDriveEnumDevice)(2, letters, sizeof letters), 2);
    char text[32];
    EXPECT_EQ(type_(1, text, sizeof text), -4) << "the rescan's record finds F's device abandoned";
    EXPECT_EQ(type_(1, text, sizeof text), 0) << "and free after that";
    EXPECT_EQ(close_(), 0);
    for (const std::string& name : names) {
        EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr) << name << " closed";
    }
}

// Per-device calls copy their record while other threads close and
// rebuild the table; under the asan preset a freed table would show.
TEST_F(IntegrationTest, TableSurvivesConcurrentEnumerationAndClose) {
    Bench bench(emulator::StationBench({Bridge("T0001"), Bridge("T0002"), Bridge("T0003")}));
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
                r = chipData_(t, block);
                EXPECT_TRUE(r == 0 || r == -5 || r == -4 || r == -3) << r;
            }
        });
    }
    rebuilder.join();
    for (auto& caller : callers) {
        caller.join();
    }
}

// The device I/O service: what it was asked, by opcode.
std::multiset<uint8_t> Opcodes(const emulator::DeviceIoService& service) {
    std::multiset<uint8_t> opcodes;
    for (const auto& [opcode, length] : service.Requests()) {
        opcodes.insert(opcode);
    }
    return opcodes;
}

namespace pipe = platform::device_io_pipe;

TEST_F(IntegrationTest, WithTheServiceDevicesAreOpenedThroughItsPipe) {
    Bench bench(emulator::StationBench({Bridge("S0001"), Bridge("S0002")}));
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    std::multiset<uint8_t> opened = Opcodes(service);
    EXPECT_EQ(opened.count(pipe::kOpen), 2u);
    EXPECT_GE(opened.count(pipe::kPassThrough), 2u) << "chip information through the pipe";

    size_t before = service.Requests().size();
    BYTE block[16] = {};
    EXPECT_EQ(chipData_(1, block), 0);
    auto requests = service.Requests();
    ASSERT_EQ(requests.size(), before + 2) << "two agreeing reads";
    EXPECT_EQ(requests.back(), (std::pair<uint8_t, size_t>{pipe::kPassThrough, 593}));
    EXPECT_EQ(block[2] << 8 | block[3], wire::kDefaultModel);

    EXPECT_EQ(close_(), 0);
    EXPECT_EQ(Opcodes(service).count(pipe::kClose), 2u) << "each connection closed by request";

    // A request the service fails comes back as a failed command; the
    // service may have waited out the device to learn it, so it is not
    // asked again.
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    service.SetFaults({false, {pipe::kPassThrough}});
    before = service.Requests().size();
    EXPECT_EQ(chipData_(0, block), -3);
    EXPECT_EQ(service.Requests().size(), before + 1);
}

// A service that stops answering costs each request its time-out (the
// chip read's 30 s and 5 s more) and its connection, which then fails at
// once; the next enumeration opens the device again.
TEST_F(IntegrationTest, AServiceThatFallsSilentCostsItsTimeOutsAlone) {
    platform::UseVirtualClock(1700000000000000);
    Bench bench(emulator::StationBench({Bridge("Q0001")}));
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    service.SetFaults({false, {}, {pipe::kPassThrough}});
    BYTE block[16] = {};
    int64_t start = platform::MonotonicMicros();
    EXPECT_EQ(chipData_(0, block), -3);
    EXPECT_EQ(platform::MonotonicMicros() - start, 35'000'000);
    start = platform::MonotonicMicros();
    EXPECT_EQ(chipData_(0, block), -3);
    EXPECT_EQ(platform::MonotonicMicros() - start, 0) << "the connection was given up";
    size_t asked = service.Requests().size();
    EXPECT_EQ(enumerate_(nullptr, 0), 0) << "the new connection's chip read times out too";
    EXPECT_GT(service.Requests().size(), asked);

    service.SetFaults({});
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    EXPECT_EQ(chipData_(0, block), 0);
    EXPECT_EQ(block[2] << 8 | block[3], wire::kDefaultModel);
    EXPECT_EQ(close_(), 0);
    platform::UseRealClock();
}

TEST_F(IntegrationTest, WithoutTheServiceDevicesAreOpenedDirectlyForGood) {
    Bench bench(emulator::StationBench({Bridge("D0001"), Bridge("D0002")}));
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    // The service arriving later changes nothing for the handles already open.
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    BYTE block[16] = {};
    EXPECT_EQ(chipData_(0, block), 0);
    EXPECT_EQ(close_(), 0);
    EXPECT_TRUE(service.Requests().empty()) << "no pipe bytes for direct handles";
}

TEST_F(IntegrationTest, AServerOfAnotherUserHearsNothing) {
    Bench bench(emulator::StationBench({Bridge("U0001")}));
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    platform::SetExpectedPipeServerUser(getuid() + 1);
    EXPECT_EQ(enumerate_(nullptr, 0), 1) << "the devices are opened directly instead";
    BYTE block[16] = {};
    EXPECT_EQ(chipData_(0, block), 0);
    EXPECT_EQ(close_(), 0);
    platform::SetExpectedPipeServerUser(std::nullopt);
    EXPECT_TRUE(service.Requests().empty()) << "not even a device path";
}

}  // namespace
