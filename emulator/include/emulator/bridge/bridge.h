// The emulated USB-to-SATA bridge as a SCSI target: the vendor command set
// (chip information, configuration memory of the EEPROM kind or a serial
// flash behind the SPI relay, GPIO with buttons and LEDs, soft reset and
// status word), the disk behind it (READ/WRITE(10) over the public area,
// the vendor sector commands over the whole medium, INQUIRY, the plain and
// the guarded capacity query, a virtual CD-ROM unit when asked), the GPIO
// channel of bridges on a SCSI bus, faults on demand and a latency profile.
// Every refusal is a CHECK CONDITION with named sense data.
//
// The ATA tunnel (D7h, D8h) reaches the drive behind the bridge; on an IDE
// bus the same drive and the vendor ATA commands 80h/81h answer ATA
// pass-through. The secure partition (F1h..F3h) is the security block's
// (bridge_security.h). The Pemb memories (DDh, DEh, E0h, E1h) answer on
// every bridge, the RAID commands (F4h..F6h) on one built with a second
// disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/bridge/ata_tunnel.h"
#include "emulator/bridge/boot_block.h"
#include "emulator/bridge/bridge_block.h"
#include "emulator/bridge/bridge_medium.h"
#include "emulator/bridge/bridge_security.h"
#include "emulator/bridge/chip_memory.h"
#include "emulator/bridge/gpio_control.h"
#include "emulator/bridge/latency.h"
#include "emulator/bridge/log_switch.h"
#include "emulator/bridge/pemb_memory.h"
#include "emulator/bridge/raid_pair.h"
#include "emulator/bridge/spi_flash.h"
#include "emulator/scsi.h"
#include "emulator/sparse_image.h"
#include "emulator/usb.h"
#include "zorvex/wire.h"

