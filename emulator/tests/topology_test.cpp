// USB trees built from bench descriptions, walked through the host-
// controller and hub requests only: the counting order, empty ports, hubs
// two levels deep, a hub without the _EX request, ports with faults, a
// node without a description; and the exact bytes of the answers.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/bench.h"
#include "emulator/usb_storage.h"
#include "walk.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::DeviceSpec;
using emulator::HubSpec;
using emulator::UsbSpeed;
using walk::PortRow;

// The lambda copies serial and product ID, so it does not depend on the caller's string. The
// default ID is what shows as PID_0001 in the expected rows.
std::function<std::shared_ptr<emulator::UsbDevice>()> Disk(const std::string& serial,
                                                           uint16_t pid = 0x0001) {
    return [=] {
        emulator::UsbDiskSpec spec;
        spec.serial = serial;
        spec.productId = pid;
        return emulator::MakeUsbDisk(spec);
    };
}

// A USB device without a description on its node.
class Undescribed : public emulator::UsbMassStorage {
public:
    // Takes default options and overrides just what its node shows: a serial, so that it has an
    // instance ID, and an empty description.
    Undescribed() : UsbMassStorage({}) {}
    std::string Description() const override { return {}; }
    std::string Serial() const override { return "NODESC"; }
};

// upstream and port say where the hub plugs in, while ports is the number of sockets it offers
// itself. The upstream name must be that of a hub in the same description, such as "root" or
// another external hub.
HubSpec ExternalHub(std::string name, std::string upstream, int port, int ports) {
    HubSpec hub{std::move(name), std::move(upstream), port, {}};
    hub.options.ports = ports;
    hub.options.description = "Generic USB Hub";
    return hub;
}

struct TreeCase {
    const char* name;
    BenchSpec spec;
    // One row for each port without a hub on it, in the order of the walk. A port that leads to a
    // hub gives no row of its own; the ports of that hub stand in its place.
    std::vector<PortRow> expected;
};

