// The real library's exports over the ATA routes and the disk-information
// exports: the pins of a bridge on an IDE bus, the two tunnelled IDENTIFY
// commands of an enumeration, the disk's geometry and performance query,
// and the volumes of its letters in the caller's block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "emulator/device_io_service.h"
#include "library_test.h"
#include "platform/clock.h"
#include "platform/scsi.h"
#include "platform/volume.h"
#include "win32/error.h"

namespace {

namespace wire = zorvex::wire;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using testing_support::BridgeMaker;

// The type is 64-bit because the sizes built from it pass 32 bits: 35 * kGiB alone is over 37
// billion.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Looks up the exports these tests share when each test's fixture is built. The decltype takes the
// pointer's type from the export's own declaration, so a changed signature shows up when the tests
// are compiled. The library handle and the enumeration call come from the base fixture.
class AtaExportsTest : public testing_support::LibraryTest {
protected:
    decltype(&ZorvexGetGPIOPhysical) get_ = ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysical);
    decltype(&ZorvexSetGPIOPhysical) set_ = ZORVEX_EXPORT(lib_, ZorvexSetGPIOPhysical);
    decltype(&ZorvexGetGPIOPhysicalVelmo) getVelmo_ =
        ZORVEX_EXPORT(lib_, ZorvexGetGPIOPhysicalVelmo);
    decltype(&ZorvexSetGPIOPhysicalVelmo) setVelmo_ =
        ZORVEX_EXPORT(lib_, ZorvexSetGPIOPhysicalVelmo);
    decltype(&ZorvexDiskGetPhysicalInfo) physical_ = ZORVEX_EXPORT(lib_, ZorvexDiskGetPhysicalInfo);
    decltype(&ZorvexGetDiskPerformancePhysical) performance_ =
        ZORVEX_EXPORT(lib_, ZorvexGetDiskPerformancePhysical);
    decltype(&ZorvexDiskGetLogicalInfo) logical_ = ZORVEX_EXPORT(lib_, ZorvexDiskGetLogicalInfo);
};