namespace emulator {

// How the bridge is attached: it answers the GPIO channel of READ(10)
// commands only on a SCSI bus, ATA pass-through only on an IDE bus.
enum class BridgeBus { Usb, Scsi, Sbp2, Ide };

struct OpcodeRow;  // the bridge's command forms, src/bridge/opcode_table.h

struct BridgeOptions {
    uint16_t chipVendor = zorvex::wire::kVendorId;
    uint16_t model = zorvex::wire::kDefaultModel;
    // The versions the chip information gives (bytes 4..7, major and minor
    // in 8..9) for the code that runs: the external firmware in memory, or
    // the ROM code, whose major and minor are also bytes 12..13.
    uint32_t firmwareVersion = 0x01020000;  // external firmware 1.2
    uint32_t romVersion = 0x01000000;       // ROM code 1.0
    // Chip-information byte 10. With no flash part it also sizes the
    // EEPROM-kind memory: kind 1 is 0x100 bytes, kind 2 is 0x10000, any
    // other kind has no memory.
    uint8_t memoryKind = zorvex::wire::kMemory64K;
    std::string flashPart = "MX25L1005";  // a name of FlashParts(); empty: none fitted
    uint64_t diskSectors = 976773168;     // a 500 GB disk
    bool cdromArea = true;                // the medium begins with the CD-ROM image area
    bool cdromUnit = false;               // logical unit 1 shows that area as a CD-ROM
    bool security = true;                 // F1h..F3h; without, READ(10) LBA = medium sector
    bool fixedMedia = false;  // Windows takes the disk for fixed media: volumes by signature
    std::string vendor = "Quantrel";  // INQUIRY text
    std::string product = "USB-SATA Bridge";
    std::string revision = "0100";
    // The USB serial number written into the configuration image at the
    // factory; empty leaves the memory blank (the bridge then enumerates
    // with the maker's vendor id, its model's product id and no serial).
    std::string serial;
    uint16_t buttonPins = 1u << zorvex::wire::kButtonPin;  // read low while pressed
    uint16_t ledPins = zorvex::wire::kLedPins;             // lit while the pin is low
    BridgeBus bus = BridgeBus::Usb;
    LatencyProfile latency = LatencyProfile::Zero();
    // The second disk of a RAID pair, in sectors; 0: none, and no RAID.
    uint64_t secondDiskSectors = 0;
    bool satPassThrough = true;  // answers ATA PASS-THROUGH(16), 85h
    // Chip-information byte 11 as the bridge reports it; by default 1 with a
    // flash part fitted, else 0. Other values are seen from bridges too.
    std::optional<uint8_t> flashFittedInfo = {};
    // How long a soft reset keeps the bridge off the bus: its boot from
    // the memory and the host's new enumeration of it.
    int64_t softResetMicros = 300000;
};

// Faults, counted from the moment they are set.
struct BridgeFaults {
    enum class Action { CheckCondition, NoAnswer };
    enum class Space { Memory, Sector };  // configuration memory or flash; medium sectors
    struct Range {
        Space space;
        uint64_t first;
        uint64_t count;
    };
    Action action = Action::CheckCondition;  // how a failing command fails
    int failNth = 0;                         // the Nth command fails (1: the next one)
    std::optional<uint8_t> failOpcode = {};  // every command with this opcode fails
    std::optional<Range> failRange = {};     // every command touching the range fails
    bool corruptReads = false;  // data read back from memory, flash or disk comes back altered
    // One answer altered once, every other as the device holds it: the Nth
    // answer from now that brings data in (1: the next one; only answers to
    // `alterOpcode` count when it is given, ATA answers outside the vendor
    // commands when it is not) has its byte `alterAt` flipped, its last
    // byte when it is shorter. ReadsAnswered() tells how many counted.
    int alterNthRead = 0;
    uint32_t alterAt = 0;
    std::optional<uint8_t> alterOpcode = {};
    // One byte of the configuration memory (or flash) read wrong once: the
    // first answer that brings in the byte at this address, from an EEPROM
    // read or a flash read through the relay, has it altered, every other
    // answer as the memory holds it.
    std::optional<uint32_t> alterMemoryAt = {};
    // The bits an altered byte has flipped (either alteration).
    uint8_t alterMask = 0xFF;
    bool stayBusy = false;  // the flash never finishes; memory commands answer BUSY
    int vanishAfter = 0;    // the Nth command finds the device gone from the bus
    // The flash's status register keeps its bits whatever is written, as
    // when its write-protect pin is held low: a write status is accepted
    // and does nothing.
    bool statusWritesIgnored = false;
    // Every command with this opcode is answered as one the bridge does not
    // know (ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE).
    std::optional<uint8_t> unknownOpcode = {};
};

// The USB identity the bridge enumerates with, read from its memory.
struct BridgeUsbIdentity {
    uint16_t vendorId;
    uint16_t productId;
    std::string serial;
};

// A blank configuration image (256 bytes) as the maker's factory writes
// it: signature, ids, the string descriptors with this serial number.
std::vector<uint8_t> FactoryImage(uint16_t model, const std::string& serial);

class Bridge : public platform::ScsiTarget {
public:
    // Throws std::invalid_argument for an unknown flash part name.
    explicit Bridge(BridgeOptions options);

    bool Execute(const platform::ScsiCommand& command, platform::ScsiResult* result,
                 DWORD* error) override;
    // A volume's file data take the link's time, as a command's data do.
    void CarryFileData(uint64_t bytes, int64_t begunMicros) override;

    const BridgeOptions& Options() const { return options_; }

    // Configuration memory (the flash when one is fitted), without the
    // bus: for the bench and tests. A write programs the factory way: the
    // bytes replace what was there, protection or not.
    std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t count) const;
    void WriteMemory(uint32_t address, const std::vector<uint8_t>& bytes);
    uint32_t MemorySize() const;
    uint8_t FlashStatus() const;  // 0 when no flash is fitted
    BridgeUsbIdentity UsbIdentity() const;
    // The disk's medium; MakeFresh replaces it, so do not keep the reference.
    SparseImage& Medium() { return medium_.Image(); }

    // What the bus tells the bridge.
    void SetSpeed(UsbSpeed speed);
    // Power off and on: transactions, pins and faults end; memory and
    // disk stay.
    void PowerCycle();
    // Back to the state it left the factory in (a fresh device).
    void MakeFresh();

