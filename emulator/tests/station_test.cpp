// A station's bench (an 8-port USB 3.0 hub full of disks) found through the
// Win32-shaped calls alone, and the bench operations seen the same way by
// every query: interface lists, the device-node tree, the hub ports, open
// handles and the device-change events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "emulator/bench.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "walk.h"

namespace {

using emulator::Bench;
using emulator::UsbSpeed;

// The lambda copies n and builds a new disk whenever it is called, so the returned maker can
// outlive this call. The serial goes into both the spec and the identity; the tests below look for
// SN1, SN2 and so on at the USB node and at the disk node under it.
std::function<std::shared_ptr<emulator::UsbDevice>()> Disk(int n) {
    return [n] {
        emulator::UsbDiskSpec spec;
        spec.serial = "SN" + std::to_string(n);
        spec.identity.product = "Station Disk";
        spec.identity.serial = "SN" + std::to_string(n);
        return emulator::MakeUsbDisk(spec);
    };
}

// Makers go in by rising number, and the tests rely on that order: hub port n carries serial SNn,
// and the device there is called "port" plus n in calls such as Unplug("port3").
emulator::BenchSpec Station(int disks) {
    std::vector<std::function<std::shared_ptr<emulator::UsbDevice>()>> makers;
    for (int i = 1; i <= disks; ++i) {
        makers.push_back(Disk(i));
    }
    return emulator::StationBench(makers);
}

// Sends INQUIRY (0x12) for 36 bytes. Byte 2 of the returned block is the SCSI status and the data
// starts at byte 80. Vendor (8 characters) and product (16) follow each other from byte 8 of that
// data, hence 24 characters with their padding. A failed call or a nonzero status gives an empty
// string.
std::string Inquiry(HANDLE device) {
    auto block = walk::Command(device, {0x12, 0, 0, 0, 36, 0}, true, {}, 36);
    if (!block || (*block)[2] != 0) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(block->data()) + 80 + 8, 24);
}

TEST(StationTest, EightPortHubOfDisksFoundThroughWin32Calls) {
    Bench bench(Station(8));

    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    // The loop below indexes paths by number, so a wrong count has to end the test here.
    ASSERT_EQ(paths.size(), 8u);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::string& path = paths[i - 1];
        std::string sn = "SN" + std::to_string(i);
        std::string lower = "sn" + std::to_string(i);
        // The path is the instance ID in lower case, with '#' for the backslashes and the disk
        // interface class at the end. The ID read back from it two lines down has its upper-case
        // form again.
        EXPECT_EQ(path, "\\\\?\\usbstor#disk&ven_tavrix&prod_station_disk&rev_1.00#" + lower +
                            "&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
        std::string id = walk::InstanceIdOfPath(path);
        EXPECT_EQ(id, "USBSTOR\\DISK&VEN_TAVRIX&PROD_STATION_DISK&REV_1.00\\" + sn + "&0");
        // The disk node hangs below a USB node with the same serial but without the "&0".
        EXPECT_EQ(walk::ParentId(id), "USB\\VID_3E15&PID_0001\\" + sn);

        HANDLE disk = walk::Open(path);
        ASSERT_NE(disk, INVALID_HANDLE_VALUE);
        // "Tavrix" is padded to 8 characters and "Station Disk" to 16.
        EXPECT_EQ(Inquiry(disk), "Tavrix  Station Disk    ");
        DISK_GEOMETRY g{};
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g,
                                    &got, nullptr));
        EXPECT_EQ(g.BytesPerSector, 512u);
        // The geometry counts whole cylinders of 255 * 63 = 16065 sectors. The disk's 2097152
        // sectors give 130 of them, so 2088450 sectors are covered and the last 8702 fall outside.
        EXPECT_EQ(uint64_t(g.Cylinders) * 255 * 63, (uint64_t{1} << 21) / (255 * 63) * 255 * 63);
        CloseHandle(disk);
    }

    std::vector<walk::PortRow> rows = walk::ScanUsb();
    // Root ports 2 to 4 are empty; the hub's eight ports carry the disks.
    ASSERT_EQ(rows.size(), 11u);
    // The hub sits on root port 1 and the walk goes down into it before it goes on to root port 2,
    // so the disks take the running numbers 1 to 8, the same as their hub ports. The row holds
    // running number, hub port, port count and speed, where 3 is Super.
    for (int port = 1; port <= 8; ++port) {
        const walk::PortRow& row = rows[port - 1];
        EXPECT_EQ(row, (walk::PortRow{port, port, 8, 3, port,
                                      "USB\\VID_3E15&PID_0001\\SN" + std::to_string(port)}));
    }
}

