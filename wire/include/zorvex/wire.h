// The bridge's wire protocol as constants: vendor opcodes, where the guard
// bytes sit and what they hold, the fixed addresses and block numbers the
// bridge answers at, and the layout of its fixed-size answers. The device
// library builds its commands from these and the emulated bridge parses
// them from these, so the two sides cannot drift apart. Values here are
// choices of this product wherever the bridge's firmware leaves them open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef ZORVEX_VENDOR_ID
#error "ZORVEX_VENDOR_ID comes from the build (link the ZorvexWire target)"
#endif

namespace zorvex::wire {

// The maker's USB vendor id (the build setting ZORVEX_VENDOR_ID). It is the
// guard value of the vendor commands, high byte first.
constexpr uint16_t kVendorId = ZORVEX_VENDOR_ID;
static_assert(ZORVEX_VENDOR_ID > 0 && ZORVEX_VENDOR_ID <= 0xFFFF, "a 16-bit USB vendor id");

// The second guard of the capacity query and the combined-capacity query:
// the USB product id of the 0x6D13 bridge model, high byte first.
constexpr uint16_t kProductGuard = 0x6D13;

// Vendor opcodes (byte 0 of the command block).
constexpr uint8_t kChipInfo = 0xD0;           // 16-byte chip-information block, data in
constexpr uint8_t kMemoryWrite = 0xD1;        // byte 1 length, 2..3 address, data out
constexpr uint8_t kMemoryRead = 0xD2;         // byte 1 length, 2..3 address, data in
constexpr uint8_t kSpiSelect = 0xD3;          // 16-byte block: serial-flash chip select on
constexpr uint8_t kSpiRelease = 0xD4;         // 16-byte block: chip select off
constexpr uint8_t kSpiWrite = 0xD5;           // byte 3 count, data out to the flash
constexpr uint8_t kSpiRead = 0xD6;            // byte 3 count, data in from the flash
constexpr uint8_t kAtaStatus = 0xD7;          // ATA tunnel: 16 register bytes in
constexpr uint8_t kAtaCommand = 0xD8;         // ATA tunnel: one ATA command
constexpr uint8_t kGpioRead = 0xD9;           // 2 bytes in: the pin word
constexpr uint8_t kGpioWrite = 0xDA;          // bytes 6..7 mask, 8..9 value
constexpr uint8_t kControl = 0xDB;            // 6 bytes: SATA interrupt; 12: LED level or AP value
constexpr uint8_t kReset = 0xDC;              // 6 bytes: soft reset; 12 bytes: status word in
constexpr uint8_t kXdataRead = 0xDD;          // Pemb: controller data memory
constexpr uint8_t kXdataWrite = 0xDE;         //
constexpr uint8_t kOtpRead = 0xE0;            // Pemb: one-time-programmable memory
constexpr uint8_t kOtpWrite = 0xE1;           //
constexpr uint8_t kVendorReadSectors = 0xE5;  // the whole medium from sector 0, no guard
constexpr uint8_t kVendorWriteSectors = 0xE6;
constexpr uint8_t kPassword = 0xF1;
constexpr uint8_t kSecurityStatus = 0xF2;
constexpr uint8_t kPartitionSize = 0xF3;
constexpr uint8_t kRaidInfo = 0xF4;
constexpr uint8_t kRaid1Recovery = 0xF5;
constexpr uint8_t kAutoRaid1Condition = 0xF6;
// Standard opcodes the bridge gives a meaning of its own.
constexpr uint8_t kReadCapacity10 = 0x25;  // with both guards: the capacity query
constexpr uint8_t kRead10 = 0x28;          // carries the GPIO channel of SCSI-bus bridges
constexpr uint8_t kWrite10 = 0x2A;
// The Windows 9x port driver's vendor inquiry (answered by the driver of a
// USB storage adapter, not the bridge): the vendor id in bytes 1..2 and
// again in 3..4, high bytes first, 12-byte block; the answer is the unit's
// parent key, zero-padded to 260 bytes.
constexpr uint8_t kPortDriverInquiry = 0xFE;
constexpr int kPortDriverInquiryCdbLength = 12;
constexpr uint32_t kPortDriverInquirySize = 260;
// Vendor ATA commands of bridges on an IDE bus (feature D9h read, DAh write).
constexpr uint8_t kIdeGpioRead = 0x80;
constexpr uint8_t kIdeGpioWrite = 0x81;

// Guard positions: bytes 4..5 of every vendor command block, bytes 8..9 of
// the 10-byte OTP blocks; the capacity query's product guard in 6..7.
constexpr int kGuardOffset = 4;
constexpr int kOtpGuardOffset = 8;
constexpr int kProductGuardOffset = 6;
// Command-block lengths the library sends.
constexpr int kMemoryCdbLength = 12;     // D0, D1, D2, D5, D6, D9, DA, 12-byte DB/DC
constexpr int kSpiSelectCdbLength = 16;  // D3, D4
constexpr int kShortCdbLength = 6;       // 6-byte DB and DC

// The most data one memory or serial-flash command carries.
constexpr uint32_t kMaxMemoryTransfer = 32;

// The chip-information block (D0h), multi-byte fields high byte first.
constexpr uint32_t kChipInfoSize = 16;
constexpr int kInfoVendor = 0;         // 2 bytes: chip vendor id
constexpr int kInfoModel = 2;          // 2 bytes: chip model id
constexpr int kInfoFirmware = 4;       // 4 bytes: firmware version
constexpr int kInfoFirmwareMajor = 8;  // 1 byte each
constexpr int kInfoFirmwareMinor = 9;
constexpr int kInfoMemoryKind = 10;
constexpr int kInfoFlashFitted = 11;
constexpr int kInfoRomMajor = 12;
constexpr int kInfoRomMinor = 13;
constexpr int kInfoUsbSpeed = 14;  // 0 low, 1 full, 2 high, 3 SuperSpeed
// Configuration-memory kinds (chip-information byte 10).
constexpr uint8_t kMemoryNone = 0;
constexpr uint8_t kMemory256 = 1;  // 0x100 bytes
constexpr uint8_t kMemory64K = 2;  // 0x10000 bytes; also every serial-flash bridge

// The configuration-memory map: the image, then the firmware area.
constexpr uint32_t kImageSize = 0x100;
constexpr uint32_t kFirmwareBase = 0x100;
constexpr uint32_t kSmallFirmwareArea = 0x5C00;  // models 0x1E20, 0x6D12, 0x6D13
constexpr uint32_t kLargeFirmwareArea = 0xB800;  // every other model
constexpr uint8_t kFirmwareMarker = 0x5A;        // at kImageMarker
// The image's own map: the firmware marker and the firmware checksum (high
// byte first) are written last, after the firmware has been verified, so a
// memory that announces firmware holds all of it. The USB string
// descriptors chain from kChainStart; a descriptor ends at or before
// kChainEnd, never covers it.
constexpr int kImageMarker = 11;
constexpr int kImageChecksum = 12;
constexpr int kImageMarkerLength = 3;  // marker, checksum high, checksum low
constexpr int kChainStart = 16;
constexpr int kChainEnd = 237;

// The 16-bit byte sum of a firmware area, as the image records it.
constexpr uint16_t FirmwareChecksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum += data[i];
    }
    return static_cast<uint16_t>(sum);
}

