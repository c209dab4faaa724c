// ATA identity of SCSI-bus disks: the SMART identify request and the
// miniport identify request (IDE disks answer IDENTIFY DEVICE by ATA
// pass-through, ata_commands.cpp).
#include <cstring>
#include <vector>

#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/pass_through.h"
#include "win32/error.h"

namespace zorvex {

namespace {

constexpr BYTE kIdentify = 0xEC;
constexpr DWORD kIdentityBytes = 512;

bool Refuse() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

}  // namespace

int SmartRcvIdentify(const DeviceRecord& record, BYTE* buffer) {
    if (record.busType != kBusScsi || !buffer) {
        return Refuse();
    }
    SENDCMDINPARAMS in{};
    in.cBufferSize = kIdentityBytes;
    in.irDriveRegs.bSectorCountReg = 1;
    in.irDriveRegs.bSectorNumberReg = 1;
    in.irDriveRegs.bDriveHeadReg = 0xA0;
    in.irDriveRegs.bCommandReg = kIdentify;
    std::vector<uint8_t> out(offsetof(SENDCMDOUTPARAMS, bBuffer) + kIdentityBytes, 0);
    DWORD returned = 0;
    if (!DeviceIoControl(record.deviceHandle, SMART_RCV_DRIVE_DATA, &in, sizeof in, out.data(),
                         static_cast<DWORD>(out.size()), &returned, nullptr)) {
        return 0;
    }
    std::memcpy(buffer, out.data() + offsetof(SENDCMDOUTPARAMS, bBuffer), kIdentityBytes);
    return 1;
}

int MiniportIdentifyDevice(const DeviceRecord& record, BYTE* buffer) {
    if (record.busType != kBusScsi || !buffer) {
        return Refuse();
    }
    constexpr DWORD kBody = sizeof(SENDCMDINPARAMS) - 1;
    constexpr DWORD kAnswer = offsetof(SENDCMDOUTPARAMS, bBuffer) + kIdentityBytes;
    std::vector<uint8_t> bytes(sizeof(SRB_IO_CONTROL) + kAnswer, 0);
    auto* header = reinterpret_cast<SRB_IO_CONTROL*>(bytes.data());
    header->HeaderLength = sizeof(SRB_IO_CONTROL);
    std::memcpy(header->Signature, "SCSIDISK", 8);
    header->Timeout = 10000;
    header->ControlCode = IOCTL_SCSI_MINIPORT_IDENTIFY;
    header->Length = kAnswer;
    auto* in = reinterpret_cast<SENDCMDINPARAMS*>(bytes.data() + sizeof(SRB_IO_CONTROL));
    in->cBufferSize = kIdentityBytes;
    in->irDriveRegs.bDriveHeadReg = 0xA0;
    in->irDriveRegs.bCommandReg = kIdentify;
    DWORD returned = 0;
    if (!DeviceIoControl(record.deviceHandle, IOCTL_SCSI_MINIPORT, bytes.data(),
                         sizeof(SRB_IO_CONTROL) + kBody, bytes.data(),
                         static_cast<DWORD>(bytes.size()), &returned, nullptr)) {
        return 0;
    }
    std::memcpy(buffer, bytes.data() + sizeof(SRB_IO_CONTROL) + offsetof(SENDCMDOUTPARAMS, bBuffer),
                kIdentityBytes);
    return 1;
}

}  // namespace zorvex
