// The real library's raw pass-through exports: a caller's ATA command by
// the system's ATA pass-through to an IDE disk, through the bridge's
// tunnel from a command block or a register image, and a caller's SCSI
// command block; DOWNLOAD MICROCODE never reaching the drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "emulator/bridge/other_disks.h"
#include "library_test.h"
#include "platform/clock.h"

namespace {

namespace wire = zorvex::wire;
using emulator::Bridge;
using emulator::BridgeFaults;
using emulator::BridgeOptions;
using Bytes = std::vector<uint8_t>;

// From low to high the bytes are 05, 00, 00 and 30. The current registers of a 48-bit command
// carry bits 0 to 23, so an export that dropped the previous LBA low register would address sector
// 5 instead.
constexpr uint64_t kLba = 0x30000005;  // needs the previous LBA low register

BridgeOptions UsbBridge() {
    BridgeOptions options;
    options.serial = "PT0001";
    return options;
}

Bytes Pattern(size_t n) {
    Bytes bytes(n);
    // As 13 is odd, any 256 neighbouring bytes are all different (7, 20, 33 and so on), so data
    // shifted by a few bytes or with bytes swapped does not compare equal.
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 7);
    }
    return bytes;
}

// A 48-bit sector command of two sectors at kLba as a register image.
AtaTaskFile Registers48(BYTE command) {
    // In both register sets index 0 is features (error on return), 1 the sector count, 2 to 4 the
    // LBA, 5 the device and 6 the command (status on return). The LBA bytes not set here are zero
    // in kLba.
    AtaTaskFile registers{};
    registers.current[1] = 2;
    registers.current[2] = static_cast<BYTE>(kLba);
    registers.current[5] = 0x40;
    registers.current[6] = command;
    registers.previous[2] = static_cast<BYTE>(kLba >> 24);
    return registers;
}

class PassThroughTest : public testing_support::OneBridgeTest {
protected:
// Each member takes its type from the export's declaration, so a call that does not match it fails
// to compile. lib_ must be ready when the fixture is constructed, before any test body runs.
#define EXPORT(name) decltype(&::name) name##_ = ZORVEX_EXPORT(lib_, name)
    EXPORT(ZorvexATA2ATAExecutePhysical);
    EXPORT(ZorvexATACBExecutePhysical);
    EXPORT(ZorvexATACBExecuteExPhysical);
    EXPORT(ZorvexSAT2_ATA2SCSI12Physical);
    EXPORT(ZorvexSAT2_ATA2SCSI16Physical);
    EXPORT(ZorvexSAT2_ATA2SCSI12);
    EXPORT(ZorvexSCSIExecutePhysical);
    EXPORT(ZorvexSCSIExecuteExPhysical);
#undef EXPORT

