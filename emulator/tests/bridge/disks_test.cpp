// Each kind of disk the station's discovery meets answers its identity:
// a USB bridge and an IEEE 1394 one their chip information, an IDE disk
// ATA IDENTIFY through ATA pass-through, a SCSI-bus bridge the SMART and
// miniport identify requests and its GPIO status sector, and another
// maker's USB disk nothing but INQUIRY.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "../walk.h"
#include "emulator/bridge/other_disks.h"
#include "raw.h"

namespace {

namespace wire = zorvex::wire;
using raw::Send;

// Builds a READ(10) command for one sector. The address goes high byte first into bytes 2 to 5 and
// the count of 1 sits in byte 8, so address 0x61FF12 becomes 00 61 FF 12.
std::vector<uint8_t> Read10(uint32_t lba) {
    return {0x28,
            0,
            static_cast<uint8_t>(lba >> 24),
            static_cast<uint8_t>(lba >> 16),
            static_cast<uint8_t>(lba >> 8),
            static_cast<uint8_t>(lba),
            0,
            0,
            1,
            0};
}

// Compares four bytes, vendor then model, each high byte first: model 0x4F66 must appear as 4F at
// index 2 and 66 at index 3. The caller passes a pointer to the first vendor byte, with at least
// four bytes readable from there.
void ExpectBridgeIds(const uint8_t* identity, uint16_t model) {
    EXPECT_EQ(identity[0], wire::kVendorId >> 8);
    EXPECT_EQ(identity[1], wire::kVendorId & 0xFF);
    EXPECT_EQ(identity[2], model >> 8);
    EXPECT_EQ(identity[3], model & 0xFF);
}

// Expects exactly one disk interface and opens the first. With no disk it returns
// INVALID_HANDLE_VALUE; a second disk or a wrong prefix fails the test but still yields a handle,
// which the caller closes. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
HANDLE OnlyDisk(const std::string& prefix) {
    std::vector<std::string> paths = walk::InterfacePaths(GUID_DEVINTERFACE_DISK);
    EXPECT_EQ(paths.size(), 1u);
    if (paths.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    std::string id = walk::InstanceIdOfPath(paths[0]);
    // The ID is raised to upper case before the comparison, so prefixes must be passed in upper
    // case. The cast to unsigned char matters because toupper is undefined for negative values.
    for (char& c : id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    return walk::Open(paths[0]);
}

TEST(DisksTest, IdeDiskAnswersAtaIdentifyWithTheBridgeIds) {
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    emulator::AtaIdentitySpec spec;
    spec.chipModel = 0x4F66;
    ASSERT_FALSE(emulator::AttachIdeDisk(ide, spec).empty());
    HANDLE h = OnlyDisk("IDE\\DISK");

    // One buffer serves as input and output: the ATA header, then 512 bytes for the identify
    // sector, which DataBufferOffset points to.
    std::vector<uint8_t> block(sizeof(ATA_PASS_THROUGH_EX) + 512, 0);
    ATA_PASS_THROUGH_EX a{};
    a.Length = sizeof a;
    a.AtaFlags = ATA_FLAGS_DATA_IN | ATA_FLAGS_DRDY_REQUIRED;
    a.DataTransferLength = 512;
    a.TimeOutValue = 30;
    a.DataBufferOffset = sizeof a;
    // CurrentTaskFile follows the order of the ATA registers: index 5 is the device register and
    // index 6 the command, here IDENTIFY DEVICE.
    a.CurrentTaskFile[5] = 0xA0;
    a.CurrentTaskFile[6] = 0xEC;
    std::memcpy(block.data(), &a, sizeof a);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_ATA_PASS_THROUGH, block.data(), DWORD(block.size()),
                                block.data(), DWORD(block.size()), &got, nullptr));
    EXPECT_EQ(got, block.size());
    // On return the task file holds the drive's output registers, so index 6 is now the status and
    // its bit 0 the error flag.
    EXPECT_EQ(block[offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) + 6] & 1, 0) << "no error";
    ExpectBridgeIds(&block[sizeof a + wire::kIdentityVendor], 0x4F66);
    // Text as the drive sends it: the two characters of each word swapped.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[sizeof a + 54]), 4), "uQna");
    // The identity comes through ATA only: the vendor command ends in status 2, CHECK CONDITION,
    // on the same disk.
    EXPECT_EQ(Send(h, raw::Vendor(wire::kChipInfo, 12), true, {}, 16).status, 2);
    CloseHandle(h);
}

