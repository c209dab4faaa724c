// SMART commands and IDENTIFY DEVICE on the disk's own routes: the
// system's ATA pass-through for IDE records, and for SCSI-bus records the
// disk driver's SMART requests with the "SCSIDISK" miniport request as
// their fallback (the callers choose; nothing here retries).
#include <cstring>
#include <vector>

#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/pass_through.h"
#include "transport/smart_registers.h"
#include "win32/error.h"

namespace zorvex {

namespace {

using namespace smart;

constexpr DWORD kSectorBytes = 512;
constexpr DWORD kAtaSecondsPerDevice = 3;
constexpr DWORD kMiniportSeconds = 10000;

// Registers in the order both driver routes and the ATA task file use:
// features, sector count, LBA low, mid, high, device, command.
struct Registers {
    BYTE bytes[7];
};

// Fixes the SMART key, device and command, so a caller picks just the function, the count and LBA
// low. SmartRegisters(kReadData, 1, 1) gives D0 01 01 4F C2 A0 B0.
constexpr Registers SmartRegisters(BYTE features, BYTE count, BYTE lbaLow) {
    return {{features, count, lbaLow, kKeyMid, kKeyHigh, kDevice, kCommand}};
}

// The false becomes 0 in the int routines that return it, the same value as a failed driver call;
// the last error is what marks a request turned away before the driver was asked.
bool Refuse() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

// ---- ATA pass-through ----

int AtaSmart(const DeviceRecord& record, const Registers& registers, WORD flags, BYTE* data,
             DWORD length, AtaTaskFile* answer) {
    // Starts from zeros because the copy fills just the seven bytes of the register set; the rest
    // of the task file must not carry stray stack contents.
    AtaTaskFile taskFile{};
    std::memcpy(taskFile.current, registers.bytes, sizeof registers.bytes);
    DWORD returned = 0;
    return AtaPassThroughAnswer(record, &taskFile, data, length, flags, 1, &returned, 0,
                                kAtaSecondsPerDevice, answer);
}

// Transfers one sector however long the buffer is: with a length of 4096, 4096 bytes are cleared
// and 512 requested. The clearing comes before the command, so the caller's old contents are gone
// even when the command fails. A null or short buffer gives 0 with the last error left as it was.
int AtaSmartRead(const DeviceRecord& record, BYTE features, BYTE* buffer, DWORD length) {
    if (!buffer || length < kSectorBytes) {
        return 0;
    }
    std::memset(buffer, 0, length);
    return AtaSmart(record, SmartRegisters(features, 1, 0), ATA_FLAGS_DATA_IN, buffer, kSectorBytes,
                    nullptr);
}

// ---- the driver's SMART requests ----

int SmartRequest(const DeviceRecord& record, DWORD code, const Registers& registers, BYTE* buffer) {
    // Checked before the handle is used, so a record on another bus never sees the request.
    if (record.busType != kBusScsi) {
        return Refuse();
    }
    // The control code alone decides the shape of the exchange: a receive asks for a sector, any
    // other code is treated as a command without data.
    bool receive = code == SMART_RCV_DRIVE_DATA;
    SENDCMDINPARAMS in{};
    in.cBufferSize = receive ? kSectorBytes : 0;
    // The driver's register block begins with these seven in the same order; its eighth byte is
    // reserved and stays zero.
    std::memcpy(&in.irDriveRegs, registers.bytes, sizeof registers.bytes);
    // The reply's fixed part is 16 bytes and its data follows, so a receive needs 16 + 512 = 528
    // bytes. A command without data still gets 17, the size of the structure with its one-byte
    // data member.
    std::vector<uint8_t> out(offsetof(SENDCMDOUTPARAMS, bBuffer) + (receive ? kSectorBytes : 1), 0);
    // The count is not used afterwards, but DeviceIoControl needs somewhere to put it when no
    // OVERLAPPED is given.
    DWORD returned = 0;
    if (!DeviceIoControl(record.deviceHandle, code, &in, sizeof in, out.data(),
                         static_cast<DWORD>(out.size()), &returned, nullptr)) {
        return 0;
    }
    // Reached after success only, so a failed request leaves the caller's buffer as it was. The
    // buffer has no length parameter and must hold 512 bytes.
    if (receive && buffer) {
        std::memcpy(buffer, out.data() + offsetof(SENDCMDOUTPARAMS, bBuffer), kSectorBytes);
    }
    return 1;
}

// ---- the "SCSIDISK" miniport request ----

int MiniportRequest(const DeviceRecord& record, DWORD controlCode, const Registers& registers,
                    BYTE* buffer) {
    if (record.busType != kBusScsi) {
        return Refuse();
    }
    // The driver request's input without its data byte goes in; its
    // output (header and 512 bytes, and the data byte) comes back.
    constexpr DWORD kIn = sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDINPARAMS, bBuffer);
    // With the 28-byte header in front, the body is 17 + 512 = 529 bytes and the whole buffer 557,
    // while kIn sends 28 + 32 = 60 of them.
    constexpr DWORD kBody = sizeof(SENDCMDOUTPARAMS) + kSectorBytes;
    std::vector<uint8_t> bytes(sizeof(SRB_IO_CONTROL) + kBody, 0);
    auto* header = reinterpret_cast<SRB_IO_CONTROL*>(bytes.data());
    header->HeaderLength = sizeof(SRB_IO_CONTROL);
    // Eight characters fill the signature field exactly; no terminating zero is copied.
    std::memcpy(header->Signature, "SCSIDISK", 8);
    header->Timeout = kMiniportSeconds;
    header->ControlCode = controlCode;
    // Counts the bytes after the header, not the header itself, and covers the larger reply rather
    // than the short input.
    header->Length = kBody;
    // Points into the buffer that also receives the reply, so the request can't be read back
    // through it after the call.
    auto* in = reinterpret_cast<SENDCMDINPARAMS*>(bytes.data() + sizeof(SRB_IO_CONTROL));
    std::memcpy(&in->irDriveRegs, registers.bytes, sizeof registers.bytes);
    DWORD returned = 0;
    if (!DeviceIoControl(record.deviceHandle, IOCTL_SCSI_MINIPORT, bytes.data(), kIn, bytes.data(),
                         static_cast<DWORD>(bytes.size()), &returned, nullptr)) {
        return 0;
    }
    // The data lies past both headers, at 28 + 16 = 44, and ends at 556, one byte short of the
    // buffer's end.
    if (buffer) {
        std::memcpy(buffer,
                    bytes.data() + sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDOUTPARAMS, bBuffer),
                    kSectorBytes);
    }
    return 1;
}

}  // namespace