    // One tunnel export driven by a register image: its result, the image
    // as it came back.
    using Tunnel = std::function<int(AtaTaskFile*, int flags, BYTE* data, DWORD length)>;
    struct TunnelExport {
        const char* name;
        Tunnel run;
    };
    // The four exports are brought to one call shape so that a test can run the same scenario
    // through each. The order matters: tests pick the register image form directly as index 1. The
    // lambdas hold this, so the list must not outlive the fixture.
    std::vector<TunnelExport> Tunnels() {
        return {
            {"command block",
             [this](AtaTaskFile* registers, int flags, BYTE* data, DWORD length) {
                 AtaCommandBlock block{};
                 // Flag 0x02 means data in and 0x08 a 48-bit command. The command block has a
                 // field for the direction, while the 48-bit flag goes to the export as an
                 // argument of the call.
                 block.dataIn = flags & 0x02 ? 1 : 0;
                 block.transferLength = length;
                 block.features = registers->current[0];
                 const int at[4] = {1, 2, 3, 4};
                 WORD* words[4] = {&block.sectorCount, &block.lbaLow, &block.lbaMid,
                                   &block.lbaHigh};
                 // Each 16-bit field takes the current register as its low byte and the previous
                 // one as its high byte. For kLba lbaLow becomes 0x3005, and for two sectors
                 // sectorCount becomes 0x0002.
                 for (int i = 0; i < 4; ++i) {
                     *words[i] = static_cast<WORD>(registers->current[at[i]] |
                                                   registers->previous[at[i]] << 8);
                 }
                 block.device = registers->current[5];
                 block.command = registers->current[6];
                 int result = ZorvexATACBExecutePhysical_(0, reinterpret_cast<BYTE*>(&block), data,
                                                          length, flags & 0x08, 0, 5);
                 // Back into a register image, as the task-file forms give it.
                 *registers = {};
                 registers->current[0] = block.features;
                 for (int i = 0; i < 4; ++i) {
                     registers->current[at[i]] = static_cast<BYTE>(*words[i]);
                     registers->previous[at[i]] = static_cast<BYTE>(*words[i] >> 8);
                 }
                 registers->current[5] = block.device;
                 registers->current[6] = block.command;
                 registers->previous[7] = block.answer[3];  // the tunnel's outcome
                 return result;
             }},
            {"register image",
             [this](AtaTaskFile* registers, int flags, BYTE* data, DWORD length) {
                 return ZorvexATACBExecuteExPhysical_(0, reinterpret_cast<BYTE*>(registers), flags,
                                                      data, length, 0, 5);
             }},
            {"SAT2",
             [this](AtaTaskFile* registers, int flags, BYTE* data, DWORD length) {
                 return ZorvexSAT2_ATA2SCSI12Physical_(0, reinterpret_cast<BYTE*>(registers), flags,
                                                       data, length, 5, 0);
             }},
            {"SAT2 as 16",
             [this](AtaTaskFile* registers, int flags, BYTE* data, DWORD length) {
                 return ZorvexSAT2_ATA2SCSI16Physical_(0, reinterpret_cast<BYTE*>(registers), flags,
                                                       data, length, 5, 0);
             }},
        };
    }
};

TEST_F(PassThroughTest, IdentifyByAtaPassThroughWritesNothingPastTheLength) {
    AtaTaskFile registers{};
    registers.current[6] = 0xEC;
    Bytes buffer(512);
    DWORD returned = 0;
    Plug(UsbBridge());
    EXPECT_EQ(ZorvexATA2ATAExecutePhysical_(0, reinterpret_cast<BYTE*>(&registers), buffer.data(),
                                            512, 0x02, 1, &returned, 5, 0),
              -15);
    close_();
    // The bridge has to go before the IDE disk comes, so that the new enumeration finds one device
    // and index 0 is the disk.
    bench_.reset();

    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    emulator::AtaIdentitySpec identity;
    ASSERT_FALSE(emulator::AttachIdeDisk(ide, identity, {0x1DE0B51D, {{2048, 4096}}, "G"}).empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    const Bytes raw = emulator::AtaIdentity(identity);
    for (int rawCopy : {1, 0}) {
        SCOPED_TRACE(rawCopy);
        // The buffer is 88 bytes longer than the length passed and filled with 0xAA, so anything
        // written past byte 512 changes the tail that is compared at the end of the round.
        Bytes buffer(600, 0xAA);
        ASSERT_EQ(ZorvexATA2ATAExecutePhysical_(0, reinterpret_cast<BYTE*>(&registers),
                                                buffer.data(), 512, 0x02, rawCopy, &returned, 5, 0),
                  0);
        EXPECT_GT(returned, 0u);
        // IDENTIFY data holds its strings with the two characters of each word swapped, and the
        // model starts at word 27, which is byte 54. With rawCopy set the bytes must be the
        // drive's own; with 0 the text has to read straight.
        if (rawCopy) {
            EXPECT_TRUE(std::equal(raw.begin(), raw.end(), buffer.begin()));
        } else {
            EXPECT_EQ(std::string(buffer.begin() + 54, buffer.begin() + 54 + identity.model.size()),
                      identity.model);
        }
        EXPECT_EQ(Bytes(buffer.begin() + 512, buffer.end()), Bytes(88, 0xAA));
    }
    EXPECT_EQ(ZorvexATA2ATAExecutePhysical_(0, nullptr, nullptr, 0, 0, 0, &returned, 5, 0), -5);
    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexATA2ATAExecute);
    EXPECT_EQ(byLetter('G', reinterpret_cast<BYTE*>(&registers), buffer.data(), 512, 0x02, 1,
                       &returned, 5, 0),
              0);
    // The letter form of SAT2 runs the USB-only export; its index form
    // sends the tunnel commands to any device.
    EXPECT_EQ(ZorvexSAT2_ATA2SCSI12_('G', reinterpret_cast<BYTE*>(&registers), 0x02, buffer.data(),
                                     512, 5, 0),
              -15);
    EXPECT_NE(ZorvexSAT2_ATA2SCSI12Physical_(0, reinterpret_cast<BYTE*>(&registers), 0x02,
                                             buffer.data(), 512, 5, 0),
              -15);
    EXPECT_EQ(ZorvexATACBExecuteExPhysical_(0, reinterpret_cast<BYTE*>(&registers), 0x02,
                                            buffer.data(), 512, 0, 5),
              -15);
}