// The identify requests of a SCSI-bus bridge, and the GPIO channel that
// stands in when neither answers.
TEST(DisksTest, ScsiBusBridgeAnswersIdentifyRequestsAndTheGpioChannel) {
    emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
    emulator::BridgeOptions options;
    options.bus = emulator::BridgeBus::Scsi;
    options.model = 0x6D12;
    options.diskSectors = 1 << 20;  // smaller than the channel's addresses
    // The test keeps its own reference to the bridge it attaches, so that it can read the pins
    // directly after setting them through the disk.
    auto bridge = std::make_shared<emulator::Bridge>(options);
    ASSERT_FALSE(emulator::AttachScsiBridge(scsi, bridge, {false, true, true}).empty());
    HANDLE h = OnlyDisk("SCSI\\DISK&VEN_QUANTREL");

    std::vector<uint8_t> in(sizeof(SENDCMDINPARAMS), 0);
    SENDCMDINPARAMS params{};
    params.cBufferSize = 512;
    params.irDriveRegs.bDriveHeadReg = 0xA0;
    params.irDriveRegs.bCommandReg = 0xEC;
    std::memcpy(in.data(), &params, sizeof params);
    // The sector follows a 16-byte driver header, so the output buffer is 16 + 512 = 528 bytes.
    std::vector<uint8_t> out(offsetof(SENDCMDOUTPARAMS, bBuffer) + 512, 0);
    DWORD got = 0;
    ASSERT_TRUE(DeviceIoControl(h, SMART_RCV_DRIVE_DATA, in.data(), DWORD(in.size()), out.data(),
                                DWORD(out.size()), &got, nullptr));
    ExpectBridgeIds(&out[offsetof(SENDCMDOUTPARAMS, bBuffer) + wire::kIdentityVendor], 0x6D12);

    // 60 bytes in (the header and the driver input without its data byte), 557 out.
    std::vector<uint8_t> mini(sizeof(SRB_IO_CONTROL) + sizeof(SENDCMDOUTPARAMS) + 512);
    SRB_IO_CONTROL srb{};
    srb.HeaderLength = sizeof srb;
    std::memcpy(srb.Signature, "SCSIDISK", 8);
    srb.ControlCode = IOCTL_SCSI_MINIPORT_IDENTIFY;
    // Length counts only what follows the header: 557 - 28 = 529.
    srb.Length = DWORD(mini.size() - sizeof srb);
    std::memcpy(mini.data(), &srb, sizeof srb);
    // The input block of the SMART request is reused. Its 33 bytes start at offset 28, so the 60
    // bytes sent below leave out just its last one, the placeholder data byte.
    std::memcpy(mini.data() + sizeof srb, &params, sizeof params);
    // The two calls differ only in input length, 557 against 60. The buffer is not filled again
    // between them, so the second call relies on the refused one leaving the request in place.
    ASSERT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, mini.data(), DWORD(mini.size()),
                                 mini.data(), DWORD(mini.size()), &got, nullptr))
        << "only the request's own sizes are taken";
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, mini.data(), 60, mini.data(),
                                DWORD(mini.size()), &got, nullptr));
    ExpectBridgeIds(&mini[sizeof srb + offsetof(SENDCMDOUTPARAMS, bBuffer) + wire::kIdentityVendor],
                    0x6D12);

    // The GPIO channel, in the direct form discovery uses on this bus.
    auto channel = [&](uint32_t lba) {
        // Every use of the channel replays the whole enable sequence, in order, right before the
        // read that carries the request.
        for (uint32_t enable : wire::kGpioEnableSequence) {
            EXPECT_TRUE(Send(h, Read10(enable), true, {}, 512, raw::Form::Direct).Good());
        }
        return Send(h, Read10(lba), true, {}, 512, raw::Form::Direct);
    };
    raw::Reply status = channel(0x600000);  // the status address
    ASSERT_TRUE(status.Good());
    // In the status sector the IDs start at byte 2, and bytes 20 and 21 hold the pins, high byte
    // first.
    ExpectBridgeIds(&status.data[2], 0x6D12);
    EXPECT_EQ(status.data[20], 0xFF);
    // The value to set travels in the address of a read: 0x610000 + 0xFF12 = 0x61FF12, whose low
    // 16 bits become the pins.
    EXPECT_TRUE(channel(0x610000 + 0xFF12).Good());  // the set address plus the pins
    EXPECT_EQ(bridge->Pins(), 0xFF12);
    // The high pin byte was 0xFF before the set as well, so the low byte is the one that shows the
    // change.
    EXPECT_EQ(channel(0x600000).data[21], 0x12);
    // Without the enable sequence the status address is only a sector.
    EXPECT_EQ(Send(h, Read10(0x600000), true, {}, 512).asc, 0x21);
    CloseHandle(h);
}

