// The enumeration by name and the Velmo pair, through the exports: the
// names' filter, packed letters, one record per unit, devices without a
// letter or of another maker left out (closed); the Velmo table on every
// bus, a record dropped for its mutex (closed), a second enumeration
// without a close, and removal of a record that keeps no parent id.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "library_test.h"
#include "platform/clock.h"
#include "win32/cfgmgr.h"
#include "win32/file.h"
#include "win32/library.h"
#include "win32/sync.h"
#include "zorvex/wire.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;
using testing_support::MakeNames;
using testing_support::Names;

// Emulated devices are put on a bench, one of the library's enumerations runs over them, and the
// table it leaves is then read back by record index through the other exports. An index therefore
// refers to the latest enumeration, and the bench has to outlive the calls made on it. Counts and
// types show which devices were taken, while an attempted eject shows whether a device that was
// left out still has a handle open.
BridgeOptions Options(const std::string& serial, bool cdrom = false) {
    BridgeOptions options;
    options.serial = serial;
    options.cdromUnit = cdrom;
    return options;
}

// True when the USB device of this instance id can be ejected, that is when
// nobody holds a handle below it.
bool Ejectable(const std::string& usbInstance) {
    // Flag 0 locates only a device node that is present, so an id that names no attached device
    // gives false, just like a vetoed eject.
    DEVINST node = 0;
    if (CM_Locate_DevNodeA(&node, usbInstance.c_str(), 0) != CR_SUCCESS) {
        return false;
    }
    HMODULE setup = LoadLibraryA("setupapi.dll");
    auto eject = reinterpret_cast<CM_Request_Device_EjectA_Fn>(
        reinterpret_cast<void*>(GetProcAddress(setup, "CM_Request_Device_EjectA")));
    PNP_VETO_TYPE veto = 0;
    char name[260] = {};
    // This is a real request, not a query: on success the device is ejected, so ask once per
    // device and after the checks that need it. Passing the veto buffer keeps Windows from showing
    // its own message.
    bool ok = eject && eject(node, &veto, name, sizeof name, 0) == CR_SUCCESS;
    FreeLibrary(setup);
    return ok;
}

// The base class is constructed before these members, so `lib_` can already be used in their
// initialisers.
class EnumerationsTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexEnumDevice) byName_ = ZORVEX_EXPORT(lib_, ZorvexEnumDevice);
    decltype(&ZorvexEnumDevicePhysicalVelmo) velmo_ =
        ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysicalVelmo);
    decltype(&ZorvexCloseDevicePhysicalVelmo) closeVelmo_ =
        ZORVEX_EXPORT(lib_, ZorvexCloseDevicePhysicalVelmo);
    decltype(&ZorvexGetCustomerVidPidPhysical) vidPid_ =
        ZORVEX_EXPORT(lib_, ZorvexGetCustomerVidPidPhysical);
    decltype(&ZorvexSafetyRemovePhysical) remove_ = ZORVEX_EXPORT(lib_, ZorvexSafetyRemovePhysical);

    // The export takes rows of 260 characters, so the cast holds only while each element of
    // `Names` is exactly that long. The names are not const because the call rewrites them in
    // place.
    int ByName(Names& names, char* letters, int size) {
        using Slots = char(*)[260];
        return byName_(reinterpret_cast<Slots>(names.data()), static_cast<int>(names.size()),
                       letters, size);
    }
    // A multiset leaves the order of the records open but keeps duplicates, so three records of
    // type "USB" differ from one.
    std::multiset<std::string> Types(int count) {
        std::multiset<std::string> types;
        for (int i = 0; i < count; ++i) {
            types.insert(Type(i));
        }
        return types;
    }
};