int AtaSmartEnable(const DeviceRecord& record) {
    return AtaSmart(record, SmartRegisters(kEnable, 0, 0), ATA_FLAGS_DRDY_REQUIRED, nullptr, 0,
                    nullptr);
}

int AtaSmartReadData(const DeviceRecord& record, BYTE* buffer, DWORD length) {
    return AtaSmartRead(record, kReadData, buffer, length);
}

int AtaSmartReadThresholds(const DeviceRecord& record, BYTE* buffer, DWORD length) {
    return AtaSmartRead(record, kReadThresholds, buffer, length);
}

// The subcommand travels in LBA low, where this function expects it; 1, for example, starts the
// short self-test.
int AtaSmartExecuteOffline(const DeviceRecord& record, BYTE subCommand) {
    return AtaSmart(record, SmartRegisters(kExecuteOffline, 0, subCommand), ATA_FLAGS_DRDY_REQUIRED,
                    nullptr, 0, nullptr);
}

// The verdict comes back in the registers, not as data, hence the answer task file. Indexes 3 and
// 4 are LBA mid and high: 4F/C2 returned unchanged gives false, F4/2C gives true. When the command
// fails, *pastThreshold is not written, so the caller must look at the result first.
int AtaSmartReturnStatus(const DeviceRecord& record, bool* pastThreshold) {
    AtaTaskFile answer{};
    int done = AtaSmart(record, SmartRegisters(kReturnStatus, 0, 0), ATA_FLAGS_DRDY_REQUIRED,
                        nullptr, 0, &answer);
    if (done && pastThreshold) {
        *pastThreshold = PastThreshold(answer.current[3], answer.current[4]);
    }
    return done;
}

// IDENTIFY DEVICE is not a SMART function, so its registers are spelled out without the 4F/C2 key.
// A null buffer is refused here, since the data is the sole purpose of the call.
int SmartRcvIdentify(const DeviceRecord& record, BYTE* buffer) {
    if (!buffer) {
        return Refuse();
    }
    return SmartRequest(record, SMART_RCV_DRIVE_DATA, {{0, 1, 1, 0, 0, kDevice, kIdentifyDevice}},
                        buffer);
}

int SmartSendEnable(const DeviceRecord& record) {
    return SmartRequest(record, SMART_SEND_DRIVE_COMMAND, SmartRegisters(kEnable, 1, 1), nullptr);
}

// A null buffer is not refused: the command still runs, its data is dropped and the result can be
// 1.
int SmartRcvReadData(const DeviceRecord& record, BYTE* buffer) {
    return SmartRequest(record, SMART_RCV_DRIVE_DATA, SmartRegisters(kReadData, 1, 1), buffer);
}

int SmartRcvReadThresholds(const DeviceRecord& record, BYTE* buffer) {
    return SmartRequest(record, SMART_RCV_DRIVE_DATA, SmartRegisters(kReadThresholds, 1, 1),
                        buffer);
}

int SmartSendExecuteOffline(const DeviceRecord& record, BYTE subCommand) {
    return SmartRequest(record, SMART_SEND_DRIVE_COMMAND,
                        SmartRegisters(kExecuteOffline, 1, subCommand), nullptr);
}

// The command register is the one set here; even the device register is zero, unlike in
// SmartRcvIdentify.
int MiniportIdentifyDevice(const DeviceRecord& record, BYTE* buffer) {
    if (!buffer) {
        return Refuse();
    }
    return MiniportRequest(record, IOCTL_SCSI_MINIPORT_IDENTIFY,
                           {{0, 0, 0, 0, 0, 0, kIdentifyDevice}}, buffer);
}

// The control code and the features register both name the function, so the two have to be changed
// together.
int MiniportSmartEnable(const DeviceRecord& record) {
    return MiniportRequest(record, IOCTL_SCSI_MINIPORT_ENABLE_SMART, SmartRegisters(kEnable, 0, 0),
                           nullptr);
}

int MiniportSmartReadData(const DeviceRecord& record, BYTE* buffer) {
    return MiniportRequest(record, IOCTL_SCSI_MINIPORT_READ_SMART_ATTRIBS,
                           SmartRegisters(kReadData, 1, 0), buffer);
}

}  // namespace zorvex
