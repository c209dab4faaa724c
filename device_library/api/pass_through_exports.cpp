// Raw pass-through: a caller's ATA command by the system's ATA
// pass-through or through the bridge's tunnel, and a caller's SCSI command
// block. Pointers and lengths are checked before the device's mutex.
#include <cstring>

#include "api/frame.h"
#include "api/letter_form.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

constexpr int kAta48BitFlag = kAtaLba48;
constexpr int kMicrocodeRefused = kZorvexBadArgument;  // by the tunnel exports

// DOWNLOAD MICROCODE, in its PIO and DMA forms: firmware for the drive is
// never sent through these exports.
bool DownloadsMicrocode(BYTE command) {
    return command == 0x92 || command == 0x93;
}

// The ATA PASS-THROUGH blocks the bridge hands to the drive, (16) and
// (12), by the position of their command byte.
constexpr BYTE kAtaPassThrough16 = 0x85;
constexpr int kAtaPassThrough16CommandAt = 14;
constexpr BYTE kAtaPassThrough12 = 0xA1;
constexpr int kAtaPassThrough12CommandAt = 9;

// A caller's block that would carry DOWNLOAD MICROCODE as an ATA
// PASS-THROUGH block.
bool PassesMicrocodeThrough(const BYTE* cdb) {
    return (cdb[0] == kAtaPassThrough16 && DownloadsMicrocode(cdb[kAtaPassThrough16CommandAt])) ||
           (cdb[0] == kAtaPassThrough12 && DownloadsMicrocode(cdb[kAtaPassThrough12CommandAt]));
}

// Any block form: byte 15 is the command of the vendor tunnel, and is
// checked whatever the block.
bool CarriesMicrocode(const BYTE* cdb) {
    return DownloadsMicrocode(cdb[wire::kAtaCommandAt]) || PassesMicrocodeThrough(cdb);
}

// Bridges of these models take the tunnel only with the SATA interrupt on.
bool NeedsSataInterrupt(const DeviceRecord& record) {
    return record.bridgeModel == 0x4F64 || record.bridgeModel == 0x4F66 ||
           record.bridgeModel == 0x4F68;
}

// A request whose data area would not fit a request's 32-bit length.
bool TooLarge(DWORD length) {
    return uint64_t{kHeaderArea} + length > UINT32_MAX;
}

// One tunnel call: the SATA interrupt where the model needs it, the
// register preload of a 48-bit command, the data command unless it
// downloads microcode or the preload failed (it would run with stale high
// registers), and always the status read.
struct TunnelSteps {
    bool lba48;
    BYTE command;
    std::function<int()> preload;
    std::function<int()> send;
    std::function<int()> status;
};

int RunTunnel(const DeviceRecord& record, const TunnelSteps& steps) {
    if (NeedsSataInterrupt(record) && !SendEnableSataInterrupt(record, 0)) {
        return kZorvexFailed;
    }
    int result = kZorvexOk;
    bool preloaded = !steps.lba48 || steps.preload();
    if (!preloaded) {
        result = kZorvexFailed;
    }
    if (DownloadsMicrocode(steps.command)) {
        result = kMicrocodeRefused;
    } else if (preloaded && !steps.send()) {
        result = kZorvexFailed;
    }
    if (!steps.status()) {
        result = result == kZorvexOk ? kZorvexStatusUnreadAfterOk : kZorvexStatusUnreadAfterFailure;
    }
    return result;
}

// The status block into a command block: the answer byte behind each
// output field (a zero block when the read failed).
void PutStatus(AtaCommandBlock* block, const BYTE* answer) {
    auto word = [answer](int at) { return static_cast<WORD>(answer[at] | answer[at + 1] << 8); };
    block->features = answer[wire::kAtaAnswerError];
    block->sectorCount = word(wire::kAtaAnswerCount);
    block->lbaLow = word(wire::kAtaAnswerLbaLow);
    block->lbaMid = word(wire::kAtaAnswerLbaMid);
    block->lbaHigh = word(wire::kAtaAnswerLbaHigh);
    block->device = answer[wire::kAtaAnswerDevice];
    block->command = answer[wire::kAtaAnswerStatus];
    const int further[5] = {0, 12, 14, wire::kAtaAnswerOutcome, 1};
    for (int i = 0; i < 5; ++i) {
        block->answer[i] = answer[further[i]];
    }
}