// Of the five devices, NAMED_02 fails for want of a letter, OTHER_04 for its name, and FOREIGN1
// although it has both. NAMED_01 counts twice, as disk and as CD-ROM unit, which with NAMED_03
// makes three.
TEST_F(EnumerationsTest, ByNameKeepsTheNamedDevicesThatHaveALetter) {
    emulator::UsbDiskSpec foreign;
    foreign.serial = "FOREIGN1";
    BenchSpec spec = emulator::StationBench(
        {BridgeMaker(Options("NAMED_01", true)), BridgeMaker(Options("NAMED_02")),
         BridgeMaker(Options("NAMED_03")), BridgeMaker(Options("OTHER_04")),
         [foreign] { return emulator::MakeUsbDisk(foreign); }});
    spec.devices[0].driveLetters = "GH";
    spec.devices[1].driveLetters = "";  // no volume, so no letter
    spec.devices[2].driveLetters = "K";
    spec.devices[3].driveLetters = "M";
    spec.devices[4].driveLetters = "N";
    Bench bench(spec);
    Names names = MakeNames({"named 0", "FOREIGN1"});
    char letters[8];
    // The filler is not zero, so the zero expected in `letters[3]` must have been written by the
    // call.
    std::memset(letters, 0x55, sizeof letters);
    ASSERT_EQ(ByName(names, letters, sizeof letters), 3);
    EXPECT_STREQ(names[0].data(), "named_0") << "blanks become '_' in the caller's names";
    EXPECT_EQ(std::string(letters, 4), std::string("GKH\0", 4))
        << "packed, disks first: the disk and the CD-ROM unit each give a record";
    EXPECT_EQ(Types(3), (std::multiset<std::string>{"USB", "USB", "USB"}))
        << "this enumeration sets no class";
    // Records run parallel to the letters: record 1 is NAMED_03 at K, record 2 the CD-ROM unit of
    // NAMED_01 at H.
    EXPECT_NE(InstanceId(1).find("NAMED_03"), std::string::npos);
    EXPECT_NE(InstanceId(2).find("NAMED_01"), std::string::npos);
    unsigned short vid = 0;
    unsigned short pid = 0;
    EXPECT_EQ(vidPid_(0, &vid, &pid), 0);
    EXPECT_EQ(vid, zorvex::wire::kVendorId);
    // With the table's own records closed first, a veto below would point to a handle the
    // enumeration left outside the table.
    close_();
    EXPECT_TRUE(Ejectable("USB\\VID_3E15&PID_0001\\FOREIGN1"))
        << "the other maker's disk, which fails the chip command, was closed";

    Names none;
    EXPECT_EQ(ByName(none, letters, sizeof letters), 0) << "no names, no devices";
    // The size passed, not the array's eight bytes, sets the limit: three records do not fit in
    // two.
    EXPECT_EQ(ByName(names, letters, 2), -2) << "three devices, room for two";
}

TEST_F(EnumerationsTest, VelmoTakesEveryBusAndStartsFromAClosedTable) {
    Bench bench(emulator::StationBench({BridgeMaker(Options("VELMO1", true))}));
    // The SCSI bridge answers SMART, the only identity the Velmo path asks.
    testing_support::OtherBusDisks disks({emulator::IdentityEndpoint::Answers{false, true, false}});
    ASSERT_TRUE(disks.Attached());

    const std::multiset<std::string> expected{"ATA DISK", "SCSI DISK", "1394", "USB DISK",
                                              "USB CDROM"};
    ASSERT_EQ(velmo_(nullptr, 0), 5) << "the IDE disk of another maker is left out";
    EXPECT_EQ(Types(5), expected);
    // Five again rather than ten: the records of the first run are replaced, not added to.
    ASSERT_EQ(velmo_(nullptr, 0), 5) << "a second enumeration without a close: the same table";
    EXPECT_EQ(Types(5), expected);
    // Real time would move between the two readings. On the virtual clock they can be compared for
    // exact equality, so a wait on that clock would show.
    platform::UseVirtualClock(1700000000000000);
    int64_t before = platform::MonotonicMicros();
    for (int i = 0; i < 5; ++i) {
        if (Type(i) == "USB DISK") {
            EXPECT_EQ(remove_(i), -3) << "no parent id: nothing is removed, not the root";
        }
    }
    EXPECT_EQ(platform::MonotonicMicros(), before) << "at once, without the tries";
    // The checks since the switch are EXPECTs, which carry on after a failure, so the real clock
    // is restored either way.
    platform::UseRealClock();
    EXPECT_EQ(closeVelmo_(), 0);
    EXPECT_EQ(type_(0, nullptr, 0), -5) << "closed";
}

// Both bridges would be enumerated if their mutexes could be had, so the count of 1 below is due
// to the event alone.
TEST_F(EnumerationsTest, AVelmoRecordWithoutAMutexIsDroppedAndClosed) {
    BenchSpec spec =
        emulator::StationBench({BridgeMaker(Options("DROP01")), BridgeMaker(Options("DROP02"))});
    Bench bench(spec);
    // One id serves twice: the mutex name is derived from it, and it later names the device to
    // eject.
    char usbId[64];
    snprintf(usbId, sizeof usbId, "USB\\VID_%04X&PID_%04X\\%s", zorvex::wire::kVendorId,
             zorvex::wire::DefaultProductId(zorvex::wire::kDefaultModel), "DROP02");
    // An event holds the name of DROP02's mutex: no mutex can be had for it.
    HANDLE squatter =
        CreateEventA(nullptr, TRUE, FALSE, testing_support::DeviceMutexName(usbId).c_str());
    ASSERT_NE(squatter, nullptr);
    EXPECT_EQ(velmo_(nullptr, 0), 1);
    EXPECT_NE(InstanceId(0).find("drop01"), std::string::npos)
        << "the id as derived from the path: lower case";
    EXPECT_TRUE(Ejectable(usbId)) << "the dropped record's handle was closed";
    // The event has to stay open until the enumeration has run, since its name is free again once
    // the last handle closes.
    CloseHandle(squatter);
    EXPECT_EQ(closeVelmo_(), 0);
}

}  // namespace