// The chip models a bridge reports, and the default one.
constexpr std::array<uint16_t, 9> kChipModels = {0x1E20, 0x4C31, 0x4C5D, 0x6D12, 0x6D13,
                                                 0x4F64, 0x4F66, 0x4F68, 0x5A39};
constexpr uint16_t kDefaultModel = 0x4F64;
constexpr uint32_t FirmwareAreaSize(uint16_t model) {
    return model == 0x1E20 || model == 0x6D12 || model == 0x6D13 ? kSmallFirmwareArea
                                                                 : kLargeFirmwareArea;
}
// The area discovery records for a bridge: by model family, the 0x4F64
// family large and every other model small, as the station's images of
// each family are laid out. It differs from FirmwareAreaSize for 0x4C31,
// 0x4C5D and 0x5A39, and both are kept as the callers rely on them.
constexpr uint32_t FamilyFirmwareAreaSize(uint16_t model) {
    return model >> 8 == kDefaultModel >> 8 ? kLargeFirmwareArea : kSmallFirmwareArea;
}
// The USB product id a bridge of a model announces before it is configured.
constexpr uint16_t DefaultProductId(uint16_t model) {
    return model == 0x4F64 || model == 0x4F66 ? 0x4F64 : 0x6D13;
}

// The GPIO channel of SCSI-bus bridges: one-block READ(10) commands. The
// enable sequence is four reads, in this order, each carrying one byte of
// the vendor id or of the product guard in its low byte; the next read at
// the set or status address is then a GPIO request.
constexpr std::array<uint32_t, 4> kGpioEnableSequence = {
    0x5A0000u | (kVendorId >> 8), 0x5B0000u | (kVendorId & 0xFF), 0x5C0000u | (kProductGuard >> 8),
    0x5D0000u | (kProductGuard & 0xFF)};