TEST(StationTest, SectorsWrittenThroughPassThroughReadBackAndSurviveReplug) {
    Bench bench(Station(1));
    HANDLE disk = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
    std::vector<uint8_t> sector(512);
    for (size_t i = 0; i < sector.size(); ++i) {
        // The cast keeps the low byte, so the pattern wraps: index 37 gives 259, stored as 3.
        sector[i] = static_cast<uint8_t>(i * 7);
    }
    // The bytes 55 AA at the end mark the sector as a master boot record, which the layout query
    // below needs to find a signature in it.
    sector[510] = 0x55;
    sector[511] = 0xAA;
    // The disk signature lies at byte 440, low byte first, so these four bytes read back as
    // 0x12345678.
    std::memcpy(&sector[440], "\x78\x56\x34\x12", 4);
    // WRITE(10) to sector 0 with a transfer length of 1 in bytes 7 and 8. The argument false marks
    // the data as going out to the disk.
    auto written = walk::Command(disk, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, sector, 512);
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)[2], 0);  // ScsiStatus

    // A read beyond the end ends in CHECK CONDITION with sense at 48.
    auto beyond = walk::Command(disk, {0x28, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, true, {}, 512);
    ASSERT_TRUE(beyond);
    // The call itself succeeds although the disk refused the command: the refusal shows in the
    // status byte, where 2 is CHECK CONDITION.
    EXPECT_EQ((*beyond)[2], 2);
    EXPECT_EQ((*beyond)[7], 18);  // SenseInfoLength as returned
    // In fixed-format sense data, byte 2 holds the sense key and byte 12 the additional code: 5 is
    // ILLEGAL REQUEST and 0x21 a block address out of range.
    EXPECT_EQ((*beyond)[48 + 2], 0x05);
    EXPECT_EQ((*beyond)[48 + 12], 0x21);

    uint8_t layout[1536] = {};
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout,
                                sizeof layout, &got, nullptr));
    DWORD signature = 0;
    // The signature follows the partition style and the partition count, four bytes each.
    std::memcpy(&signature, layout + 8, 4);
    EXPECT_EQ(signature, 0x12345678u);
    CloseHandle(disk);

    // The replug changes the speed as well, so the read that follows shows that the sector belongs
    // to the medium and not to one connection. Path and handle are fetched anew for it.
    ASSERT_TRUE(bench.Replug("port1", UsbSpeed::High));
    disk = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
    auto read = walk::Command(disk, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, {}, 512);
    ASSERT_TRUE(read);
    // The data runs from byte 80 to 80 + 512 = 592.
    EXPECT_EQ(std::vector<uint8_t>(read->begin() + 80, read->begin() + 592), sector);
    CloseHandle(disk);
}

// What each query says about the device on hub port 3.
struct Seen {
    bool inDiskList;
    bool located;
    DWORD portStatus;
    // The speed code of the port's row, or -1 when the row names no device.
    int speed;
    // Comparing whole values lets one EXPECT_EQ check the four answers together, so a query that
    // disagrees with the others fails the test.
    bool operator==(const Seen&) const = default;
};

// Asks the interface list, the device-node tree, the port walk and the hub itself in turn, without
// using what one says to answer for another. Fields start at zero, so a query that finds nothing
// leaves false, or 0, which is NoDeviceConnected.
Seen Look() {
    Seen seen{};
    for (const std::string& p : walk::InterfacePaths(GUID_DEVINTERFACE_DISK)) {
        // The '#' on both sides ties the match to the whole instance part, so a serial such as
        // sn33 would not pass for sn3.
        if (p.find("#sn3&0#") != std::string::npos) {
            seen.inDiskList = true;
        }
    }
    DEVINST node = 0;
    // The ID is given in lower case although the node's own is upper case, so this also relies on
    // the lookup ignoring case.
    seen.located = CM_Locate_DevNodeA(&node, "usb\\vid_3e15&pid_0001\\sn3", 0) == CR_SUCCESS;
    seen.speed = -1;
    for (const walk::PortRow& row : walk::ScanUsb()) {
        // The root hub has a port 3 too, but it has four ports; the count of 8 picks the external
        // hub.
        if (row.hubPort == 3 && row.portCount == 8) {
            seen.speed = row.device.empty() ? -1 : row.speed;
        }
    }
    HANDLE hub =
        CreateFileA(("\\\\.\\" + walk::QueryName(walk::Open("\\\\.\\HCD0"),
                                                 IOCTL_USB_GET_ROOT_HUB_NAME, std::nullopt, 0)
                                     .value_or(""))
                        .c_str(),
                    GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // The external hub is on root port 1. Its name comes from the root hub and is opened with the
    // device prefix in front.
    if (auto name = walk::QueryName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, 1, 10)) {
        HANDLE external = walk::Open("\\\\.\\" + *name);
        // The buffer is both request and answer: its first four bytes are the port number, low
        // byte first, so {3} asks for port 3.
        uint8_t conn[365] = {3};
        DWORD got = 0;
        if (DeviceIoControl(external, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, conn,
                            sizeof conn, conn, sizeof conn, &got, nullptr)) {
            // The connection status is the last four of the 35 fixed bytes, at offset 31. That
            // offset is not aligned for a DWORD, hence the copy.
            std::memcpy(&seen.portStatus, conn + 31, 4);
        }
        CloseHandle(external);
    }
    CloseHandle(hub);
    return seen;
}

