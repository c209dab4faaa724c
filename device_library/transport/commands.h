// The command builders: each sends one command to one device on a copy of
// its record and returns 1 for success, 0 for failure.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

struct SenseData;

// Chip commands of the bridge.
// One read of the chip-information block; *failure (when given) says how
// a read that failed failed.
int ReadChipInfoBlock(const DeviceRecord& record, BYTE* data, DWORD length, DWORD seconds,
                      SenseData* failure = nullptr);
// The chip-information block (wire::kChipInfoSize bytes) as the device's
// own: two agreeing replies, at most three reads, `seconds` per device for
// each. A read that failed at once is followed by the next; one the unit
// did not answer in time, or refused as a command it does not take, ends
// the reads, so a unit that never answers costs one time-out. kZorvexOk
// (info written), kZorvexReadsDisagree or kZorvexFailed (info as it was).
int ReadBelievedChipInfo(const DeviceRecord& record, BYTE* info, DWORD seconds);
int VendorWriteMemory(const DeviceRecord& record, DWORD address, const BYTE* data, DWORD length);
int VendorReadMemory(const DeviceRecord& record, DWORD address, BYTE* buffer, DWORD length);
int VendorSelectWrite(const DeviceRecord& record, const BYTE* data, DWORD count);
int VendorSelectRead(const DeviceRecord& record, BYTE* buffer, DWORD count);
int ReadGpioWord(const DeviceRecord& record, uint16_t* word);
int WriteGpioWord(const DeviceRecord& record, uint16_t mask, uint16_t value);
int SendEnableSataInterrupt(const DeviceRecord& record, BYTE lun);
int VendorGpioDiskSize(const DeviceRecord& record, BYTE sizeCode);
int VendorApStartStop(const DeviceRecord& record, uint16_t value);
int VendorReadStatusWord(const DeviceRecord& record, uint16_t* word);
int VendorSoftReset(const DeviceRecord& record);
// The Pemb family: USB mass-storage bridges only. XDATA takes up to 255
// bytes, the OTP 0, 2 or 16; addresses below 10000h. A read fills the
// buffer only when it succeeds.
int PembEnableSataInterrupt(const DeviceRecord& record);
int PembSoftReset(const DeviceRecord& record);
int PembXdataRead(const DeviceRecord& record, DWORD address, DWORD length, BYTE* buffer);
int PembXdataWrite(const DeviceRecord& record, DWORD address, DWORD length, const BYTE* data);
int PembOtpRead(const DeviceRecord& record, BYTE p1, BYTE p2, BYTE p3, DWORD address, DWORD length,
                BYTE* buffer);
int PembOtpWrite(const DeviceRecord& record, BYTE p1, BYTE p2, BYTE p3, DWORD address, DWORD length,
                 const BYTE* data);

// Sector, inquiry, capacity and caller-built commands.
// A caller-built command is the public header's descriptor.
using CommandFrame = ScsiCommandDescriptor;

int InquiryVpd(const DeviceRecord& record, BYTE page, BYTE* buffer, DWORD length);
// The standard INQUIRY answer into a caller's buffer of at least 36 bytes
// (zeroed first; at most 512 asked): 0, kZorvexBadArgument (no buffer),
// kZorvexNoRoom (under 36 bytes) or kZorvexFailed. Unlike the builders
// around it, it returns a result code.
int InquiryHelper(const DeviceRecord& record, BYTE* buffer, int length);
// Sector addresses stay 64-bit up to here. A run of sectors fits a
// command block when its end, first + whole or partial sectors, is itself
// a 32-bit sector number: sector FFFFFFFFh is never reached, so no count
// ends past what the block can name. The sector commands below send
// nothing for a run that does not fit (ERROR_INVALID_PARAMETER); a routine
// over a longer range asks first, so it refuses before its first command.
bool SectorRangeFits(uint64_t firstSector, uint64_t bytes);
int VendorWriteSectors(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length);
int VendorReadSectors(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length);
int ScsiWrite10(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length, BYTE lun);
int ScsiRead10(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length, BYTE lun);
int ScsiExecuteCdb(const DeviceRecord& record, BYTE cdbLength, CommandFrame frame, BYTE* buffer,
                   DWORD bufferSize, int noData, DWORD* returned, BYTE lun, DWORD timeoutPerDevice);
int ScsiExecuteCdbEx(const DeviceRecord& record, const BYTE cdb[16], BYTE cdbLength, int direction,
                     BYTE* buffer, DWORD bufferSize, DWORD* returned, BYTE lun,
                     DWORD timeoutPerDevice);