// Each export's write is checked on the medium directly before its read is compared. A wrong
// address made the same way in both directions would pass a plain round trip, but not this.
TEST_F(PassThroughTest, A48BitWriteAndReadThroughEachTunnelExport) {
    Bridge& bridge = Plug(UsbBridge());
    for (const TunnelExport& tunnel : Tunnels()) {
        SCOPED_TRACE(tunnel.name);
        Bytes data = Pattern(1024);
        data[0] = static_cast<uint8_t>(tunnel.name[0]);
        AtaTaskFile registers = Registers48(0x34);  // WRITE SECTOR(S) EXT
        // 0x08 alone is a 48-bit command with data out; the read below adds 0x02 for data in,
        // which makes 0x0A.
        ASSERT_EQ(tunnel.run(&registers, 0x08, data.data(), 1024), 0);
        EXPECT_EQ(registers.current[6], 0x50) << "status";
        EXPECT_EQ(registers.current[0], 0x00) << "error";
        EXPECT_EQ(registers.current[1], 2);
        EXPECT_EQ(registers.current[2], static_cast<BYTE>(kLba));
        EXPECT_EQ(registers.previous[2], static_cast<BYTE>(kLba >> 24));
        Bytes onDisk(1024);
        ASSERT_TRUE(bridge.Medium().Read(kLba, 2, onDisk.data()));
        EXPECT_EQ(onDisk, data);

        Bytes back(1024, 0xEE);
        registers = Registers48(0x24);  // READ SECTOR(S) EXT
        ASSERT_EQ(tunnel.run(&registers, 0x0A, back.data(), 1024), 0);
        EXPECT_EQ(back, data);
        auto last = bridge.AtaLog().back();
        EXPECT_EQ(last.previous.lbaLow, kLba >> 24) << "the preload reached the command";
    }
    // The previous registers serve the next 48-bit command only.
    AtaTaskFile registers = Registers48(0x24);
    Bytes back(1024);
    // The image still has 30h in its previous LBA low register, but flag 0x02 without 0x08 makes
    // this a 28-bit command. The log must show 0, neither the value from the image nor the one
    // left by the last 48-bit read.
    ASSERT_EQ(Tunnels()[1].run(&registers, 0x02, back.data(), 1024), 0);
    EXPECT_EQ(bridge.AtaLog().back().previous.lbaLow, 0);
}