std::vector<TreeCase> Trees() {
    std::vector<TreeCase> cases;
    {
        // A 4-port hub on root port 2; devices on root 1, hub 1 and 3, root 4.
        BenchSpec s;
        // A controller left at its defaults has a root hub named "root" with four ports, as the
        // port count 4 in the rows shows.
        s.controllers.push_back({});
        s.hubs.push_back(ExternalHub("hub", "root", 2, 4));
        // The speeds differ on purpose, since the rows give them as codes: Full is 1, High 2 and
        // Super 3.
        s.devices = {{"a", "root", 1, UsbSpeed::High, true, Disk("A1"), {}},
                     {"b", "hub", 1, UsbSpeed::Super, true, Disk("B1"), {}},
                     {"c", "hub", 3, UsbSpeed::Full, true, Disk("C1"), {}},
                     {"d", "root", 4, UsbSpeed::Super, true, Disk("D1"), {}}};
        // The hub on root port 2 takes rows 2 to 5, so root port 3 gets number 6. The fifth value
        // is counted anew on each hub: B1 and C1 have 1 and 2 on the external one, while A1 and D1
        // have 2 and 3 on the root, where no disk has 1.
        cases.push_back({"CountingOrder",
                         s,
                         {{1, 1, 4, 2, 2, "USB\\VID_3E15&PID_0001\\A1"},
                          {2, 1, 4, 3, 1, "USB\\VID_3E15&PID_0001\\B1"},
                          {3, 2, 4, 0, 0, ""},
                          {4, 3, 4, 1, 2, "USB\\VID_3E15&PID_0001\\C1"},
                          {5, 4, 4, 0, 0, ""},
                          {6, 3, 4, 0, 0, ""},
                          {7, 4, 4, 3, 3, "USB\\VID_3E15&PID_0001\\D1"}}});
    }
    {
        // Hubs two levels deep; the running number goes on across controllers,
        // and a controller reached only by its interface path is scanned too.
        BenchSpec s;
        s.controllers.push_back({});
        // The -1 stands where the numbered controllers of the other cases have 0; this one has no
        // such number and is found by its interface path. The 2 is its port count.
        s.controllers.push_back({"root2", {-1, true, 2, false}});
        s.hubs.push_back(ExternalHub("outer", "root", 1, 2));
        // The inner hub names the outer one as its upstream, which makes the second level.
        s.hubs.push_back(ExternalHub("inner", "outer", 2, 2));
        s.devices = {{"deep", "inner", 2, UsbSpeed::Super, true, Disk("DEEP"), {}},
                     {"usb2", "root2", 1, UsbSpeed::Super, true, Disk("TWO"), {}}};
        // Row 1 is the empty port of the outer hub, rows 2 and 3 are the inner hub, and rows 4 to
        // 6 the rest of the first root. Numbering goes on with 7 on root2, while the port numbers
        // start again at 1. TWO is described as Super but reads as speed 2 on root2, whose last
        // option is false.
        cases.push_back({"TwoLevelsTwoControllers",
                         s,
                         {{1, 1, 2, 0, 0, ""},
                          {2, 1, 2, 0, 0, ""},
                          {3, 2, 2, 3, 1, "USB\\VID_3E15&PID_0001\\DEEP"},
                          {4, 2, 4, 0, 0, ""},
                          {5, 3, 4, 0, 0, ""},
                          {6, 4, 4, 0, 0, ""},
                          {7, 1, 2, 2, 1, "USB\\VID_3E15&PID_0001\\TWO"},
                          {8, 2, 2, 0, 0, ""}}});
    }
    {
        // A hub whose driver lacks the _EX request: the older form answers,
        // which knows only low and full speed.
        BenchSpec s;
        s.controllers.push_back({"root", {0, true, 1, true}});
        HubSpec old = ExternalHub("old", "root", 1, 2);
        // Makes this hub refuse the _EX request, so the walk has to fall back to the older one to
        // find the two disks.
        old.options.exQueryFails = true;
        s.hubs.push_back(old);
        s.devices = {{"fast", "old", 1, UsbSpeed::High, true, Disk("FAST"), {}},
                     {"slow", "old", 2, UsbSpeed::Low, true, Disk("SLOW"), {}}};
        // FAST is plugged in at High but the older form reports it as 1, full speed; SLOW reads 0,
        // low speed.
        cases.push_back({"FailingExQuery",
                         s,
                         {{1, 1, 2, 1, 1, "USB\\VID_3E15&PID_0001\\FAST"},
                          {2, 2, 2, 0, 2, "USB\\VID_3E15&PID_0001\\SLOW"}}});
    }
    {
        // A node without a description is found by its key but gives no device.
        BenchSpec s;
        s.controllers.push_back({"root", {0, true, 2, true}});
        // The plain disk beside it shows that the missing description affects its own port alone.
        s.devices = {{"plain", "root", 1, UsbSpeed::Super, true, Disk("PLAIN"), {}},
                     {"nodesc",
                      "root",
                      2,
                      UsbSpeed::Super,
                      true,
                      [] { return std::make_shared<Undescribed>(); },
                      {}}};
        // Port 2 still reports its speed and counts as occupied; just the device text stays empty.
        // This sets it apart from an empty port, whose speed and fifth value are 0.
        cases.push_back({"NodeWithoutDescription",
                         s,
                         {{1, 1, 2, 3, 1, "USB\\VID_3E15&PID_0001\\PLAIN"}, {2, 2, 2, 3, 2, ""}}});
    }
    return cases;
}

TEST(TopologyTest, WalkFindsWhatWasBuilt) {
    for (const TreeCase& c : Trees()) {
        SCOPED_TRACE(c.name);
        // The bench lives for one pass of the loop, so each tree is taken down before the next one
        // is built.
        Bench bench(c.spec);
        EXPECT_EQ(walk::ScanUsb(), c.expected);
    }
}