constexpr uint32_t kGpioStatusLba = 0x600000;
constexpr uint32_t kGpioSetLba = 0x610000;  // plus the pin word
// The status sector's fields, high byte first.
constexpr int kStatusVendor = 2;
constexpr int kStatusModel = 4;
constexpr int kStatusPins = 20;
// GPIO pins the boards wire up (1 = high level): the button reads low
// while pressed; the LED pin groups of the LED exports.
constexpr int kButtonPin = 8;  // P3_0
constexpr uint16_t kLedPins = 0x00F0;
constexpr uint16_t kLedPins2Port = 0x0D01;

// The medium behind the bridge, in 512-byte sectors: the virtual CD-ROM's
// image area first, then the public area (what READ(10) addresses).
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kCdromAreaSectors = 0x7D800;

// The secure partition (F1h..F3h). Behind the CD-ROM image area the medium
// holds the combined size T (the medium less the image area and the two
// log sectors, at most 2^32 - 1): first the public area of U sectors, then
// the secure area of T - U. READ(10)/WRITE(10) see the public area from
// LBA 0 and the two log sectors at LBA U and U + 1 (the log window); the
// plain READ CAPACITY answers U - 1 (0 when U is 0), the guarded one U.
constexpr uint32_t kLogSectors = 2;
// F3h: the 12-byte form sets U from bytes 8..11 (big-endian); the 8-byte
// form, with the product guard in bytes 6..7, answers the capacity reply.
constexpr int kSetSizeCdbLength = 12;
constexpr int kCapacityCdbLength = 8;
constexpr int kPublicSizeAt = 8;
// The capacity reply: 16 bytes, T at 4 and U at 8, 32-bit big-endian
// sector counts; the rest 0.
constexpr uint32_t kCapacityReplySize = 16;
constexpr int kReplyCombinedAt = 4;
constexpr int kReplyPublicAt = 8;
// F1h: byte 2 the direction, byte 6 selector A, byte 7 selector B (set
// direction only). The data are the password payload, its length the
// transfer length: check n, n bytes; change a, a old bytes, b, b new bytes;
// clear 32 zero bytes.
constexpr int kPasswordDirectionAt = 2;
constexpr int kSelectorAAt = 6;
constexpr int kSelectorBAt = 7;
constexpr uint8_t kPasswordCheck = 0x55;
constexpr uint8_t kPasswordSet = 0xAA;
// Slots 1..kPasswordSlots; slot 1 holds the standard password. A check
// names its slot in selector A (0: any slot); a change names the slot it
// sets in selector B, authorised by selector A's slot (0: any). A first
// password is set by a change with an empty old password on an unset slot.
constexpr int kPasswordSlots = 5;
constexpr uint8_t kStandardSlot = 1;
constexpr uint8_t kClearSelectorA = 2;  // set direction, selectors 2 and 0
constexpr uint8_t kClearSelectorB = 0;
constexpr uint32_t kClearPayloadSize = 32;
constexpr uint32_t kMaxPasswordLength = 33;
// The status byte (F2h): bit 0 slot 1 holds a password, bit 1 open (a good
// check since power-up), bits 2..6 slots 1..5 hold a password.
constexpr uint8_t kStatusStandardSet = 0x01;
constexpr uint8_t kStatusOpen = 0x02;
constexpr int kStatusSlotsShift = 2;
constexpr uint8_t kStatusSlotsMask = 0x1F;