TEST_F(PassThroughTest, DownloadMicrocodeNeverReachesTheDrive) {
    Bridge& bridge = Plug(UsbBridge());
    size_t logged = bridge.AtaLog().size();
    Bytes data(512, 0x11);
    for (BYTE command : {0x92, 0x93}) {
        SCOPED_TRACE(command);
        for (const TunnelExport& tunnel : Tunnels()) {
            SCOPED_TRACE(tunnel.name);
            AtaTaskFile registers{};
            registers.current[6] = command;
            int before = bridge.CommandCount();
            // A refusal by the tunnel exports does not leave the bridge idle: two commands go out,
            // but not the one that would carry the ATA command.
            EXPECT_EQ(tunnel.run(&registers, 0, data.data(), 512), -5);
            EXPECT_EQ(bridge.CommandCount(), before + 2)
                << "the SATA interrupt and the status read";
        }
        // The same ATA command in a raw block, with opcode kAtaCommand and the command at byte 15.
        // The descriptor export and the block export both have to look into it, and give -3 where
        // the tunnel exports give -5.
        ScsiCommandDescriptor descriptor{};
        descriptor.transferLength = 512;
        descriptor.cdb[0] = wire::kAtaCommand;
        descriptor.cdb[15] = command;
        DWORD returned = 0;
        EXPECT_EQ(ZorvexSCSIExecutePhysical_(0, 16, reinterpret_cast<BYTE*>(&descriptor),
                                             data.data(), 512, 1, &returned, 0, 5),
                  -3);
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, descriptor.cdb, 16, 0, data.data(), 512,
                                               &returned, 0, 5),
                  -3);
    }
    EXPECT_EQ(bridge.AtaLog().size(), logged);
    // A command the drive aborts did reach it, and shows in its log.
    AtaTaskFile unknown{};
    unknown.current[6] = 0xE5;
    // Here -3 comes from the drive's own answer: current[0] holds the error register on return,
    // and its bit 2 (0x04) is ABRT. The log grows by one, which shows that it does record failed
    // commands and that the unchanged size above means something.
    EXPECT_EQ(Tunnels()[1].run(&unknown, 0, nullptr, 0), -3);
    EXPECT_EQ(unknown.current[0], 0x04) << "ABRT";
    EXPECT_EQ(bridge.AtaLog().size(), logged + 1);

    // The block form's refusal comes before the device's mutex.
    platform::UseVirtualClock(1700000000000000);
    {
        // While the mutex is held elsewhere, 92h must still give -3, whereas IDENTIFY DEVICE (ECh)
        // passes the command check, has to wait and ends with -4. The virtual clock keeps that
        // wait from taking real time.
        testing_support::MutexHolder held(DeviceMutex(0).c_str());
        BYTE cdb[16] = {wire::kAtaCommand};
        cdb[15] = 0x92;
        DWORD returned = 0;
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, cdb, 16, 0, nullptr, 0, &returned, 0, 5), -3);
        cdb[15] = 0xEC;
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, cdb, 16, 0, nullptr, 0, &returned, 0, 5), -4);
    }
    platform::UseRealClock();
}

