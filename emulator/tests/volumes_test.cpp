// Drive letters of a bench seen through the Win32 calls: the mount table in
// its two forms with the device-node keys beside it, the volume queries,
// files on a letter landing in its host folder, volume handles, and a
// plug-unplug-replug cycle seen the same way by letters, tables and events.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "emulator/bench.h"
#include "emulator/usb_storage.h"
#include "platform/machine.h"
#include "platform/volume.h"
#include "walk.h"

namespace {

using emulator::Bench;
using emulator::StorageUnit;
using emulator::UnitKind;
using emulator::UsbMassStorage;

// Written into the boot record and looked for again in the mount table and the drive layout, so
// the three must use the same value.
constexpr uint32_t kSignature = 0x12345678;

// A disk whose sector 0 holds a master boot record with two partitions:
// sectors 63..1062 and 2048..6143.
void WritePartitionTable(const std::shared_ptr<emulator::SimpleDisk>& disk) {
    // Goes through an endpoint on the bare disk, before the disk belongs to any device. The pairs
    // are first sector and count: 63 + 1000 ends before 1063 and 2048 + 4096 before 6144, well
    // inside the 65536 sectors Maker gives a disk. The function returns void because ASSERT_TRUE
    // needs that.
    platform::DiskEndpoint endpoint(disk);
    ASSERT_TRUE(emulator::WriteMasterBootRecord(endpoint, kSignature, {{63, 1000}, {2048, 4096}}));
}

struct Unit {
    UnitKind kind;
    // Decides between a fixed and a removable drive, and with it which form the mount table entry
    // takes.
    bool fixed;
    bool partitioned;
};

// The lambda owns copies of the serial and the units and makes new disks whenever it is called.
// The units keep their order, which gives the number at the end of the instance ID: the first ends
// in "&0", the second in "&1".
std::function<std::shared_ptr<emulator::UsbDevice>()> Maker(std::string serial,
                                                            std::vector<Unit> units) {
    return [serial, units] {
        UsbMassStorage::Options o;
        o.serial = serial;
        for (const Unit& u : units) {
            emulator::DiskIdentity identity;
            identity.product = u.kind == UnitKind::CdRom ? "Virtual CD" : "Volume Disk";
            auto disk = std::make_shared<emulator::SimpleDisk>(identity, 1 << 16);  // 32 MiB
            // The table has to be on the disk before the unit is handed over, since the bench
            // gives out letters by the partitions it finds.
            if (u.partitioned) {
                WritePartitionTable(disk);
            }
            StorageUnit unit(disk, u.kind);
            unit.fixed = u.fixed;
            o.units.push_back(unit);
        }
        return std::make_shared<UsbMassStorage>(std::move(o));
    };
}

// Starts from a station without disks, which still has its external hub named "hub", and puts the
// devices on ports 1, 2 and so on in the given order. Hub and port set by the caller are
// overwritten. The hub has eight ports, so a ninth device would be refused.
emulator::BenchSpec BenchOf(std::vector<emulator::DeviceSpec> devices) {
    emulator::BenchSpec spec = emulator::StationBench({});
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].hub = "hub";
        devices[i].port = static_cast<int>(i + 1);
        spec.devices.push_back(devices[i]);
    }
    return spec;
}

// The name is used twice: for bench calls such as Unplug("A") and, behind "SN", as the serial, so
// device A appears as SNA in instance IDs. The letters go to the volumes in order: "FG" to two
// partitions of one disk, "IJ" to the disk and the CD of one device.
emulator::DeviceSpec Device(std::string name, std::string letters, std::vector<Unit> units) {
    emulator::DeviceSpec d;
    d.name = name;
    d.make = Maker("SN" + name, std::move(units));
    d.driveLetters = std::move(letters);
    return d;
}

// A value of HKLM "SYSTEM\MountedDevices"; nullopt when absent.
std::optional<std::vector<uint8_t>> MountValue(char letter) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Larger than the entries compared here; a longer value would make the query fail and count as
    // absent.
    std::vector<uint8_t> data(512);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    // The value for drive E is called \DosDevices\E: and the letter has to be in upper case, as
    // the bench gives it.
    std::string name = std::string("\\DosDevices\\") + letter + ":";
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &size);
    // Closed before the result is looked at, so the key is released on both ways out.
    RegCloseKey(key);
    // The entry must be binary even where it holds text, so another type counts as absent.
    if (result != ERROR_SUCCESS || type != REG_BINARY) {
        return std::nullopt;
    }
    // The query has set size to the bytes it wrote; cutting the buffer to it lets the caller
    // compare whole vectors.
    data.resize(size);
    return data;
}