int TaskFileTunnel(int index, BusCheck check, BYTE* taskFile, int ataFlags, BYTE* data,
                   DWORD length, int lun, int timeout) {
    if (!taskFile || (!data && length)) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, check, [&](const DeviceRecord& record) -> int {
        AtaTaskFile registers;
        std::memcpy(&registers, taskFile, sizeof registers);
        BYTE unit = static_cast<BYTE>(lun);
        WORD flags = static_cast<WORD>(ataFlags);
        TunnelSteps steps{(flags & kAta48BitFlag) != 0, registers.current[6],
                          [&] {
                              return VendorAtaTaskFile(record, registers, kAtaLba48, nullptr, 0,
                                                       unit, timeout);
                          },
                          [&] {
                              return VendorAtaTaskFile(record, registers, flags & ~kAta48BitFlag,
                                                       data, length, unit, timeout);
                          },
                          [&] {
                              int read = VendorAtaStatusTaskFile(record, &registers, unit, timeout);
                              std::memcpy(taskFile, &registers, sizeof registers);
                              return read;
                          }};
        return RunTunnel(record, steps);
    });
}

}  // namespace

int ZorvexATA2ATAExecutePhysical(int index, const BYTE* taskFile, BYTE* data, DWORD length,
                                 int ataFlags, int rawCopy, DWORD* bytesReturned, int timeout,
                                 int lun) {
    if (!taskFile || !bytesReturned || (!data && length)) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::IdeOnly, [&](const DeviceRecord& record) -> int {
        AtaTaskFile registers;
        std::memcpy(&registers, taskFile, sizeof registers);
        return AtaPassThroughCommand(record, &registers, data, length, static_cast<WORD>(ataFlags),
                                     rawCopy, bytesReturned, static_cast<BYTE>(lun), timeout)
                   ? kZorvexOk
                   : kZorvexFailed;
    });
}

int ZorvexATA2ATAExecute(char letter, const BYTE* taskFile, BYTE* data, DWORD length, int ataFlags,
                         int rawCopy, DWORD* bytesReturned, int timeout, int lun) {
    return ByLetter<ZorvexATA2ATAExecutePhysical>(letter, taskFile, data, length, ataFlags, rawCopy,
                                                  bytesReturned, timeout, lun);
}

int ZorvexATACBExecutePhysical(int index, BYTE* commandBlock, BYTE* data, DWORD bufferLength,
                               int fortyEightBit, int lun, int timeout) {
    if (!commandBlock || (!data && bufferLength)) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        AtaCommandBlock block;
        std::memcpy(&block, commandBlock, sizeof block);
        BYTE unit = static_cast<BYTE>(lun);
        TunnelSteps steps{
            fortyEightBit != 0, block.command,
            [&] { return VendorAtaCommand(record, block, nullptr, 0, 1, unit, timeout); },
            [&] { return VendorAtaCommand(record, block, data, bufferLength, 0, unit, timeout); },
            [&] {
                BYTE answer[wire::kAtaAnswerSize] = {};
                int read = VendorAtaStatus(record, answer, sizeof answer, unit, timeout);
                PutStatus(&block, answer);
                std::memcpy(commandBlock, &block, sizeof block);
                return read;
            }};
        return RunTunnel(record, steps);
    });
}

int ZorvexATACBExecute(char letter, BYTE* commandBlock, BYTE* data, DWORD bufferLength,
                       int fortyEightBit, int lun, int timeout) {
    return ByLetter<ZorvexATACBExecutePhysical>(letter, commandBlock, data, bufferLength,
                                                fortyEightBit, lun, timeout);
}

int ZorvexATACBExecuteExPhysical(int index, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                                 int lun, int timeout) {
    return TaskFileTunnel(index, BusCheck::UsbOnly, taskFile, ataFlags, data, length, lun, timeout);
}

int ZorvexATACBExecuteEx(char letter, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                         int lun, int timeout) {
    return ByLetter<ZorvexATACBExecuteExPhysical>(letter, taskFile, ataFlags, data, length, lun,
                                                  timeout);
}

// The same tunnel for a device of any bus, its last two arguments swapped.
int ZorvexSAT2_ATA2SCSI12Physical(int index, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                                  int timeout, int lun) {
    return TaskFileTunnel(index, BusCheck::Any, taskFile, ataFlags, data, length, lun, timeout);
}