int VendorQueryCommand(const DeviceRecord& record, uint64_t* bytes, DWORD* lastLba,
                       DWORD* blockLength);
int VendorCommand16(const DeviceRecord& record, int open);

// ATA commands. By ATA pass-through (IDE records on NT only; otherwise
// system error 50 and nothing sent): IDENTIFY DEVICE (512 bytes, raw or
// in the text form) and any register image; the IDE bridge's vendor
// commands 80h/81h and its GPIO word over them. Through the bridge's
// tunnel: one D8h command from a command block or a register image
// (the 48-bit flag or previousForm sends the previous-register form),
// and the D7h register block as it comes or as a register image. The
// text form exchanges the two bytes of each whole word and writes
// nothing past the caller's length. A null buffer with a length is
// refused before anything is sent.
constexpr WORD kAtaDataIn = 0x02;
constexpr WORD kAtaDataOut = 0x04;
constexpr WORD kAtaLba48 = 0x08;
int AtaIdentifyDevice(const DeviceRecord& record, BYTE* buffer, int raw);
int AtaPassThroughCommand(const DeviceRecord& record, const AtaTaskFile* taskFile, BYTE* data,
                          DWORD length, WORD flags, int raw, DWORD* returned, BYTE lun,
                          DWORD timeoutPerDevice);
// The same, handing back the registers the drive left (error in
// current[0], status in current[6]) when answer is not null.
int AtaPassThroughAnswer(const DeviceRecord& record, const AtaTaskFile* taskFile, BYTE* data,
                         DWORD length, WORD flags, int raw, DWORD* returned, BYTE lun,
                         DWORD timeoutPerDevice, AtaTaskFile* answer);
int VendorAtaCommand(const DeviceRecord& record, AtaCommandBlock command, BYTE* buffer,
                     DWORD bufferLength, int previousForm, BYTE lun, DWORD timeoutPerDevice);
int VendorAtaTaskFile(const DeviceRecord& record, AtaTaskFile taskFile, WORD flags, BYTE* buffer,
                      DWORD length, BYTE lun, DWORD timeoutPerDevice);
int VendorAtaStatus(const DeviceRecord& record, BYTE* buffer, DWORD length, BYTE lun,
                    DWORD timeoutPerDevice);
int VendorAtaStatusTaskFile(const DeviceRecord& record, AtaTaskFile* taskFile, BYTE lun,
                            DWORD timeoutPerDevice);
int IdeVendorRead(const DeviceRecord& record, BYTE subCommand, BYTE* buffer, DWORD length,
                  BYTE lun);
int IdeVendorWrite(const DeviceRecord& record, BYTE subCommand, const BYTE* data, DWORD length,
                   BYTE lun);
int IdeReadGpioWord(const DeviceRecord& record, uint16_t* word);
int IdeWriteGpioWord(const DeviceRecord& record, uint16_t mask, uint16_t value);

// Secure partition and RAID commands (F1h..F6h).
// The password payload (at most the 512-byte data area) with the direction
// (nonzero: set, AAh; 0: check, 55h) and the selectors (B only when set).
int VendorPassword(const DeviceRecord& record, int setMode, const BYTE* payload, DWORD length,
                   BYTE selectorA, BYTE selectorB);
// state: the slots field (bits 2..6) when nonzero, else bit 0; flag: bit 1.
// Outputs may be null and stay as they were on failure, when *sense (if
// given) tells why.
int VendorSecurityStatus(const DeviceRecord& record, BYTE* state, int* flag,
                         SenseData* sense = nullptr);
int VendorSetPartitionSize(const DeviceRecord& record, DWORD sectors);
// *capacity = combined size << 32 | public size; 0 on failure (a reply
// shorter than 12 bytes fails with kZorvexErrorCapacityReplyShort).
int VendorCombinedCapacity(const DeviceRecord& record, uint64_t* capacity);

// RAID commands of bridges that drive two disks (not on IDE or SCSI
// buses). The answers' fields in host order; what the mode, the words and
// the condition bytes mean is the bridge firmware's. A failure leaves the
// record untouched. The recovery copies `count` (at most FFFFh) sectors
// from the 48-bit start sector, in the direction the selector's low four
// bits name.
struct RaidInfo {
    uint8_t byte0;  // the condition byte in the F6h answer
    uint8_t byte1;
    uint8_t mode;
    uint8_t mode2;
    uint64_t size1;
    uint16_t word1;
    uint64_t size2;
    uint16_t word2;
};
struct AutoRaid1Condition : RaidInfo {
    uint8_t byte24;
    uint8_t byte25;
};
int VendorGetRaidInfo(const DeviceRecord& record, RaidInfo* info);
int VendorGetAutoRaid1Condition(const DeviceRecord& record, AutoRaid1Condition* condition);
int VendorRaid1Recovery(const DeviceRecord& record, DWORD startLow, DWORD startHigh, DWORD count,
                        BYTE selector);