// Faults are set on a bench that is already built, so the devices are plugged in and the rows keep
// speed 3; what the walk loses is the device's ID. Port 3 has no fault and shows that the others
// leave it alone.
TEST(TopologyTest, PortFaultsWriteNoDevice) {
    BenchSpec s;
    s.controllers.push_back({"root", {0, true, 3, true}});
    s.devices = {{"a", "root", 1, UsbSpeed::Super, true, Disk("A"), {}},
                 {"b", "root", 2, UsbSpeed::Super, true, Disk("B"), {}},
                 {"c", "root", 3, UsbSpeed::Super, true, Disk("C"), {}}};
    Bench bench(s);
    // Port 1 reports a failed enumeration in place of its connected status, with the second fault
    // off.
    bench.Hub("root")->SetFaults(1, {DeviceFailedEnumeration, false});
    // Port 2 is the reverse: no status is forced on it, and the second fault is on.
    bench.Hub("root")->SetFaults(2, {std::nullopt, true});
    std::vector<PortRow> expected = {
        {1, 1, 3, 3, 1, ""}, {2, 2, 3, 3, 2, ""}, {3, 3, 3, 3, 3, "USB\\VID_3E15&PID_0001\\C"}};
    EXPECT_EQ(walk::ScanUsb(), expected);
}

// Copies n raw bytes so that a failed comparison prints them. The object behind p must be at least
// n bytes long.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return {b, b + n};
}

// Writes the low byte of each character and leaves the high byte zero, which fits ASCII text.
// units must be at least the text's length; what is left over stays zero and serves as terminator.
// "AB" with 3 units gives 41 00 42 00 00 00.
std::vector<uint8_t> Utf16(const std::string& text, size_t units) {
    std::vector<uint8_t> out(units * 2, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(text[i]);
    }
    return out;
}