TEST(StationTest, PlugUnplugReplugSeenByEveryQuery) {
    Bench bench(Station(4));
    std::vector<platform::machine::DeviceChange> events;
    int listener = platform::machine::AddDeviceChangeListener(
        [&](const platform::machine::DeviceChange& c) { events.push_back(c); });

    DEVINST before = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&before, "USB\\VID_3E15&PID_0001\\SN3", 0), CR_SUCCESS);
    // The interface list follows the port order, so index 2 is the disk on port 3. The handle
    // stays open across the unplug on purpose.
    HANDLE stale = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(2));
    EXPECT_EQ(Look(), (Seen{true, true, DeviceConnected, 3}));

    ASSERT_TRUE(bench.Unplug("port3"));
    EXPECT_EQ(Look(), (Seen{false, false, NoDeviceConnected, -1}));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& c) {
        return c.dbtEvent == DBT_DEVICEREMOVECOMPLETE && c.interfaceClass == GUID_DEVINTERFACE_DISK;
    }));
    // Six zero bytes are TEST UNIT READY, which moves no data, so the failure comes from the
    // missing device alone.
    EXPECT_FALSE(walk::Command(stale, {0x00, 0, 0, 0, 0, 0}, false, {}, 0));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // A device that is already out cannot be unplugged again; the call reports that with false.
    EXPECT_FALSE(bench.Unplug("port3"));

    events.clear();
    // Replug is tried first and refuses a device that is not plugged, so Plug brings it back. The
    // next line proves it: speed 3 is the described one, while a Replug that worked would have
    // left 2.
    ASSERT_TRUE(bench.Replug("port3", UsbSpeed::High) || bench.Plug("port3"));
    EXPECT_EQ(Look(), (Seen{true, true, DeviceConnected, 3}));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& c) {
        return c.dbtEvent == DBT_DEVICEARRIVAL && c.interfaceClass == GUID_DEVINTERFACE_DISK;
    }));
    // Now the device is present, so Replug takes it out and puts it back at High, seen as speed 2.
    ASSERT_TRUE(bench.Replug("port3", UsbSpeed::High));
    EXPECT_EQ(Look(), (Seen{true, true, DeviceConnected, 2}));
    DEVINST after = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&after, "USB\\VID_3E15&PID_0001\\SN3", 0), CR_SUCCESS);
    EXPECT_EQ(after, before) << "the same device keeps its node number";
    CloseHandle(stale);
    // The callback writes into the local events vector. The bench is declared before that vector
    // and destroyed after it, so the listener has to be gone by then.
    platform::machine::RemoveDeviceChangeListener(listener);
}