// DOWNLOAD MICROCODE inside the ATA pass-through blocks the bridge also
// answers: ATA PASS-THROUGH(16) carries the command at byte 14, (12) at
// byte 9. Neither export sends such a block, nor its preload; the same
// block with another command does reach the drive.
TEST_F(PassThroughTest, MicrocodeInsideAtaPassThroughBlocks) {
    Bridge& bridge = Plug(UsbBridge());
    struct Form {
        const char* name;
        Bytes cdb;
    };
    // Byte 1 holds the protocol from bit 1 up: 5 is PIO data out and 6 is DMA. In the 16-byte form
    // bit 0 marks a 48-bit command, so 0x0B is 5 * 2 + 1 and 0x0D is 6 * 2 + 1, while the 12-byte
    // forms have 0x0A and 0x0C.
    const Form forms[] = {
        {"(16), 92h", {0x85, 0x0B, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x92, 0}},
        {"(16), 93h", {0x85, 0x0D, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x93, 0}},
        {"(12), 92h", {0xA1, 0x0A, 0, 0, 1, 0, 0, 0, 0, 0x92, 0, 0, 0, 0, 0, 0}},
        {"(12), 93h", {0xA1, 0x0C, 0, 0, 1, 0, 0, 0, 0, 0x93, 0, 0, 0, 0, 0, 0}},
    };
    Bytes data(512, 0x5A);
    DWORD returned = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        int length = form.cdb[0] == 0x85 ? 16 : 12;
        ScsiCommandDescriptor descriptor{};
        descriptor.transferLength = 512;
        std::memcpy(descriptor.cdb, form.cdb.data(), 16);
        int before = bridge.CommandCount();
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, descriptor.cdb, length, 0, data.data(), 512,
                                               &returned, 0, 5),
                  -3);
        EXPECT_EQ(ZorvexSCSIExecutePhysical_(0, length, reinterpret_cast<BYTE*>(&descriptor),
                                             data.data(), 512, 1, &returned, 0, 5),
                  -3);
        EXPECT_EQ(bridge.CommandCount(), before) << "not even the preload";
    }

    // The same opcode 85h, now with protocol 4 (PIO data in, 4 * 2 = 0x08) and IDENTIFY DEVICE at
    // byte 14. Its success shows that the blocks above are refused for their command and not for
    // their opcode.
    BYTE identify[16] = {0x85, 0x08, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0};
    size_t logged = bridge.AtaLog().size();
    EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, identify, 16, 1, data.data(), 512, &returned, 0, 5),
              0);
    ASSERT_EQ(bridge.AtaLog().size(), logged + 1);
    EXPECT_EQ(bridge.AtaLog().back().current.command, 0xEC);

    // The index is checked first, then the bus, then the command, and all
    // of them before the device's mutex is waited for.
    BYTE microcode[16] = {0x85, 0x0B, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x92, 0};
    BYTE tunnel[16] = {0xD8};
    tunnel[15] = 0x92;
    for (BYTE* cdb : {microcode, tunnel}) {
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(1, cdb, 16, 0, nullptr, 0, &returned, 0, 5), -5)
            << "no device at index 1";
    }
    platform::UseVirtualClock(1700000000000000);
    {
        testing_support::MutexHolder held(DeviceMutex(0).c_str());
        int64_t start = platform::MonotonicMicros();
        EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, microcode, 16, 0, nullptr, 0, &returned, 0, 5),
                  -3);
        EXPECT_EQ(platform::MonotonicMicros(), start);
    }
    platform::UseRealClock();
    close_();
    bench_.reset();
    emulator::StorageAdapter ide(emulator::StorageBus::Ide);
    ASSERT_FALSE(emulator::AttachIdeDisk(ide, {}).empty());
    ASSERT_EQ(enumerate_(nullptr, 0), 1);
    // The block that gave -3 on the bridge gives -15 here, so the bus is checked ahead of the
    // command.
    EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, microcode, 16, 0, nullptr, 0, &returned, 0, 5), -15)
        << "an IDE disk";
}

TEST_F(PassThroughTest, FailedPreloadAndFailedStatusRead) {
    Bridge& bridge = Plug(UsbBridge());
    for (const TunnelExport& tunnel : Tunnels()) {
        SCOPED_TRACE(tunnel.name);
        // The SATA interrupt first (this model needs it), then the preload.
        size_t logged = bridge.AtaLog().size();
        BridgeFaults preload;
        // Command 1 is the interrupt and command 2 the preload. Going on after a failed preload
        // would run the read with whatever the previous registers held, so the export must stop
        // there with -3.
        preload.failNth = 2;
        bridge.SetFaults(preload);
        Bytes back(1024);
        AtaTaskFile registers = Registers48(0x24);
        EXPECT_EQ(tunnel.run(&registers, 0x0A, back.data(), 1024), -3);
        EXPECT_EQ(bridge.AtaLog().size(), logged) << "no command with stale high registers";

        BridgeFaults status;
        // Only the status read fails now. The result is then -12, and the caller gets zeros in
        // place of registers, so that no old value can be taken for the drive's answer.
        status.failOpcode = wire::kAtaStatus;
        bridge.SetFaults(status);
        registers = Registers48(0x24);
        EXPECT_EQ(tunnel.run(&registers, 0x0A, back.data(), 1024), -12);
        EXPECT_EQ(std::memcmp(&registers, Bytes(16, 0).data(), 16), 0) << "outputs zeroed";
        registers = {};
        // A microcode command gives -5 when the status read works and -13 when it fails.
        registers.current[6] = 0x92;
        EXPECT_EQ(tunnel.run(&registers, 0, nullptr, 0), -13);
        bridge.SetFaults({});
    }
    AtaTaskFile registers{};
    EXPECT_EQ(ZorvexATACBExecuteExPhysical_(0, reinterpret_cast<BYTE*>(&registers), 0x02, nullptr,
                                            512, 0, 5),
              -5);
    EXPECT_EQ(ZorvexATACBExecutePhysical_(0, nullptr, nullptr, 0, 0, 0, 5), -5);
}

