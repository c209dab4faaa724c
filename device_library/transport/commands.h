// The command builders: each sends one command to one device on a copy of
// its record and returns 1 for success, 0 for failure.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// Chip commands of the bridge.
int ReadChipInfoBlock(const DeviceRecord& record, BYTE* data, DWORD length, DWORD seconds);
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

// Sector, inquiry, capacity and caller-built commands.
struct CommandFrame {
    int32_t dataIn;
    uint32_t transferLength;
    uint8_t cdb[16];
};
static_assert(sizeof(CommandFrame) == 24);

int InquiryVpd(const DeviceRecord& record, BYTE page, BYTE* buffer, DWORD length);
// The standard INQUIRY answer into a caller's buffer of at least 36 bytes
// (zeroed first; at most 512 asked): 0, kZorvexBadArgument (no buffer),
// kZorvexNoRoom (under 36 bytes) or kZorvexFailed. Unlike the builders
// around it, it returns a result code.
int InquiryHelper(const DeviceRecord& record, BYTE* buffer, int length);
int VendorWriteSectors(const DeviceRecord& record, DWORD lba, const BYTE* data, DWORD length);
int VendorReadSectors(const DeviceRecord& record, DWORD lba, BYTE* buffer, DWORD length);
int ScsiWrite10(const DeviceRecord& record, DWORD lba, const BYTE* data, DWORD length, BYTE lun);
int ScsiRead10(const DeviceRecord& record, DWORD lba, BYTE* buffer, DWORD length, BYTE lun);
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
struct SenseData;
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

// Identity of SCSI-bus disks at discovery.
int SmartRcvIdentify(const DeviceRecord& record, BYTE* buffer);
int MiniportIdentifyDevice(const DeviceRecord& record, BYTE* buffer);

// Services of long operations.
int FindDeviceIndexByHandle(const DeviceRecord& record, DWORD* index);
BOOL PostProgressMessage(HWND window, UINT message, DWORD index, DWORD code, DWORD high, DWORD low);

}  // namespace zorvex
