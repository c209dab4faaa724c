// Drive letters of fixed disks through the real library: by the disk
// signature of a USB bridge's layout against every fixed drive, and by the
// signature in the master boot record of IDE and SCSI disks against the
// mount table. A letter that two disks of the machine both claim by
// signature (two devices, or a device and a disk no enumeration keeps)
// goes to neither, on every enumeration, and such a device is tested on
// its own raw sectors. Signature 0 matches nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/bridge/bridge_device.h"
#include "emulator/bridge/other_disks.h"
#include "emulator/storage_volumes.h"
#include "library_test.h"

namespace {

using emulator::Bench;
using emulator::BenchSpec;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using emulator::PartitionExtent;
using testing_support::DeviceMaker;
using testing_support::MakeNames;
using testing_support::Names;

constexpr uint32_t kShared = 0x5A5A0001;
constexpr uint32_t kOwn = 0x5A5A0002;
constexpr DWORD kTestBytes = 2 * 65536;

std::vector<PartitionExtent> Partitions(int count) {
    std::vector<PartitionExtent> extents;
    for (int i = 0; i < count; ++i) {
        extents.push_back({2048 + 4096 * static_cast<uint32_t>(i), 4096});
    }
    return extents;
}

BridgeOptions FixedOptions(const std::string& serial) {
    BridgeOptions options;
    options.serial = serial;
    options.fixedMedia = true;
    options.cdromArea = false;
    options.diskSectors = 1 << 16;  // 32 MiB
    return options;
}

// A fixed-media USB bridge whose disk carries a partition table with this
// signature and `partitions` partitions (none: no table at all); with
// `cdrom`, its CD-ROM unit folds into the same record as a second disk.
DeviceMaker FixedBridge(const std::string& serial, uint32_t signature, int partitions,
                        bool cdrom = false) {
    return [serial, signature, partitions, cdrom] {
        BridgeOptions options = FixedOptions(serial);
        options.cdromUnit = cdrom;
        options.cdromArea = cdrom;
        options.diskSectors += cdrom ? zorvex::wire::kCdromAreaSectors : 0;
        auto device = emulator::MakeBridge(options);
        if (partitions > 0) {
            platform::DiskEndpoint disk(device->SharedChip());
            emulator::WriteMasterBootRecord(disk, signature, Partitions(partitions));
        }
        return device;
    };
}

class LettersTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexGetDriveList) driveList_ = ZORVEX_EXPORT(lib_, ZorvexGetDriveList);
    decltype(&ZorvexReadWriteSectorTestPhysical) sectorTest_ =
        ZORVEX_EXPORT(lib_, ZorvexReadWriteSectorTestPhysical);

    // Enumerates `count` devices; their first letters by index, which
    // follows the order the disks arrived in.
    std::vector<char> FirstLetters(int count) {
        char letters[32] = {};
        EXPECT_EQ(enumerate_(letters, sizeof letters), count);
        return std::vector<char>(letters, letters + count);
    }
    std::string DriveList(char letter) {
        char list[32] = {};
        int n = driveList_(letter, list, sizeof list);
        return n > 0 ? std::string(list, n) : std::string();
    }
    // The sector test of the device at index on a port whose reads come
    // back altered: it fails on the device's own sectors (every read alike,
    // the copy is believed as altered and its put-back never reads back as
    // written: -144), and would pass as a file pass on a volume of another
    // disk.
    int SectorTestOnCorruptReads(Bench& bench, int index) {
        emulator::Bridge& chip = *emulator::BridgeOn(bench, "port" + std::to_string(index + 1));
        BridgeFaults corrupt;
        corrupt.corruptReads = true;
        chip.SetFaults(corrupt);
        int result = SectorTest(index);
        chip.SetFaults({});
        return result;
    }
    int SectorTest(int index) {
        double write = 0, read = 0;
        int compare = 0, lowRead = 0, lowWrite = 0, errorPort = 0;
        return sectorTest_(index, 1000, &write, &read, &compare, &lowRead, &lowWrite, &errorPort,
                           kTestBytes, nullptr, 0);
    }
};

TEST_F(LettersTest, UsbFixedDisksFindTheirLettersBySignatureUnlessTheyShareIt) {
    struct Device {
        const char* serial;
        uint32_t signature;
        int partitions;
        const char* letters;  // where the bench mounts its volumes
        bool cdrom;
    };
    // SHAREDA's CD-ROM unit makes it a two-disk record, which keeps its
    // first disk's letters in a list of their own.
    const Device devices[] = {
        {"SHAREDA", kShared, 1, "E", true}, {"SHAREDB", kShared, 1, "F", false},
        {"OWNDISK", kOwn, 2, "GH", false},  {"ZEROSIG", 0, 1, "I", false},
        {"NOTABLE", 0, 0, "J", false},
    };
    std::vector<DeviceMaker> makers;
    for (const Device& d : devices) {
        makers.push_back(FixedBridge(d.serial, d.signature, d.partitions, d.cdrom));
    }
    BenchSpec spec = emulator::StationBench(makers);
    for (size_t i = 0; i < spec.devices.size(); ++i) {
        spec.devices[i].driveLetters = devices[i].letters;
    }
    Bench bench(spec);

    std::vector<char> first = FirstLetters(5);
    EXPECT_EQ(first[0], 0) << "E and F each lie on a disk of both devices' signature";
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 'G');
    EXPECT_EQ(DriveList('G'), "GH") << "both partitions of the disk, in order";
    EXPECT_EQ(first[3], '0') << "a zero signature matches nothing";
    EXPECT_EQ(first[4], 'J') << "a disk without a table is mounted by its interface path";
    EXPECT_EQ(DriveList('E'), "");
    EXPECT_EQ(DriveList('F'), "");

    for (int index : {0, 1, 3}) {
        SCOPED_TRACE(devices[index].serial);
        EXPECT_EQ(SectorTestOnCorruptReads(bench, index), -144);
    }
    double write = 0, read = 0;
    int compare = 0;
    EXPECT_EQ(ZORVEX_EXPORT(lib_, ZorvexReadWriteTest)('E', &write, &read, &compare, kTestBytes),
              -5)
        << "no device answers to a letter it shared";
}