TEST_F(PassThroughTest, ScsiCommandsThroughBothExportsWithTheirCounts) {
    Bridge& bridge = Plug(UsbBridge());
    Bytes sectors = Pattern(4096);
    uint64_t publicStart = wire::kCdromAreaSectors;
    // Sector 16 as the host counts it lies at kCdromAreaSectors + 16 on the medium. The READ(10)
    // blocks below ask for sector 16 and must get exactly these 8 sectors, 8 * 512 = 4096 bytes.
    ASSERT_TRUE(bridge.Medium().Write(publicStart + 16, 8, sectors.data()));
    struct Case {
        const char* name;
        std::vector<uint8_t> cdb;
        DWORD length;
    };
    const Case cases[] = {
        {"inquiry", {0x12, 0, 0, 0, 36, 0}, 36},
        {"read 4096", {0x28, 0, 0, 0, 0, 16, 0, 0, 8, 0}, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScsiCommandDescriptor descriptor{};
        descriptor.dataIn = 1;
        descriptor.transferLength = c.length;
        std::copy(c.cdb.begin(), c.cdb.end(), descriptor.cdb);
        int cdbLength = static_cast<int>(c.cdb.size());
        Bytes viaDescriptor(c.length);
        DWORD returned = 0;
        ASSERT_EQ(ZorvexSCSIExecutePhysical_(0, cdbLength, reinterpret_cast<BYTE*>(&descriptor),
                                             viaDescriptor.data(), c.length, 0, &returned, 0, 5),
                  0);
        EXPECT_EQ(returned, c.length);
        Bytes viaBlock(c.length);
        returned = 0;
        ASSERT_EQ(ZorvexSCSIExecuteExPhysical_(0, descriptor.cdb, cdbLength, 1, viaBlock.data(),
                                               c.length, &returned, 0, 5),
                  0);
        EXPECT_EQ(returned, c.length);
        EXPECT_EQ(viaBlock, viaDescriptor);
    }
    Bytes read(4096);
    ScsiCommandDescriptor descriptor{1, 4096, {0x28, 0, 0, 0, 0, 16, 0, 0, 8, 0}};
    DWORD returned = 0;
    ASSERT_EQ(ZorvexSCSIExecutePhysical_(0, 10, reinterpret_cast<BYTE*>(&descriptor), read.data(),
                                         4096, 0, &returned, 0, 5),
              0);
    EXPECT_EQ(read, sectors);

    // Lengths the request cannot hold, and a request too large to make.
    struct Refusal {
        int cdbLength;
        DWORD transfer;
        DWORD buffer;
        int result;
    };
    // A block has 1 to 16 bytes, so 0 and 17 fail, as does a transfer of 4097 into a buffer of
    // 4096. The last size is 16 below 2^32, so a request header of 16 bytes or more on top of it
    // would overflow 32 bits. The buffer really has 4096 bytes, so that call must give up before
    // it touches the data.
    for (const Refusal& r : {Refusal{0, 512, 4096, -5}, Refusal{17, 512, 4096, -5},
                             Refusal{10, 4097, 4096, -5}, Refusal{10, 0, 0xFFFFFFF0, -2}}) {
        descriptor.transferLength = r.transfer;
        EXPECT_EQ(ZorvexSCSIExecutePhysical_(0, r.cdbLength, reinterpret_cast<BYTE*>(&descriptor),
                                             read.data(), r.buffer, 0, &returned, 0, 5),
                  r.result);
    }
    EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, descriptor.cdb, 10, 1, read.data(), 0xFFFFFFF0,
                                           &returned, 0, 5),
              -2);
    EXPECT_EQ(ZorvexSCSIExecuteExPhysical_(0, descriptor.cdb, 10, 1, nullptr, 512, &returned, 0, 5),
              -5);
    auto byLetter = ZORVEX_EXPORT(lib_, ZorvexSCSIExecute);
    EXPECT_EQ(byLetter('Q', 10, reinterpret_cast<BYTE*>(&descriptor), read.data(), 4096, 0,
                       &returned, 0, 5),
              -5);
}

}  // namespace