    // The board: buttons, pins and LEDs.
    void PressButton(int pin, bool pressed);
    uint16_t Pins() const;  // levels, 1 = high
    bool LedLit(int pin) const;
    uint8_t LedLevel() const;  // the level last sent for the eight-LED bar
    // The status word (12-byte DCh): bit 0 disk present, bit 1 a button
    // pressed, bit 2 flash busy, bits 8..15 soft resets since power-up.
    uint16_t StatusWord() const;
    // Pin words the next D9h reads answer, one each, before the live levels.
    void QueueGpioReads(const std::vector<uint16_t>& words);
    // The last 12-byte DBh's start/stop value and how many such blocks came
    // since the bridge was built.
    uint16_t ApValue() const;
    int ControlCount() const;

    void SetFaults(BridgeFaults faults);
    // The answers with data counted for `alterNthRead` since the faults
    // were set, the altered one included.
    int ReadsAnswered() const;
    // How many answers `alterMemoryAt` has altered since the bridge was
    // built (power cycles clear the faults, not this count).
    int MemoryReadsAltered() const;
    bool Vanished() const;
    // Called, outside the bridge's lock, when the device vanishes.
    void SetVanishHandler(std::function<void()> handler);
    // Called, outside the bridge's lock, after a soft reset was answered:
    // the bridge leaves the bus and comes back offMicros later, as a new
    // arrival with the identity its memory now holds.
    void SetResetHandler(std::function<void(int64_t offMicros)> handler);

    // ATA pass-through of a bridge on an IDE bus: the vendor commands 80h
    // (features D9h: a sector with D9h at byte 0 and the pin word at 2..3)
    // and 81h (features DAh: the sector's mask and value, as DAh applies
    // them), guarded in LBA mid/high; any other command goes to the drive.
    // A fault on an opcode fails the ATA command of that number; corrupt
    // reads alter the 80h answer.
    AtaOutcome RunAta(const AtaTaskRegisters& in, platform::DataDirection direction,
                      std::span<uint8_t> data);
    // The commands the drive behind the bridge ran, tunnelled or not.
    std::vector<AtaTaskRegisters> AtaLog() const;
    // Changes the drive behind the bridge (its SMART state) under the
    // bridge's lock. On a SCSI bus the drive's SMART data carry the live
    // pin word at bytes 352-353, high byte first, as the maker's firmware
    // puts it there.
    void EditDrive(const std::function<void(AtaDrive&)>& edit);
    // The log switch (EFh): on at power-up.
    bool LogSwitchOn() const;

    // The RAID pair (a bridge built with a second disk): the bench swaps a
    // blank disk in for disk 2, which leaves the pair degraded. The mode
    // is the one read at the last power-up.
    void SwapInBlankDisk2();
    std::vector<uint8_t> ReadDisk2(uint64_t lba, uint32_t count) const;
    uint8_t RaidMode() const;
    // The Pemb memories without the bus.
    std::vector<uint8_t> Otp() const;
    std::vector<uint8_t> Xdata() const;

    int64_t PhysicalMicros() const { return meter_.Micros(); }
    // How long the host let the bridge's waits run past their ends.
    int64_t LateMicros() const { return meter_.LateMicros(); }
    int CommandCount() const;

private:
    using Cmd = platform::ScsiCommand;
    using Result = platform::ScsiResult;

    // The command forms, sorted by opcode (bridge_opcodes.cpp); the forms
    // of one opcode; where its guard sits (-1: none).
    static std::span<const OpcodeRow> Opcodes();
    static std::span<const OpcodeRow> FormsOf(uint8_t opcode);
    static int GuardOffset(uint8_t opcode);

    void Dispatch(const Cmd& c, Result* r);
    bool Refused(const Cmd& c, Result* r);
    bool FaultHits(const Cmd& c);
    std::optional<BridgeFaults::Range> Touches(const Cmd& c) const;
    int64_t MediaMicros(const Cmd& c, const Result& r) const;
    // With lock_ held: busy for micros from started (calendar) and arrived
    // (monotonic), after what it was doing; the monotonic instant it is done.
    int64_t Occupy(int64_t started, int64_t arrived, int64_t micros);
    void Corrupt(const Cmd& c, Result* r) const;
    // With lock_ held: counts an answer of `length` data bytes and alters
    // it when it is the one the faults name; `opcode` empty for ATA answers.
    void AlterOnce(std::optional<uint8_t> opcode, uint8_t* data, uint32_t length);
    // The memory address of the first byte a memory or relay read answers;
    // none for any other command.
    std::optional<uint32_t> MemoryAnswerAddress(const Cmd& c) const;
    void AlterMemoryOnce(std::optional<uint32_t> address, uint8_t* data, uint32_t length);