// Attaches the bridge with all three flags false, where the test above passes {false, true, true},
// and expects both identify paths to fail. No model is set because no identity is compared.
TEST(DisksTest, ScsiBusBridgeWithoutIdentifyRequestsRefusesThem) {
    emulator::StorageAdapter scsi(emulator::StorageBus::Scsi);
    emulator::BridgeOptions options;
    options.bus = emulator::BridgeBus::Scsi;
    ASSERT_FALSE(emulator::AttachScsiBridge(scsi, std::make_shared<emulator::Bridge>(options),
                                            {false, false, false})
                     .empty());
    HANDLE h = OnlyDisk("SCSI\\");
    std::vector<uint8_t> buffer(1024, 0);
    DWORD got = 0;
    // 33 bytes is the full size of SENDCMDINPARAMS, the same input length as in the successful
    // request above.
    EXPECT_FALSE(DeviceIoControl(h, SMART_RCV_DRIVE_DATA, buffer.data(), 33, buffer.data(),
                                 DWORD(buffer.size()), &got, nullptr));
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, buffer.data(), DWORD(buffer.size()),
                                 buffer.data(), DWORD(buffer.size()), &got, nullptr));
    CloseHandle(h);
}

TEST(DisksTest, Sbp2BridgeAnswersItsChipInformation) {
    emulator::StorageAdapter firewire(emulator::StorageBus::Sbp2);
    emulator::BridgeOptions options;
    options.bus = emulator::BridgeBus::Sbp2;
    options.model = 0x1E20;
    ASSERT_FALSE(
        emulator::AttachSbp2Bridge(firewire, std::make_shared<emulator::Bridge>(options)).empty());
    // The prefix ends in a backslash, so the whole device part of the ID has to match, not just
    // its beginning.
    HANDLE h = OnlyDisk("SBP2\\QUANTREL&USB-SATA_BRIDGE&LUN0\\");
    raw::Reply info = Send(h, raw::Vendor(wire::kChipInfo, 12), true, {}, 16);
    ASSERT_TRUE(info.Good());
    // In the chip information the IDs are the first four bytes, unlike in an identify sector,
    // where they start at kIdentityVendor.
    ExpectBridgeIds(info.data.data(), 0x1E20);
    CloseHandle(h);
}

TEST(DisksTest, AnotherMakersUsbDiskRefusesTheChipInformation) {
    emulator::UsbDiskSpec spec;
    spec.vendorId = 0x0781;
    spec.productId = 0x5567;
    spec.serial = "4C530001";
    spec.identity.vendor = "SanDisk";
    spec.identity.product = "Cruzer Blade";
    emulator::Bench bench(emulator::StationBench({[spec] { return emulator::MakeUsbDisk(spec); }}));
    HANDLE h = OnlyDisk("USBSTOR\\DISK&VEN_SANDISK");
    // The USB identity is found one level up: the disk's parent carries the vendor ID, the product
    // ID and the serial number.
    EXPECT_EQ(
        walk::ParentId(walk::InstanceIdOfPath(walk::InterfacePaths(GUID_DEVINTERFACE_DISK)[0])),
        "USB\\VID_0781&PID_5567\\4C530001");
    raw::Reply info = Send(h, raw::Vendor(wire::kChipInfo, 12), true, {}, 16);
    // Status 2 with additional sense code 0x20 means the opcode is not supported, as opposed to a
    // failed transfer.
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.asc, 0x20);
    // INQUIRY for the standard 36 bytes. The vendor field is eight characters from byte 8, so the
    // seven of the name are compared without the padding.
    raw::Reply inquiry = Send(h, {0x12, 0, 0, 0, 36, 0}, true, {}, 36);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&inquiry.data[8]), 7), "SanDisk");
    CloseHandle(h);
}

}  // namespace