// The arrivals of disks a listener saw, from any thread.
class Arrivals {
public:
    // The callback keeps a pointer to this object, which therefore must stay where it is; the
    // mutex member already rules out copying and moving.
    Arrivals() {
        listener_ = platform::machine::AddDeviceChangeListener(
            [this](const platform::machine::DeviceChange& c) {
                if (c.dbtEvent == DBT_DEVICEARRIVAL && c.interfaceClass == GUID_DEVINTERFACE_DISK) {
                    // The arrival may be reported on the timer's thread while the test thread
                    // polls Count(), so both take the lock.
                    std::lock_guard hold(lock_);
                    ++count_;
                }
            });
    }
    ~Arrivals() { platform::machine::RemoveDeviceChangeListener(listener_); }
    int Count() {
        std::lock_guard hold(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    int count_ = 0;
    int listener_ = 0;
};

// A power-cycled device comes back by itself when its off time has passed,
// with nobody looking at the machine (no enumeration), once; what a person
// does to it meanwhile takes the place of that return.
TEST(StationTest, APowerCycledDeviceComesBackByItselfOnceUnlessHandledMeanwhile) {
    struct Case {
        const char* name;
        // Null when nobody touches the device.
        std::function<bool(Bench&)> meanwhile;  // during the off time
        bool back;
        int arrivals;
        int speed;  // after the off time, -1: no device
    };
    const Case cases[] = {
        {"left alone", nullptr, true, 1, 3},
        {"unplugged", [](Bench& b) { return b.Unplug("port3"); }, false, 0, -1},
        {"replugged at USB 2.0", [](Bench& b) { return b.Replug("port3", UsbSpeed::High); }, true,
         1, 2},
        {"plugged", [](Bench& b) { return b.Plug("port3"); }, true, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Time stands still unless the test advances it, so the off time can be checked to its
        // last unit.
        platform::UseVirtualClock(1'700'000'000'000'000);
        {
            Bench bench(Station(4));
            // Created after the bench, so the first plugging of the disks is not counted, and
            // destroyed before it, so the teardown is not either.
            Arrivals arrivals;
            ASSERT_TRUE(bench.PowerCycle("port3", 3'000'000));
            platform::AdvanceVirtualClock(1'000'000);
            if (c.meanwhile) {
                EXPECT_TRUE(c.meanwhile(bench));
            }
            platform::AdvanceVirtualClock(1'999'999);
            // One unit before the end (1000000 + 1999999 of 3000000) the device is in only if the
            // step in between put it there.
            EXPECT_EQ(bench.IsPlugged("port3"), c.meanwhile != nullptr && c.back);
            platform::AdvanceVirtualClock(1);
            Sleep(1);  // past the timer's wait, which ends on a whole millisecond
            // The timer plugs on a thread of its own: give it a few seconds
            // of the real clock to finish its step and its notices.
            for (int i = 0;
                 i < 5000 && (bench.IsPlugged("port3") != c.back || arrivals.Count() != c.arrivals);
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(bench.IsPlugged("port3"), c.back);
            EXPECT_EQ(arrivals.Count(), c.arrivals);
            // Look() enumerates the machine. The count is compared again afterwards because a look
            // must not cause a second arrival.
            EXPECT_EQ(Look().speed, c.speed);
            EXPECT_EQ(arrivals.Count(), c.arrivals) << "the enumerations brought it back again";
            if (c.back) {
                // Gone again after its return: the next look leaves it out.
                ASSERT_TRUE(bench.Unplug("port3"));
                EXPECT_EQ(Look(), (Seen{false, false, NoDeviceConnected, -1}));
                EXPECT_EQ(arrivals.Count(), c.arrivals);
            }
        }
        // Runs after the inner block, so the bench and its listener have lived and ended under the
        // virtual clock.
        platform::UseRealClock();
    }
}

TEST(BenchTest, DescriptionsThatDoNotHoldTogetherAreRefused) {
    struct Case {
        const char* name;
        // Changes one thing in a description that is valid before it, so the message expected can
        // come from that change alone.
        std::function<void(emulator::BenchSpec&)> spoil;
        const char* message;
    } cases[] = {
        {"UnknownHub", [](auto& s) { s.devices[0].hub = "nohub"; },
         "bench: device \"port1\" plugs into unknown hub \"nohub\""},
        {"PortOutOfRange", [](auto& s) { s.devices[0].port = 9; },
         "bench: device \"port1\" has no port 9"},
        {"PortTaken", [](auto& s) { s.devices[1].port = 1; },
         "bench: device \"port2\" takes a port already taken"},
        {"NameTwice", [](auto& s) { s.devices[1].name = "port1"; },
         "bench: device \"port1\" named twice"},
        {"NoMaker", [](auto& s) { s.devices[0].make = nullptr; },
         "bench: device \"port1\" has no maker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh description for each case keeps one case's damage out of the next.
        emulator::BenchSpec spec = Station(2);
        c.spoil(spec);
        try {
            Bench bench(spec);
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A null ID locates the root of the device tree. A root without children shows that the
        // refused bench left no node behind.
        DEVINST root = 0, child = 0;
        CM_Locate_DevNodeA(&root, nullptr, 0);
        EXPECT_EQ(CM_Get_Child(&child, root, 0), CR_NO_SUCH_DEVNODE) << "nothing was built";
    }
}

}  // namespace