// ATA identity data of bridges on IDE and SCSI buses: the chip vendor id at
// bytes 40..41 and the model at 42..43, high byte first as the drive sends.
constexpr int kIdentityVendor = 40;
constexpr int kIdentityModel = 42;

// The ATA tunnel. D8h carries one ATA command in its 16-byte block: the
// protocol byte, the logical unit, the features, the guard, the transfer
// length (high byte first) and the registers. The previous-register form
// loads the high-order registers of a 48-bit command for the next
// command only. D7h answers 16 bytes: the registers the drive left after
// the last tunnelled command and the bridge's outcome.
constexpr int kAtaCdbLength = 16;
constexpr uint8_t kAtaProtocolPrevious = 0x00;
constexpr uint8_t kAtaProtocolPioOut = 0x05;
constexpr uint8_t kAtaProtocolPioIn = 0x15;
constexpr int kAtaProtocolAt = 1;
constexpr int kAtaLunAt = 2;
constexpr int kAtaFeaturesAt = 3;
constexpr int kAtaLengthAt = 6;      // 4 bytes; 0 in the previous-register form
constexpr int kAtaRegistersAt = 10;  // sector count, LBA low, mid, high
constexpr int kAtaDeviceAt = 14;     // PIO forms only
constexpr int kAtaCommandAt = 15;    // PIO forms only
constexpr uint32_t kAtaAnswerSize = 16;
constexpr int kAtaAnswerCount = 2;    // current, then previous
constexpr int kAtaAnswerLbaLow = 4;   // current, then previous
constexpr int kAtaAnswerLbaMid = 6;   // current, then previous
constexpr int kAtaAnswerLbaHigh = 8;  // current, then previous
constexpr int kAtaAnswerDevice = 10;
constexpr int kAtaAnswerError = 11;
constexpr int kAtaAnswerStatus = 13;
constexpr int kAtaAnswerOutcome = 15;
constexpr uint8_t kAtaOutcomeDone = 0;
constexpr uint8_t kAtaOutcomeAborted = 1;

// The GPIO word's mask and value in the DAh block and in the sector of the
// IDE write (81h); the pin word in the sector the IDE read (80h) answers,
// whose byte 0 repeats the feature D9h.
constexpr int kGpioMaskAt = 6;
constexpr int kGpioValueAt = 8;
constexpr int kIdeGpioWordAt = 2;
constexpr uint8_t kIdeVendorDevice = 0xA0;

// ATA PASS-THROUGH(16) of the SCSI/ATA translation, as the drive-vendor
// logs send it: the protocol in byte 1; byte 2 is 0, so the transfer's
// length comes from the request, not from the block; the extend bit stays
// clear, yet the EXT commands still take the high count in byte 5 and LBA
// bits 24-31 in byte 7. Its DMA EXT commands number sectors as READ(10)
// on logical unit 0 does.
constexpr uint8_t kSatPassThrough = 0x85;
constexpr int kSatCdbLength = 16;
constexpr uint8_t kSatPioIn = 0x08;
constexpr uint8_t kSatPioOut = 0x0A;
constexpr uint8_t kSatDma = 0x0C;
constexpr int kSatProtocolAt = 1;
constexpr int kSatFeaturesAt = 4;
constexpr int kSatCountHighAt = 5;
constexpr int kSatCountAt = 6;
constexpr int kSatLbaTopAt = 7;  // bits 24-31
constexpr int kSatLbaLowAt = 8;
constexpr int kSatLbaMidAt = 10;
constexpr int kSatLbaHighAt = 12;
constexpr int kSatDeviceAt = 13;
constexpr int kSatCommandAt = 14;
// The bridge's log switch: EFh, a 10-byte block whose byte 8 is 4, with
// 4 bytes out; data byte 0 is 1 for on, 0 for off. On at power-up; while
// on, SMART WRITE LOG C0h by ATA PASS-THROUGH is refused.
constexpr uint8_t kLogSwitch = 0xEF;
constexpr int kLogSwitchCdbLength = 10;
constexpr uint32_t kLogSwitchData = 4;
constexpr uint8_t kVendorLogA = 0x88;
constexpr uint8_t kVendorLogB = 0xC0;