// The letter form runs the USB-only export, so it refuses other buses.
int ZorvexSAT2_ATA2SCSI12(char letter, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                          int timeout, int lun) {
    return ZorvexATACBExecuteExPhysical(FindDeviceByLetter(letter), taskFile, ataFlags, data,
                                        length, lun, timeout);
}

int ZorvexSAT2_ATA2SCSI16Physical(int index, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                                  int timeout, int lun) {
    return ZorvexSAT2_ATA2SCSI12Physical(index, taskFile, ataFlags, data, length, timeout, lun);
}

int ZorvexSAT2_ATA2SCSI16(char letter, BYTE* taskFile, int ataFlags, BYTE* data, DWORD length,
                          int timeout, int lun) {
    return ZorvexSAT2_ATA2SCSI12(letter, taskFile, ataFlags, data, length, timeout, lun);
}

int ZorvexSCSIExecutePhysical(int index, int cdbLength, const BYTE* command, BYTE* data,
                              DWORD bufferLength, int preload, DWORD* bytesReturned, int lun,
                              int timeout) {
    if (!command || !bytesReturned || (!data && bufferLength)) {
        return kZorvexBadArgument;
    }
    ScsiCommandDescriptor descriptor;
    std::memcpy(&descriptor, command, sizeof descriptor);
    if (cdbLength < 1 || cdbLength > 16 || descriptor.transferLength > bufferLength) {
        return kZorvexBadArgument;
    }
    if (TooLarge(bufferLength)) {
        return kZorvexNoRoom;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        BYTE length = static_cast<BYTE>(cdbLength);
        BYTE unit = static_cast<BYTE>(lun);
        // The preload sends the same block: none of an ATA PASS-THROUGH
        // block that carries the microcode.
        if (PassesMicrocodeThrough(descriptor.cdb)) {
            return kZorvexFailed;
        }
        if (preload &&
            !ScsiExecuteCdb(record, length, descriptor, nullptr, 0, 1, nullptr, unit, timeout)) {
            return kZorvexFailed;
        }
        if (DownloadsMicrocode(descriptor.cdb[wire::kAtaCommandAt])) {
            return kZorvexFailed;
        }
        return ScsiExecuteCdb(record, length, descriptor, data, bufferLength, 0, bytesReturned,
                              unit, timeout)
                   ? kZorvexOk
                   : kZorvexFailed;
    });
}

int ZorvexSCSIExecute(char letter, int cdbLength, const BYTE* command, BYTE* data,
                      DWORD bufferLength, int preload, DWORD* bytesReturned, int lun, int timeout) {
    return ByLetter<ZorvexSCSIExecutePhysical>(letter, cdbLength, command, data, bufferLength,
                                               preload, bytesReturned, lun, timeout);
}

int ZorvexSCSIExecuteExPhysical(int index, const BYTE cdb[16], int cdbLength, int direction,
                                BYTE* data, DWORD length, DWORD* bytesReturned, int lun,
                                int timeout) {
    if (!cdb || !bytesReturned || (!data && length) || cdbLength < 1 || cdbLength > 16) {
        return kZorvexBadArgument;
    }
    if (TooLarge(length)) {
        return kZorvexNoRoom;
    }
    // Refused after the index and bus checks but before the wait: a held
    // device does not delay the refusal.
    auto refusal = [&] { return CarriesMicrocode(cdb) ? kZorvexFailed : kZorvexOk; };
    return RunPerDevice(index, BusCheck::UsbOnly, refusal, [&](const DeviceRecord& record) -> int {
        return ScsiExecuteCdbEx(record, cdb, static_cast<BYTE>(cdbLength), direction, data, length,
                                bytesReturned, static_cast<BYTE>(lun), timeout)
                   ? kZorvexOk
                   : kZorvexFailed;
    });
}

int ZorvexSCSIExecuteEx(char letter, const BYTE cdb[16], int cdbLength, int direction, BYTE* data,
                        DWORD length, DWORD* bytesReturned, int lun, int timeout) {
    return ByLetter<ZorvexSCSIExecuteExPhysical>(letter, cdb, cdbLength, direction, data, length,
                                                 bytesReturned, lun, timeout);
}