TEST_F(AtaExportsTest, IdeBridgePinsThroughTheVendorAtaCommands) {
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    BridgeOptions options;
    options.bus = emulator::BridgeBus::Ide;
    auto bridge = std::make_shared<emulator::Bridge>(options);
    // The letter G is needed below, where the pins are also reached by drive letter. The bridge is
    // the one device enumerated, so its index is 0.
    ASSERT_FALSE(emulator::AttachIdeBridge(ide, bridge, {0x1DE0B51D, {{2048, 4096}}, "G"}).empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    const uint16_t button = 1u << wire::kButtonPin;

    // One way of addressing the same pins: by index, by drive letter, or through the Velmo
    // exports. The three run through identical checks against one bridge, so a pass must leave the
    // pins in a state the next can start from.
    struct Pair {
        const char* name;
        std::function<int(unsigned short*)> get;
        std::function<int(unsigned short, unsigned short)> set;
    };
    auto getLetter = ZORVEX_EXPORT(lib_, ZorvexGetGPIO);
    auto setLetter = ZORVEX_EXPORT(lib_, ZorvexSetGPIO);
    const std::vector<Pair> pairs = {
        {"index", [&](unsigned short* w) { return get_(0, w); },
         [&](unsigned short m, unsigned short v) { return set_(0, m, v); }},
        {"letter", [&](unsigned short* w) { return getLetter('G', w); },
         [&](unsigned short m, unsigned short v) { return setLetter('G', m, v); }},
        {"Velmo", [&](unsigned short* w) { return getVelmo_(0, w); },
         [&](unsigned short m, unsigned short v) { return setVelmo_(0, m, v); }},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        unsigned short word = 0;
        bridge->PressButton(wire::kButtonPin, true);
        ASSERT_EQ(pair.get(&word), 0);
        EXPECT_EQ(word & button, 0) << "pressed reads low";
        bridge->PressButton(wire::kButtonPin, false);
        ASSERT_EQ(pair.get(&word), 0);
        // With the button released the whole word is compared, not just the button's bit, so a
        // wrong value on another pin fails here.
        EXPECT_EQ(word, bridge->Pins());

        uint16_t before = bridge->Pins();
        // The first argument is the mask and the second the levels. Mask 0x0010 selects pin 4 and
        // level 0 drives it low, which lights the LED.
        ASSERT_EQ(pair.set(0x0010, 0x0000), 0);
        EXPECT_TRUE(bridge->LedLit(4));
        EXPECT_EQ(bridge->Pins() & ~0x0010, before & ~0x0010) << "pins outside the mask";
        // Drives the pins high through a full mask. The LED goes dark, and the next pair starts
        // with it off, so its own set call must light it.
        ASSERT_EQ(pair.set(0xFFFF, 0xFFFF), 0);
        EXPECT_FALSE(bridge->LedLit(4));
    }

    // A failed read, and an answer that is not the pin sector, read as no press.
    BridgeFaults noRead;
    noRead.failOpcode = wire::kIdeGpioRead;
    BridgeFaults altered;
    altered.corruptReads = true;
    for (const BridgeFaults& faults : {noRead, altered}) {
        bridge->SetFaults(faults);
        // The button is really held down while the read fails. A leaked true reading would have
        // the button's bit at 0, whereas 0xFFFF has it at 1, the level of a released button.
        bridge->PressButton(wire::kButtonPin, true);
        unsigned short word = 0;
        EXPECT_EQ(get_(0, &word), -3);
        EXPECT_EQ(word, 0xFFFF);
        bridge->PressButton(wire::kButtonPin, false);
    }
    BridgeFaults noWrite;
    noWrite.failOpcode = wire::kIdeGpioWrite;
    bridge->SetFaults(noWrite);
    // Asks for the LED to be lit. It was left dark by the loop's last set, so a dark LED together
    // with -3 shows that the refused write changed nothing.
    EXPECT_EQ(set_(0, 0x0010, 0), -3);
    EXPECT_FALSE(bridge->LedLit(4));
    std::vector<emulator::AtaTaskRegisters> reached = bridge->AtaLog();
    EXPECT_TRUE(reached.size() == 2 && reached[0].current.command == 0xEC &&
                reached[1].current.command == 0xEC)
        << "discovery's two agreeing IDENTIFY requests alone reached the drive";
}

TEST_F(AtaExportsTest, EnumerationIdentifiesTheDriveOfA6D13BridgeTwice) {
    BridgeOptions model6D13;
    model6D13.model = 0x6D13;
    model6D13.serial = "A0001";
    BridgeOptions other;
    other.serial = "A0002";
    emulator::Bench bench(emulator::StationBench({BridgeMaker(model6D13), BridgeMaker(other)}));
    emulator::Bridge& chip = *emulator::BridgeOn(bench, "port1");
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    auto log = chip.AtaLog();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& command : log) {
        EXPECT_EQ(command.current.command, 0xEC);
        // In the ATA device register, 0xA0 has the drive-select bit (0x10) clear, so the command
        // is addressed to drive 0.
        EXPECT_EQ(command.current.device, 0xA0);
    }
    // The second bridge keeps the default model, and enumeration sends its drive no ATA command.
    EXPECT_TRUE(emulator::BridgeOn(bench, "port2")->AtaLog().empty());
    // A second enumeration asks again and does not reuse the earlier answers, so the log grows
    // from 2 entries to 4.
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    EXPECT_EQ(chip.AtaLog().size(), 4u);

    BridgeFaults noTunnel;
    noTunnel.failOpcode = wire::kAtaCommand;
    chip.SetFaults(noTunnel);
    EXPECT_EQ(enumerate_(nullptr, 0), 2) << "the answers are not used";
}