// Low byte first and without a terminator, because the entries in the mount table have none: "E:"
// gives 45 00 3A 00.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> data;
    for (char c : text) {
        data.push_back(static_cast<uint8_t>(c));
        data.push_back(0);
    }
    return data;
}

// The entry for a partition on a fixed disk: the disk signature, then the partition's start in
// bytes, not sectors. It is compared as raw bytes, just as the registry returns it.
std::vector<uint8_t> SignatureEntry(uint64_t offset) {
    platform::MountedDiskSignature entry{kSignature, offset};
    std::vector<uint8_t> data(sizeof entry);
    std::memcpy(data.data(), &entry, sizeof entry);
    return data;
}

// "ParentIdPrefix" of a node's key; "" when the key or value is absent.
std::string ParentIdPrefixOf(const std::string& instanceId) {
    HKEY key = nullptr;
    std::string path = "SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return "";
    }
    // The query's result is not needed: when the value is absent the zeroed buffer reads as "".
    char text[512] = {};
    DWORD size = sizeof text;
    RegQueryValueExA(key, "ParentIdPrefix", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return text;
}

// The instance ID of a volume disk up to its last part; the tests add the serial and the unit
// number, as in "SNA&0".
const char* kDiskId = "USBSTOR\\DISK&VEN_TAVRIX&PROD_VOLUME_DISK&REV_1.00\\";

// Four devices cover the forms an entry can take here. A removable disk and a CD are named by a
// device path, a partition of a fixed disk by signature and offset, and a fixed disk without a
// table by its own disk path.
TEST(VolumesTest, MountTableInBothFormsWithTheNodeKeysBesideIt) {
    Bench bench(BenchOf(
        {Device("A", "E", {{UnitKind::Disk, false, false}}),
         Device("B", "FG", {{UnitKind::Disk, true, true}}),
         Device("C", "H", {{UnitKind::Disk, true, false}}),
         Device("D", "IJ", {{UnitKind::Disk, false, false}, {UnitKind::CdRom, false, false}})}));
    std::string removableDisk = std::string(kDiskId) + "SNA&0";
    std::string prefix = ParentIdPrefixOf(removableDisk);
    ASSERT_FALSE(prefix.empty());
    // The registry value and the machine's own answer must agree, because the entry for E is built
    // from this prefix below.
    EXPECT_EQ(prefix, platform::machine::ParentIdPrefix([&] {
                  DEVINST n = 0;
                  CM_Locate_DevNodeA(&n, removableDisk.c_str(), 0);
                  return n;
              }()));

    // For F the entry carries the offset 63 * 512 = 32256 and for G 2048 * 512 = 1048576. The
    // signature is the same for both, so the offset alone tells them apart. The path for J ends in
    // "snd&1" because the CD is the second unit of its device.
    struct Case {
        char letter;
        UINT driveType;
        std::vector<uint8_t> entry;
    } cases[] = {
        {'E', DRIVE_REMOVABLE,
         Utf16("\\??\\STORAGE#RemovableMedia#" + prefix +
               "&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}")},
        {'F', DRIVE_FIXED, SignatureEntry(63 * 512)},
        {'G', DRIVE_FIXED, SignatureEntry(2048 * 512)},
        {'H', DRIVE_FIXED,
         Utf16("\\??\\usbstor#disk&ven_tavrix&prod_volume_disk&rev_1.00#snc&0#"
               "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")},
        {'J', DRIVE_CDROM,
         Utf16("\\??\\usbstor#cdrom&ven_tavrix&prod_virtual_cd&rev_1.00#snd&1#"
               "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(MountValue(c.letter), c.entry);
        std::string root = std::string(1, c.letter) + ":\\";
        EXPECT_EQ(GetDriveTypeA(root.c_str()), c.driveType);
    }
    // Bit 0 is A, so E to J are bits 4 to 9, which makes 0x3F0.
    EXPECT_EQ(GetLogicalDrives(), 0x3F0u);  // E to J
    EXPECT_FALSE(MountValue('K'));

    // The removable volume hangs below its disk; a disk without children
    // (the fixed ones) has no prefix.
    DEVINST disk = 0, child = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&disk, removableDisk.c_str(), 0), CR_SUCCESS);
    // The child is the volume node, and its ID holds the same prefix as the entry for E. The tree,
    // the node's key and the mount table thus tell one story.
    ASSERT_EQ(CM_Get_Child(&child, disk, 0), CR_SUCCESS);
    char id[260];
    CM_Get_Device_IDA(child, id, sizeof id, 0);
    EXPECT_EQ(std::string(id), "STORAGE\\RemovableMedia\\" + prefix + "&RM");
    EXPECT_EQ(ParentIdPrefixOf(std::string(kDiskId) + "SNB&0"), "");
    // The USB node of the same device does have a child, its disk, and so it has a prefix.
    EXPECT_NE(ParentIdPrefixOf("USB\\VID_3E15&PID_0001\\SNB"), "");
}