TEST(UsbRequestsTest, AnswersByteForByte) {
    BenchSpec s;
    s.controllers.push_back({"root", {0, false, 3, true}});
    s.hubs.push_back(ExternalHub("hub", "root", 2, 4));
    // The product ID differs from the default and has two equal bytes, 01 01, in the descriptor
    // below.
    s.devices = {{"disk", "root", 1, UsbSpeed::Super, true, Disk("SER1", 0x0101), {}}};
    Bench bench(s);

    HANDLE hcd = walk::Open("\\\\.\\HCD0");
    ASSERT_NE(hcd, INVALID_HANDLE_VALUE);
    // Step one of the name protocol: a 6-byte buffer gets ActualLength only.
    uint8_t small[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    DWORD got = 0;
    ASSERT_TRUE(
        DeviceIoControl(hcd, IOCTL_GET_HCD_DRIVERKEY_NAME, small, 6, small, 6, &got, nullptr));
    std::string key = "{36FC9E60-C465-11CF-8056-444553540000}\\";
    // The full answer is the 4-byte length and the key in UTF-16. The class part has 39
    // characters, four more and the terminator make 44, so the length is 4 + 88 = 92.
    ULONG actual = static_cast<ULONG>(4 + (key.size() + 4 + 1) * 2);
    std::vector<uint8_t> expected = Bytes(&actual, 4);
    // The last two bytes are the first character of the name. They must come back as zero and not
    // as the 0xEE they were filled with, so a short buffer gets an empty name.
    expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(Bytes(small, 6), expected);
    EXPECT_EQ(got, 6u);
    CloseHandle(hcd);

    // The bench tells the hub's name, so this test can open the hub without going through the name
    // requests it is about to check.
    std::string hubName = bench.Hub("root")->Name();
    HANDLE root = walk::Open("\\\\.\\" + hubName);
    ASSERT_NE(root, INVALID_HANDLE_VALUE);
    USB_NODE_INFORMATION info{};
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info,
                                sizeof info, &got, nullptr));
    // The structure is packed: a 4-byte node type, 71 bytes of hub descriptor and one flag byte.
    EXPECT_EQ(got, 76u);
    // Four zero bytes say that the node is a hub. Then comes the descriptor: length 12, type 0x2A
    // for a SuperSpeed hub, and the 3 ports given to the controller above.
    EXPECT_EQ(Bytes(&info, 8), (std::vector<uint8_t>{0, 0, 0, 0, 12, 0x2A, 3, 0x09}));

    // Connection information of the disk: the fixed 35 bytes and two pipes.
    uint8_t conn[365] = {1};
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, conn,
                                sizeof conn, conn, sizeof conn, &got, nullptr));
    // A pipe takes 11 bytes, a 7-byte endpoint descriptor and a 4-byte schedule offset, so the
    // answer is 35 + 22 = 57 bytes although the buffer holds 365.
    EXPECT_EQ(got, 35u + 2 * 11u);
    // Numbers are stored low byte first: 0x15, 0x3E is the vendor 0x3E15. The packet size 9 is an
    // exponent, as USB 3.0 has it, so it means 512 bytes. The address is 2 although the disk is on
    // port 1, because the address does not follow the port number.
    std::vector<uint8_t> fixed = {1,    0,    0,    0,                       // ConnectionIndex
                                  18,   1,    0x00, 0x03, 0,    0,    0, 9,  // descriptor
                                  0x15, 0x3E, 0x01, 0x01, 0x00, 0x01, 1, 2, 3, 1,
                                  1,                     // configuration
                                  3,                     // Speed
                                  0,                     // DeviceIsHub
                                  2,    0,               // DeviceAddress
                                  2,    0,    0,    0,   // open pipes
                                  1,    0,    0,    0};  // DeviceConnected
    EXPECT_EQ(Bytes(conn, 35), fixed);
    // Endpoint 0x81 is number 1 in the IN direction, type 2 is bulk, and 0, 4 is a packet size of
    // 0x0400 = 1024.
    EXPECT_EQ(Bytes(conn + 35, 11), (std::vector<uint8_t>{7, 5, 0x81, 2, 0, 4, 0, 0, 0, 0, 0}));

    // The older form on an empty port, and past the last port.
    uint8_t old[365] = {3};
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, old, sizeof old,
                                old, sizeof old, &got, nullptr));
    // An empty port is an answer, not an error: the request succeeds, repeats the port number and
    // leaves the rest zero, and a zero status means that no device is connected.
    EXPECT_EQ(got, 35u);
    std::vector<uint8_t> empty(35, 0);
    empty[0] = 3;
    EXPECT_EQ(Bytes(old, 35), empty);
    // The buffer holds the last answer, whose other bytes are zero, so changing the first one is
    // enough to ask for port 9. The hub has three ports, so this one is refused.
    old[0] = 9;
    EXPECT_FALSE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, old, sizeof old,
                                 old, sizeof old, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The name of the hub on port 2, in both steps; a disk's port has none.
    uint8_t first[10] = {2, 0, 0, 0};
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, first, 10, first, 10,
                                &got, nullptr));
    std::string below = bench.Hub("hub")->Name();
    // The 8 bytes in front are the port number and the length; the name follows with one character
    // for the terminator.
    ULONG needed = static_cast<ULONG>(8 + (below.size() + 1) * 2);
    // Ten bytes leave room for one character after those 8, and it comes back zero. The length is
    // still the full one, which tells the caller how large the second buffer must be.
    std::vector<uint8_t> step1 = {2, 0, 0, 0};
    std::vector<uint8_t> length = Bytes(&needed, 4);
    step1.insert(step1.end(), length.begin(), length.end());
    step1.insert(step1.end(), {0, 0});
    EXPECT_EQ(Bytes(first, 10), step1);
    // Exactly the size learned in step one, so the test fails if the hub asks for a single byte
    // more than it announced.
    std::vector<uint8_t> full(needed, 0);
    full[0] = 2;
    ASSERT_TRUE(DeviceIoControl(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, full.data(), needed,
                                full.data(), needed, &got, nullptr));
    EXPECT_EQ(got, needed);
    EXPECT_EQ(std::vector<uint8_t>(full.begin() + 8, full.end()), Utf16(below, below.size() + 1));
    // Port 1 carries a disk, which is no hub and so has no hub name.
    EXPECT_EQ(walk::QueryName(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, 1, 10), std::nullopt);
    // A hub has a driver key like other devices. The comparison stops after the class part, 39
    // characters, because the digits behind it depend on the order in which nodes were made.
    EXPECT_EQ(
        walk::QueryName(root, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 2, 10)->substr(0, 39),
        "{36FC9E60-C465-11CF-8056-444553540000}\\");
    CloseHandle(root);
}

}  // namespace