// Every vendor opcode the bridge executes itself, in one list: no two are
// equal, and none is a standard opcode the bridge serves (the emulated
// bridge's opcode table checks that against its own rows). E1h, the OTP
// write, is the product's choice beside the OTP read; no other command
// uses it.
constexpr std::array<uint8_t, 26> kVendorOpcodes = {kChipInfo,
                                                    kMemoryWrite,
                                                    kMemoryRead,
                                                    kSpiSelect,
                                                    kSpiRelease,
                                                    kSpiWrite,
                                                    kSpiRead,
                                                    kAtaStatus,
                                                    kAtaCommand,
                                                    kGpioRead,
                                                    kGpioWrite,
                                                    kControl,
                                                    kReset,
                                                    kXdataRead,
                                                    kXdataWrite,
                                                    kOtpRead,
                                                    kOtpWrite,
                                                    kVendorReadSectors,
                                                    kVendorWriteSectors,
                                                    kPassword,
                                                    kSecurityStatus,
                                                    kPartitionSize,
                                                    kRaidInfo,
                                                    kRaid1Recovery,
                                                    kAutoRaid1Condition,
                                                    kLogSwitch};
constexpr bool VendorOpcodesDistinct() {
    for (size_t i = 0; i < kVendorOpcodes.size(); ++i) {
        for (size_t j = i + 1; j < kVendorOpcodes.size(); ++j) {
            if (kVendorOpcodes[i] == kVendorOpcodes[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(VendorOpcodesDistinct(), "two vendor commands share an opcode");
constexpr bool IsVendorOpcode(uint8_t opcode) {
    for (uint8_t vendor : kVendorOpcodes) {
        if (vendor == opcode) {
            return true;
        }
    }
    return false;
}

// The Pemb memories: XDATA, the controller's 16-bit data memory (RAM), and
// the OTP, one-time-programmable (erased to FFh, programming clears bits).
// Byte 1 of their blocks is the data length, bytes 2..3 the address.
constexpr uint32_t kXdataSize = 0x10000;
constexpr uint32_t kOtpSize = 0x400;
constexpr int kOtpCdbLength = 10;
constexpr int kPembLengthAt = 1;
constexpr int kPembAddressAt = 2;
constexpr int kOtpParametersAt = 4;  // p1, p2; byte 6 is 0; p3 at 7

// RAID. The mode record sits at configuration-memory address 0x10000, past
// the image and firmware: the vendor id (low byte first), then the mode
// twice. F4h answers the RAID information, F6h the RAID1 condition; their
// multi-byte fields are high byte first. F5h copies a range of sectors
// from one disk of the pair to the other.
constexpr uint32_t kRaidRecordAddress = 0x10000;
constexpr uint32_t kRaidRecordSize = 4;
constexpr int kRaidCdbLength = 6;  // F4h, F6h
constexpr int kRaid1RecoveryCdbLength = 16;
constexpr uint32_t kRaidInfoSize = 24;
constexpr uint32_t kRaidConditionSize = 26;
constexpr int kRaidMode = 2;  // and its copy at 3
constexpr int kRaidSize1 = 4;
constexpr int kRaidWord1 = 12;
constexpr int kRaidSize2 = 14;
constexpr int kRaidWord2 = 22;
constexpr int kRaidDegraded = 0;    // F6h: 1 while disk 2 needs a rebuild
constexpr int kRaidNextSector = 4;  // F6h: the first sector not yet recovered
constexpr int kRaidSelectorAt = 1;  // F5h: the selector in bits 4..7
constexpr int kRaidLbaAt = 8;       // F5h: 6 bytes
constexpr int kRaidCountAt = 14;    // F5h: 2 bytes
constexpr uint32_t kRaidRecoveryStep = 0x8000;
// The selector of F5h: which way a range is copied.
constexpr uint8_t kRaidCopyToDisk2 = 0;
constexpr uint8_t kRaidCopyToDisk1 = 1;
// The state word of each disk in F4h.
constexpr uint16_t kRaidDiskAbsent = 0;
constexpr uint16_t kRaidDiskGood = 1;
constexpr uint16_t kRaidDiskRebuilding = 2;

}  // namespace zorvex::wire