TEST(VolumesTest, QueriesFilesAndLabelsOfALetter) {
    Bench bench(BenchOf({Device("A", "E", {{UnitKind::Disk, false, false}}),
                         Device("B", "F", {{UnitKind::Disk, true, true}})}));
    char label[256], fileSystem[256];
    DWORD serial = 0, maxLength = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, &serial, &maxLength, &flags,
                                      fileSystem, sizeof fileSystem));
    // A new volume has no label until one is set.
    EXPECT_STREQ(label, "");
    EXPECT_STREQ(fileSystem, "FAT32");
    EXPECT_EQ(maxLength, 255u);
    // Compared as a whole, so a flag reported beyond these two fails the test.
    EXPECT_EQ(flags, FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK);

    ASSERT_TRUE(SetVolumeLabelW(u"E:\\", u"Portable disk"));
    WCHAR wideLabel[32];
    ASSERT_TRUE(
        GetVolumeInformationW(u"E:\\", wideLabel, 32, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::u16string(wideLabel), u"Portable disk");
    // The label has 13 characters and a terminator, which do not fit into 5. The call must fail
    // and not cut the label short.
    EXPECT_FALSE(GetVolumeInformationA("E:\\", label, 5, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // Partition F: 1000 sectors of 512 bytes in 4 KiB clusters.
    ULARGE_INTEGER callerFree{}, total{}, free{};
    // The root is written with two backslashes at its end, a form the query has to accept as well.
    ASSERT_TRUE(GetDiskFreeSpaceExA("F:\\\\", &callerFree, &total, &free));
    EXPECT_EQ(total.QuadPart, 1000u * 512);
    // Nothing has been written yet, so the whole partition is free; the count taken after the file
    // is compared with that state.
    EXPECT_EQ(free.QuadPart, total.QuadPart);

    // A file on a letter is a host file in the volume's folder, and takes
    // its space in whole clusters.
    HANDLE file = CreateFileA("F:\\ReadWriteTest0001.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> data(5000, 0xA5);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, data.data(), 5000, &written, nullptr));
    // Closed first, so that the size and the free space below are those of a finished file.
    ASSERT_TRUE(CloseHandle(file));
    std::string root = platform::machine::FindMount('F')->volume->Root();
    EXPECT_EQ(std::filesystem::file_size(root + "/ReadWriteTest0001.tmp"), 5000u);
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("F:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters,
                                  &totalClusters));
    EXPECT_EQ(sectorsPerCluster * bytesPerSector, 4096u);
    // 512000 bytes make 125 clusters of 4096.
    EXPECT_EQ(totalClusters, 1000u * 512 / 4096);
    // 5000 bytes do not fit into one cluster of 4096, so the file takes two and 123 are left.
    EXPECT_EQ(freeClusters, totalClusters - 2);
    EXPECT_TRUE(DeleteFileA("F:\\ReadWriteTest0001.tmp"));
    // The deletion has to reach the host folder too, not just the view through the letter.
    EXPECT_FALSE(std::filesystem::exists(root + "/ReadWriteTest0001.tmp"));

    // Injected faults, and names that are no root of a present volume.
    platform::machine::FindMount('E')->volume->SetFaults({ERROR_NOT_READY, ERROR_IO_DEVICE, 0});
    // Two errors for each name, because the two queries judge a name differently. The volume query
    // wants a root and refuses "E:\dir" before it gets to the fault set on E. The space query
    // takes a folder, goes on to the volume and meets the fault there.
    struct Refusal {
        const char* root;
        DWORD volumeError;
        DWORD spaceError;
    } refusals[] = {
        {"E:\\", ERROR_NOT_READY, ERROR_IO_DEVICE},
        {"K:\\", ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
        {"E:\\dir", ERROR_INVALID_NAME, ERROR_IO_DEVICE},
        {"\\\\server\\", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.root);
        EXPECT_FALSE(GetVolumeInformationA(r.root, label, sizeof label, nullptr, nullptr, nullptr,
                                           fileSystem, sizeof fileSystem));
        // Read directly after the failed call, since the next one may set another error.
        EXPECT_EQ(GetLastError(), r.volumeError);
        EXPECT_FALSE(GetDiskFreeSpaceExA(r.root, nullptr, &total, nullptr));
        EXPECT_EQ(GetLastError(), r.spaceError);
    }
    EXPECT_EQ(GetDriveTypeA("K:\\"), DRIVE_NO_ROOT_DIR);
    // CREATE_ALWAYS could make a missing file but not a missing drive, so the error is about the
    // path.
    EXPECT_EQ(CreateFileA("K:\\x.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(VolumesTest, VolumeHandleAnswersForItsDiskAndReadsItsPartition) {
    Bench bench(BenchOf({Device("B", "FG", {{UnitKind::Disk, true, true}})}));
    HANDLE disk = walk::Open(walk::InterfacePaths(GUID_DEVINTERFACE_DISK).at(0));
    uint8_t marker[512] = {'G', '0'};
    DWORD done = 0;
    // Byte 1048576 is where the second partition starts. It fits into the low 32 bits, so no high
    // part is passed.
    ASSERT_NE(SetFilePointer(disk, 2048 * 512, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(WriteFile(disk, marker, 512, &done, nullptr));
    CloseHandle(disk);

    // The letter is in lower case here, while the bench was given "FG"; the name must be found all
    // the same.
    HANDLE volume = walk::Open("\\\\.\\g:");
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    uint8_t layout[1536] = {};
    ASSERT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout,
                                sizeof layout, &done, nullptr));
    // Asked through the volume, the layout is still that of the whole disk with its signature.
    EXPECT_EQ(std::memcmp(layout + 8, &kSignature, 4), 0);
    DISK_GEOMETRY geometry{};
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                sizeof geometry, &done, nullptr));
    EXPECT_EQ(geometry.BytesPerSector, 512u);
    DISK_PERFORMANCE performance{};
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance,
                                sizeof performance, &done, nullptr));
    uint8_t sector[512] = {};
    ASSERT_TRUE(ReadFile(volume, sector, 512, &done, nullptr));
    // The first sector of the volume is sector 2048 of the disk, so the marker written through the
    // disk handle must show up here at position 0.
    EXPECT_EQ(std::memcmp(sector, marker, 512), 0);
    // The size is that of the partition, 2097152 bytes, and not the 32 MiB of the disk.
    EXPECT_EQ(GetFileSize(volume, nullptr), 4096u * 512);

    // An open volume handle vetoes the removal of its device.
    DEVINST node = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&node, "USB\\VID_3E15&PID_0001\\SNB", 0), CR_SUCCESS);
    PNP_VETO_TYPE veto{};
    // QueryOnly asks whether the device could go and leaves it in place, so the volume handle is
    // still valid and can be closed afterwards.
    EXPECT_EQ(platform::machine::RemoveSubtree(node, platform::machine::Removal::QueryOnly, &veto,
                                               nullptr),
              CR_REMOVE_VETOED);
    CloseHandle(volume);
}