// An IDE disk with two volumes: 10 GiB with 1 GiB free, 20 GiB with 2.5.
class DiskInfoTest : public AtaExportsTest {
protected:
    void SetUp() override {
        // Sectors in one GiB: 2^30 / 512 = 2097152. The partition table counts in sectors, and 20
        // times this still fits in 32 bits.
        constexpr uint32_t kPerGiB = kGiB / 512;
        // The second partition starts where the first ends, at sector 2048 + 20971520 = 20973568.
        // The letters are given in partition order, so G is the 10 GiB volume and H the 20 GiB
        // one.
        emulator::FixedDiskVolumes volumes{
            0x12345678, {{2048, 10 * kPerGiB}, {2048 + 10 * kPerGiB, 20 * kPerGiB}}, "GH"};
        ideDisk_ = emulator::AttachIdeDisk(ide_, {}, volumes);
        ASSERT_FALSE(ideDisk_.empty());
        // 10 GiB less 9 leaves 1 GiB free.
        Fill('G', 9 * kGiB);
        // Multiplying before halving keeps the half: 35 / 2 is 17.5 GiB, which leaves 2.5 of the
        // 20 free. Written as 35 / 2 * kGiB, the integer division would give 17.
        Fill('H', 35 * kGiB / 2);
    }
    // A sparse file: the volume counts its size, the host keeps no data.
    static void Fill(char letter, uint64_t bytes) {
        auto mount = platform::machine::FindMount(letter);
        ASSERT_TRUE(mount);
        std::filesystem::path file = std::filesystem::path(mount->volume->Root()) / "fill.bin";
        { std::ofstream(file.string()); }
        // resize_file needs an existing file, so the temporary stream above creates it and closes
        // it first.
        std::filesystem::resize_file(file, bytes);
    }

    emulator::StorageAdapter ide_{emulator::StorageBus::Ide};
    // The attached disk's instance, kept because the name of its mutex is derived from it.
    std::string ideDisk_;
};

TEST_F(DiskInfoTest, GeometryAndThePerformanceQuery) {
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    DiskPhysicalInfo info;
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(physical_(0, &info), 0);
    EXPECT_EQ(info.bytesPerSector, 512u);
    EXPECT_GT(info.cylinders, 0u);
    // The size is checked against the product of the reported geometry, not against the size of
    // the volumes.
    EXPECT_EQ(info.diskBytes,
              info.cylinders * info.tracksPerCylinder * info.sectorsPerTrack * info.bytesPerSector);
    // Index 1 is one past the single enumerated device.
    EXPECT_EQ(physical_(1, &info), -5);

    EXPECT_EQ(performance_(0), 0);
    // The mount holds its disk through a more general type. The cast reaches the endpoint that has
    // the switch for refusing the query.
    auto disk =
        std::dynamic_pointer_cast<platform::DiskEndpoint>(platform::machine::FindMount('G')->disk);
    ASSERT_TRUE(disk);
    disk->RefusePerformanceQuery(true);
    EXPECT_EQ(performance_(0), -3);
    // The refusal is still in force, so -5 instead of -3 shows that the index is checked before
    // the disk is asked.
    EXPECT_EQ(performance_(-1), -5);

    platform::UseVirtualClock(1700000000000000);
    {
        // An IDE disk's mutex is named by its own instance.
        testing_support::MutexHolder held(testing_support::DeviceMutexName(ideDisk_).c_str());
        EXPECT_EQ(physical_(0, &info), -4);
        // The disk still refuses the query, yet the result is -4 and not -3: the mutex is waited
        // for before the query is sent.
        EXPECT_EQ(performance_(0), -4);
        auto block = std::make_unique<DiskLogicalInfo>();
        EXPECT_EQ(logical_(0, block.get()), 0) << "takes no mutex";
    }
    // Comes after the inner scope, so the mutex is already released when the real clock returns.
    platform::UseRealClock();
}

TEST_F(DiskInfoTest, FailedGeometryLeavesTheRecordAndTheServiceRefusesPerformance) {
    BridgeOptions options;
    options.serial = "D0001";
    emulator::Bench bench(emulator::StationBench({BridgeMaker(options)}));
    emulator::DeviceIoService service;
    ASSERT_TRUE(service.Start());
    ASSERT_EQ(enumerate_(nullptr, 0), 2);
    // The test does not rely on the order of enumeration. The bridge is recognised as the device
    // whose performance query fails, since the IDE disk answers it.
    int usb = -1;
    for (int i = 0; i < 2; ++i) {
        if (performance_(i) != 0) {
            usb = i;  // through the service's pipe the query is not carried
        }
    }
    ASSERT_GE(usb, 0);
    BridgeFaults noCapacity;
    // 0x25 is SCSI's READ CAPACITY (10), which the bridge is made to fail.
    noCapacity.failOpcode = 0x25;
    emulator::BridgeOn(bench, "port1")->SetFaults(noCapacity);
    DiskPhysicalInfo info;
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(physical_(usb, &info), -135);
    // The whole record is compared, padding included, so a single field filled in before the
    // failure would be noticed.
    const std::vector<uint8_t> untouched(sizeof info, 0xAA);
    EXPECT_EQ(std::memcmp(&info, untouched.data(), sizeof info), 0);
}