TEST_F(LettersTest, EveryEnumerationGivesALetterClaimedByTwoDisksToNone) {
    // Each enumeration export, its first letters by record.
    using Enumerate = std::function<std::vector<char>(int count)>;
    auto byName = ZORVEX_EXPORT(lib_, ZorvexEnumDevice);
    auto velmo = ZORVEX_EXPORT(lib_, ZorvexEnumDevicePhysicalVelmo);
    struct Export {
        const char* name;
        Enumerate enumerate;
    };
    const Export exports[] = {
        {"physical", [&](int count) { return FirstLetters(count); }},
        {"by name",
         [&](int count) {
             Names names = MakeNames({"SIGNED"});
             char letters[32] = {};
             EXPECT_EQ(
                 byName(reinterpret_cast<char(*)[260]>(names.data()), 1, letters, sizeof letters),
                 count);
             return std::vector<char>(letters, letters + count);
         }},
        {"Velmo",
         [&](int count) {
             char letters[32] = {};
             EXPECT_EQ(velmo(letters, sizeof letters), count);
             return std::vector<char>(letters, letters + count);
         }},
    };
    struct Machine {
        const char* name;
        int bridges;       // SIGNED1 at E, SIGNED2 at F, all signed alike
        bool foreignDisk;  // another maker's IDE disk of that signature at K
    };
    const Machine machines[] = {
        {"two bridges signed alike", 2, false},
        {"a bridge and a disk no enumeration keeps", 1, true},
    };
    for (const Machine& machine : machines) {
        for (const Export& e : exports) {
            SCOPED_TRACE(std::string(machine.name) + ", " + e.name);
            std::unique_ptr<emulator::StorageAdapter> ide;
            if (machine.foreignDisk) {
                ide = std::make_unique<emulator::StorageAdapter>(emulator::StorageBus::Ide);
                emulator::AtaIdentitySpec foreign;
                foreign.chipVendor = 0x1234;
                foreign.sectors = 1 << 16;
                ASSERT_FALSE(
                    emulator::AttachIdeDisk(*ide, foreign, {kShared, Partitions(1), "K"}).empty());
            }
            std::vector<DeviceMaker> makers;
            for (int i = 0; i < machine.bridges; ++i) {
                makers.push_back(FixedBridge("SIGNED" + std::to_string(i + 1), kShared, 1));
            }
            BenchSpec spec = emulator::StationBench(makers);
            for (int i = 0; i < machine.bridges; ++i) {
                spec.devices[i].driveLetters = std::string(1, static_cast<char>('E' + i));
            }
            Bench bench(spec);

            EXPECT_EQ(e.enumerate(machine.bridges), std::vector<char>(machine.bridges, 0));
            for (int index = 0; index < machine.bridges; ++index) {
                EXPECT_EQ(SectorTestOnCorruptReads(bench, index), -144) << "device " << index;
            }
            close_();
        }
    }
}

TEST_F(LettersTest, IdeAndScsiDisksFindTheirLettersByTheMasterBootRecord) {
    using emulator::FixedDiskVolumes;
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    emulator::AtaIdentitySpec disk;
    disk.sectors = 1 << 16;
    auto attachIde = [&](const std::string& serial, const FixedDiskVolumes& volumes) {
        disk.serial = serial;
        ASSERT_FALSE(emulator::AttachIdeDisk(ide, disk, volumes).empty());
    };
    attachIde("OWN", {kOwn, Partitions(3), "EFH"});
    attachIde("SHARED", {kShared, Partitions(1), "K"});
    attachIde("ZERO", {0, Partitions(1), "M"});

    emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
    BridgeOptions onScsi = FixedOptions("");
    onScsi.bus = emulator::BridgeBus::Scsi;
    auto bridge = std::make_shared<emulator::Bridge>(onScsi);
    ASSERT_FALSE(emulator::AttachScsiBridge(scsi, bridge, {false, true, false},
                                            {kShared, Partitions(1), "L"})
                     .empty());
    Bench bench(emulator::StationBench({FixedBridge("USBSHARED", kShared, 1)}));

    // The IDE disks, the SCSI bridge, the USB bridge.
    std::vector<char> first = FirstLetters(5);
    EXPECT_EQ(first[0], 'E');
    EXPECT_EQ(DriveList('E'), "EFH") << "every partition of the disk, in order";
    EXPECT_EQ(first[1], 0) << "K lies on a disk of the signature the SCSI disk carries too";
    EXPECT_EQ(first[2], 0) << "a zero signature matches nothing";
    EXPECT_EQ(first[3], 0) << "L lies on a disk of the signature the IDE disk carries too";
    EXPECT_EQ(first[4], 0) << "the USB disk shares the signature by its layout";

    BridgeFaults corrupt;
    corrupt.corruptReads = true;
    bridge->SetFaults(corrupt);
    EXPECT_EQ(SectorTest(3), -144) << "tested on its own sectors";
    bridge->SetFaults({});
}

}  // namespace