// What every query says of a letter at one moment.
struct Seen {
    bool inDriveMask;
    bool inMountTable;
    // Whether the disk's key under Enum can be opened.
    bool nodeKey;
    bool fileOpens;
    bool operator==(const Seen&) const = default;
};

// Takes the letter in upper case, because its distance from 'A' picks the bit: 'E' is bit 4, the
// mask 0x10 seen in the events below. The letter and the instance ID must belong to the same disk,
// as one Seen is filled from both.
Seen Look(char letter, const std::string& instanceId) {
    Seen seen{};
    seen.inDriveMask = (GetLogicalDrives() >> (letter - 'A')) & 1;
    seen.inMountTable = MountValue(letter).has_value();
    // Stays null when the open fails, which is what the check before closing goes by.
    HKEY key = nullptr;
    std::string path = "SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
    seen.nodeKey =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key) {
        RegCloseKey(key);
    }
    // OPEN_EXISTING makes this a pure look: a missing file is not created, so fileOpens is true
    // just when the file made earlier is still there.
    HANDLE file = CreateFileA((std::string(1, letter) + ":\\kept.txt").c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    seen.fileOpens = file != INVALID_HANDLE_VALUE;
    if (seen.fileOpens) {
        CloseHandle(file);
    }
    return seen;
}