TEST_F(DiskInfoTest, VolumesOfTheLettersInTheCallersBlock) {
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    auto block = std::make_unique<DiskLogicalInfo>();
    auto* bytes = reinterpret_cast<uint8_t*>(block.get());
    std::memset(bytes, 0xAA, sizeof *block);
    ASSERT_EQ(logical_(0, block.get()), 0);
    ASSERT_EQ(block->volumeCount, 2);
    EXPECT_EQ(block->volumes[0].letter, 'G');
    EXPECT_STREQ(block->volumes[0].fileSystem, "FAT32");
    EXPECT_DOUBLE_EQ(double{block->volumes[0].totalGB}, 10.0);
    EXPECT_DOUBLE_EQ(double{block->volumes[1].freeGB}, 2.5);
    // 1 + 2.5 GiB free and 10 + 20 GiB in total.
    EXPECT_DOUBLE_EQ(double{block->freeGBSum}, 3.5);
    EXPECT_DOUBLE_EQ(double{block->totalGBSum}, 30.0);
    // Every byte outside the export's fields is the caller's.
    auto at = [](auto member) { return static_cast<size_t>(member); };
    // Each row is an offset and a length. Two volume entries are listed because two volumes are
    // reported, so the unused entries count as the caller's. The last row spans two doubles,
    // starting at the free sum.
    const size_t written[][2] = {
        {at(offsetof(DiskLogicalInfo, volumes)), 2 * sizeof(VolumeInfoEntry)},
        {at(offsetof(DiskLogicalInfo, volumeCount)), sizeof(int)},
        {at(offsetof(DiskLogicalInfo, freeGBSum)), 2 * sizeof(double)},
    };
    size_t foreign = 0;
    for (size_t i = 0; i < sizeof *block; ++i) {
        bool ours = false;
        for (const auto& field : written) {
            ours = ours || (i >= field[0] && i < field[0] + field[1]);
        }
        // Adds 1 for a byte that lies outside the listed ranges and has lost its 0xAA fill.
        foreign += !ours && bytes[i] != 0xAA;
    }
    EXPECT_EQ(foreign, 0u);

    // A file system the system cannot name, and a volume that cannot be asked.
    platform::FileSystemFormat unnamed;
    unnamed.name.clear();
    platform::machine::FindMount('G')->volume->Reformat(unnamed, 7);
    // H now answers with an error and is left out of both the count and the sum, so the total
    // falls from 30 to 10. G stays, because a missing file system name is replaced by a fixed
    // text.
    platform::machine::FindMount('H')->volume->SetFaults({0, ERROR_NOT_READY, 0});
    ASSERT_EQ(logical_(0, block.get()), 0);
    ASSERT_EQ(block->volumeCount, 1);
    EXPECT_STREQ(block->volumes[0].fileSystem, "NOT SUPPORT");
    EXPECT_DOUBLE_EQ(double{block->totalGBSum}, 10.0);
    EXPECT_EQ(logical_(1, block.get()), -5);
    EXPECT_EQ(logical_(0, nullptr), -5);
}

TEST_F(AtaExportsTest, ADeviceWithoutLettersHasNoVolumes) {
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    ASSERT_FALSE(emulator::AttachIdeDisk(ide, {}).empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    auto block = std::make_unique<DiskLogicalInfo>();
    std::memset(block.get(), 0xAA, sizeof *block);
    // Having no volumes is a success, not an error: the count and the sums are written as zero
    // over the 0xAA fill, and the entries are left alone.
    ASSERT_EQ(logical_(0, block.get()), 0);
    EXPECT_EQ(block->volumeCount, 0);
    EXPECT_EQ(double{block->freeGBSum}, 0.0);
    EXPECT_EQ(double{block->totalGBSum}, 0.0);
    // The cast gives 0xAA the field's own type. Where char is signed the byte reads as -86 and
    // would not equal the int 0xAA.
    EXPECT_EQ(block->volumes[0].letter, static_cast<char>(0xAA));
}

}  // namespace