    void RequestSense(const Cmd& c, Result* r);
    // Vendor commands (bridge_chip.cpp).
    void ChipInfo(const Cmd& c, Result* r);
    void MemoryWrite(const Cmd& c, Result* r);
    void MemoryRead(const Cmd& c, Result* r);
    void SpiSelect(const Cmd& c, Result* r, bool select);
    void SpiTransfer(const Cmd& c, Result* r, bool write);
    void GpioRead(const Cmd& c, Result* r);
    void GpioWrite(const Cmd& c, Result* r);
    void Control(const Cmd& c, Result* r);
    void Reset(const Cmd& c, Result* r);
    uint16_t StatusWordLocked() const;

    // The disk (bridge_disk.cpp).
    void Inquiry(const Cmd& c, Result* r);
    void Capacity(const Cmd& c, Result* r);
    void Sectors(const Cmd& c, Result* r, bool vendor);
    void CdromSectors(const Cmd& c, Result* r);
    bool GpioChannel(const Cmd& c, Result* r);
    // Reads or writes count sectors of the READ(10) window from lba.
    bool WindowTransfer(uint64_t lba, uint32_t count, uint8_t* data, bool write);

    // The secure partition (bridge_security_commands.cpp).
    void Password(const Cmd& c, Result* r);
    void SecurityStatus(const Cmd& c, Result* r);
    void PartitionSize(const Cmd& c, Result* r);

    // ATA PASS-THROUGH(16) to the drive and the log switch (bridge_sat.cpp).
    void SatCommand(const Cmd& c, Result* r);
    void LogSwitchCommand(const Cmd& c, Result* r);

    // The factory's image in the memory, when the build names a serial.
    void Build();
    std::optional<std::vector<uint8_t>> RaidRecord() const;
    AtaOutcome IdeVendor(const AtaTaskRegisters& in, platform::DataDirection direction,
                         std::span<uint8_t> data);

    // Every function block; a reset goes to each of them.
    std::array<BridgeBlock*, 9> Blocks() {
        return {&memory_, &medium_, &gpio_, &tunnel_,   &security_,
                &boot_,   &pemb_,   &raid_, &logSwitch_};
    }
    void ResetBlocks(BridgeReset kind);

    mutable std::mutex lock_;  // guards everything below

    // The device: its build, its physical time and its function blocks.
    BridgeOptions options_;
    PhysicalMeter meter_;
    ChipMemory memory_;
    BridgeMedium medium_;
    GpioControl gpio_;
    AtaTunnel tunnel_;
    BridgeSecurity security_;
    BootBlock boot_;  // after the memory, which it boots from
    PembMemory pemb_;
    RaidPair raid_;
    LogSwitch logSwitch_;

    // The command in progress.
    struct CommandState {
        const OpcodeRow* row = nullptr;  // its form, once the intake has found it
        int64_t extraMicros = 0;         // device time it adds (EEPROM writes)
        bool leavesBus = false;          // a soft reset, once answered
    };
    CommandState command_;

    // The link to the host: the speed the bus gave, the sense REQUEST
    // SENSE hands over, whether the device is still on the bus.
    struct TransportState {
        UsbSpeed speed = UsbSpeed::Super;
        Result lastSense;
        int commands = 0;
        int64_t dueMicros = 0;  // when the last command leaves the wire (MonotonicMicros)
        bool vanished = false;
        std::function<void()> vanishHandler;  // survives power cycles
        std::function<void(int64_t)> resetHandler;
    };
    TransportState transport_;

    // Faults as the test set them, and the commands and the answers with
    // data counted since.
    struct FaultState {
        BridgeFaults set;
        int since = 0;
        int reads = 0;
        bool memoryAltered = false;
    };
    FaultState faults_;
    int memoryReadsAltered_ = 0;
};

// The identity of the drive behind a bridge: the bridge's ids, as the
// maker's firmware fills them in, and the whole medium.
AtaIdentitySpec DriveIdentity(const BridgeOptions& options);

// The GPIO-status sector a SCSI-bus bridge answers (512 bytes).
std::vector<uint8_t> GpioStatusSector(uint16_t vendor, uint16_t model, uint16_t pins);

}  // namespace emulator