TEST(VolumesTest, PlugUnplugReplugSeenAlikeByLettersTablesFilesAndEvents) {
    Bench bench(BenchOf({Device("A", "E", {{UnitKind::Disk, false, false}})}));
    std::string disk = std::string(kDiskId) + "SNA&0";
    // Creates the file that Look() opens. It and the label are set before the first unplug, so
    // they can show what outlasts the cycle.
    HANDLE file = CreateFileA("E:\\kept.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(SetVolumeLabelW(u"E:\\", u"KEPT"));

    std::vector<std::pair<DWORD, DWORD>> volumeEvents;  // event, unit mask
    int listener = platform::machine::AddDeviceChangeListener([&](const auto& change) {
        // Disk and USB interfaces report changes as well; only those about a volume carry the
        // letter mask compared below.
        if (change.deviceType == DBT_DEVTYP_VOLUME) {
            volumeEvents.emplace_back(change.dbtEvent, change.unitMask);
        }
    });
    const Seen present{true, true, true, true};
    const Seen absent{false, false, false, false};
    // The order matters: each step starts from the state the one before it left, and Plug needs
    // the device to be out, as it is after the first.
    struct Step {
        const char* what;
        std::function<bool()> act;
        Seen seen;
    } steps[] = {
        {"unplug", [&] { return bench.Unplug("A"); }, absent},
        {"replug", [&] { return bench.Plug("A"); }, present},
        {"replug slower", [&] { return bench.Replug("A", emulator::UsbSpeed::High); }, present},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(step.act());
        EXPECT_EQ(Look('E', disk), step.seen);
    }
    char label[32] = {};
    ASSERT_TRUE(
        GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, "KEPT") << "the medium keeps its label";
    using Event = std::pair<DWORD, DWORD>;
    // Three steps give four notices, since the last replug is a removal and an arrival in one
    // call. The mask 0x10 is drive E. The order is compared too, so a removal must be reported
    // before the arrival that follows it.
    EXPECT_EQ(volumeEvents, (std::vector<Event>{{DBT_DEVICEREMOVECOMPLETE, 0x10},
                                                {DBT_DEVICEARRIVAL, 0x10},
                                                {DBT_DEVICEREMOVECOMPLETE, 0x10},
                                                {DBT_DEVICEARRIVAL, 0x10}}));
    // Taken off here because the callback writes into a local vector, and because the removal
    // below is no part of the list already compared.
    platform::machine::RemoveDeviceChangeListener(listener);

    // Removed by request, the letter goes too, and nothing else takes it.
    DEVINST node = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&node, "USB\\VID_3E15&PID_0001\\SNA", 0), CR_SUCCESS);
    // This goes through the device tree and not through the bench, from the USB node downwards, so
    // the disk and its volume have to go with it.
    ASSERT_EQ(platform::machine::RemoveSubtree(node, platform::machine::Removal::Remove, nullptr,
                                               nullptr),
              CR_SUCCESS);
    EXPECT_EQ(Look('E', disk), absent);
}

TEST(VolumesTest, BenchRefusesLettersOutOfRangeOrTwice) {
    // The first pair gives the same letter to two devices; the others give the first device a
    // lower-case letter or a digit and the second device none.
    for (auto letters : {std::pair<std::string, std::string>{"E", "E"}, {"e", ""}, {"1", ""}}) {
        SCOPED_TRACE(letters.first + "/" + letters.second);
        // The refusal comes from the constructor, so no bench is left to take down and the next
        // pair starts on an empty machine.
        EXPECT_THROW(
            Bench(BenchOf({Device("A", letters.first, {{UnitKind::Disk, false, false}}),
                           Device("B", letters.second, {{UnitKind::Disk, false, false}})})),
            std::invalid_argument);
    }
}

}  // namespace