// SMART commands and IDENTIFY DEVICE on the disk's own routes (SCSI-bus
// identity at discovery among them). By ATA pass-through (IDE records,
// 3 s per device): the reads refuse a null or short output before any
// I/O, zero its whole length and fill 512 bytes; RETURN STATUS tells in
// pastThreshold (may be null) whether the drive's LBA mid/high say a
// pre-failure attribute reached its threshold. By the driver's SMART
// requests and the "SCSIDISK" miniport request (SCSI-bus records, straight
// to the handle): outputs of 512 bytes. A wrong bus type sets system
// error 50 and sends nothing.
int AtaSmartEnable(const DeviceRecord& record);
int AtaSmartReadData(const DeviceRecord& record, BYTE* buffer, DWORD length);
int AtaSmartReadThresholds(const DeviceRecord& record, BYTE* buffer, DWORD length);
int AtaSmartExecuteOffline(const DeviceRecord& record, BYTE subCommand);
int AtaSmartReturnStatus(const DeviceRecord& record, bool* pastThreshold);
int SmartRcvIdentify(const DeviceRecord& record, BYTE* buffer);
int SmartSendEnable(const DeviceRecord& record);
int SmartRcvReadData(const DeviceRecord& record, BYTE* buffer);
int SmartRcvReadThresholds(const DeviceRecord& record, BYTE* buffer);
int SmartSendExecuteOffline(const DeviceRecord& record, BYTE subCommand);
int MiniportIdentifyDevice(const DeviceRecord& record, BYTE* buffer);
int MiniportSmartEnable(const DeviceRecord& record);
int MiniportSmartReadData(const DeviceRecord& record, BYTE* buffer);

// SMART through the bridge's tunnel (D8h, 30 s per device, data in even
// without data). SmartIdentifyHelper and SmartReturnStatusHelper return 0
// or kZorvexErrorTunnelCommand; the others 1 or 0. Data land in the
// caller's 512 bytes only after success.
DWORD SmartIdentifyHelper(const DeviceRecord& record, BYTE* buffer);
int SmartEnableHelper(const DeviceRecord& record);
DWORD SmartReturnStatusHelper(const DeviceRecord& record);
int SmartReadDataHelper(const DeviceRecord& record, BYTE* buffer);
int SmartShortSelfTestHelper(const DeviceRecord& record, BYTE subCommand);
int SmartReadThresholdsHelper(const DeviceRecord& record, BYTE* buffer);

// The drive-vendor SMART logs' commands (0, or -3 when the command
// failed). Direction 1 reads, 0 writes; the log commands ask for length /
// 512 pages and the sector commands for as many sectors, moving length
// bytes. Tunnel commands of the 0x4F64 family first enable the SATA
// interrupt and go on only when that succeeded. The identify commands
// refuse a length below 512 unsent.
int TunnelIdentifyCommand(const DeviceRecord& record, BYTE* buffer, DWORD length,
                          DWORD timeoutPerDevice);
int SatIdentifyCommand(const DeviceRecord& record, BYTE* buffer, DWORD length,
                       DWORD timeoutPerDevice);
int TunnelSmartLogCommand(const DeviceRecord& record, int direction, BYTE logAddress, BYTE* buffer,
                          DWORD length, DWORD timeoutPerDevice);
int SatSmartLogCommand(const DeviceRecord& record, int direction, BYTE logAddress, BYTE* buffer,
                       DWORD length, DWORD timeoutPerDevice);
int SatSectorCommand(const DeviceRecord& record, int direction, uint64_t lba, BYTE* buffer,
                     DWORD length, DWORD timeoutPerDevice);
int VendorSwitchCommand(const DeviceRecord& record, int on, DWORD timeoutPerDevice);

// Services of long operations.
int FindDeviceIndexByHandle(const DeviceRecord& record, DWORD* index);
BOOL PostProgressMessage(HWND window, UINT message, DWORD index, DWORD code, DWORD high, DWORD low);

}  // namespace zorvex
