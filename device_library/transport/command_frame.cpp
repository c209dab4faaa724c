// The vendor command frame shared by every builder.
#include "transport/command_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/device_table.h"
#include "core/library_state.h"
#include "core/thread_list.h"
#include "transport/aspi.h"
#include "transport/pass_through.h"
#include "transport/service_client.h"
#include "win32/error.h"
#include "win32/file.h"
#include "zorvex/wire.h"

namespace zorvex {

RequestBlock::RequestBlock(uint32_t dataArea) {
    uint64_t size = uint64_t{kHeaderArea} + std::max<uint32_t>(dataArea, 512);
    if (size > UINT32_MAX) {
        return;  // the request's length is a DWORD
    }
    if (size <= sizeof small_) {
        std::memset(small_, 0, sizeof small_);
    } else {
        try {
            large_.assign(size, 0);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    size_ = static_cast<uint32_t>(size);
}

uint32_t TimeOut(uint32_t perDevice) {
    uint32_t count = DeviceCount();
    return count ? count * perDevice : perDevice;
}

uint32_t CallerTimeOut(uint32_t perDevice) {
    uint32_t product = DeviceCount() * perDevice;
    return product ? product : 30;
}

void PutBigEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void PutBigEndian32(uint8_t* at, uint32_t value) {
    PutBigEndian16(at, static_cast<uint16_t>(value >> 16));
    PutBigEndian16(at + 2, static_cast<uint16_t>(value));
}

uint16_t BigEndian16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

uint32_t BigEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(BigEndian16(at)) << 16 | BigEndian16(at + 2);
}

void PutGuard(uint8_t* cdb, int at) {
    PutBigEndian16(cdb + at, wire::kVendorId);
}

void FillHeader(RequestBlock& block, const Command& command) {
    SCSI_PASS_THROUGH& header = block.Request()->header;
    header.Length = sizeof(SCSI_PASS_THROUGH);
    header.PathId = 0;
    header.TargetId = 1;
    header.Lun = command.lun;
    header.CdbLength = command.cdbLength;
    header.SenseInfoLength = 32;
    header.DataIn = command.dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    header.DataTransferLength = command.transferLength;
    header.TimeOutValue = command.timeoutSeconds;
    header.DataBufferOffset = offsetof(PassThroughRequest, data);
    header.SenseInfoOffset = offsetof(PassThroughRequest, sense);
    std::memcpy(header.Cdb, command.cdb, sizeof header.Cdb);
}

namespace {

int Carry(const DeviceRecord& record, RequestBlock& block, DWORD* count, DWORD length) {
    switch (record.commandRoute) {
        case CommandRoute::Aspi:
            return AspiExecute(record.aspiHostAdapter, record.aspiTarget, record.aspiLun,
                               block.Request());
        case CommandRoute::ServicePipe:
            return ScsiPassThroughPipe(record.deviceHandle, block.Request(), length, count);
        case CommandRoute::NtDirect:
            // Opened straight (the route follows the handle): both forms are
            // the system's own pass-through, with no look at the service.
            return ScsiPassThroughDirect(record.deviceHandle, block.Request(), length, count);
    }
    return 0;
}

// Fixed-format sense: the key in byte 2, the codes in bytes 12 and 13.
// A block that came back without a status failed on the route: its error
// says why.
SenseData SenseOf(RequestBlock& block, DWORD error) {
    const PassThroughRequest* request = block.Request();
    SenseData sense;
    sense.status = request->header.ScsiStatus;
    if (sense.status == 0) {
        sense.error = error;
    } else if (request->header.SenseInfoLength >= 14) {
        sense.key = static_cast<uint8_t>(request->sense[2] & 0x0F);
        sense.asc = request->sense[12];
        sense.ascq = request->sense[13];
    }
    return sense;
}

}  // namespace

int SendRequest(const DeviceRecord& record, RequestBlock& block, DWORD* returned, DWORD size,
                SenseData* sense) {
    DWORD ignored = 0;
    DWORD* count = returned ? returned : &ignored;
    DWORD length = size ? size : block.Size();
    // A library thread that has been told to stop sends nothing more: the
    // stop waits for no more than the command it is in.
    if (sense) {
        SetLastError(ERROR_SUCCESS);  // a route that fails without a word fails at once
    }
    int sent = StopAsked() ? 0 : Carry(record, block, count, length);
    if (sense) {
        *sense = sent ? SenseData{} : SenseOf(block, GetLastError());
    }
    return sent;
}

bool NoAnswerError(DWORD error) {
    // The system's pass-through and the service's relay of it give the
    // device's silence as an I/O device error or a semaphore time-out; the
    // service's reply and the ASPI layer's completion as a time-out.
    switch (error) {
        case ERROR_IO_DEVICE:
        case ERROR_SEM_TIMEOUT:
        case ERROR_TIMEOUT:
        case ERROR_DEVICE_NOT_CONNECTED:
            return true;
    }
    return false;
}

bool OpenRecordDevice(DeviceRecord& record, const char* path, CommandRoute route) {
    record.commandRoute = route;
    switch (route) {
        case CommandRoute::Aspi:
            record.deviceHandle = INVALID_HANDLE_VALUE;
            return false;
        case CommandRoute::ServicePipe:
            record.deviceHandle = ServiceCreateFile(path);
            if (!IsServiceConnection(record.deviceHandle)) {
                record.commandRoute = CommandRoute::NtDirect;  // no service: opened straight
            }
            break;
        case CommandRoute::NtDirect:
            record.deviceHandle = path ? OpenDirect(path) : INVALID_HANDLE_VALUE;
            break;
    }
    return record.deviceHandle != INVALID_HANDLE_VALUE && record.deviceHandle;
}

bool CloseDeviceHandle(const DeviceRecord& record) {
    if (record.deviceHandle == INVALID_HANDLE_VALUE || !record.deviceHandle) {
        return false;
    }
    switch (record.commandRoute) {
        case CommandRoute::Aspi:
            return false;
        case CommandRoute::ServicePipe:
            ServiceCloseHandle(record.deviceHandle);
            return true;
        case CommandRoute::NtDirect:
            CloseHandle(record.deviceHandle);
            return true;
    }
    return false;
}

}  // namespace zorvex
