// Block and inquiry traffic: INQUIRY, the vendor and standard sector
// reads and writes, caller-built command blocks, the guarded capacity
// query and the serial-flash transaction's open and close.
#include <algorithm>
#include <cstring>

#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/error.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr uint32_t kSectorSeconds = 30;
constexpr uint32_t kSector = wire::kSectorSize;

// Besides answering, it sets the last error, so a caller that gets true only has to return its
// failure value.
bool RefuseIde(const DeviceRecord& record) {
    if (record.busType == kBusIde) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return true;
    }
    return false;
}

// Returns the failure value itself, so a caller can set the error and leave in one statement.
int RefuseSize() {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

// One READ(10)/WRITE(10)-shaped command of length bytes at lba.
int SectorCommand(const DeviceRecord& record, uint8_t opcode, bool in, uint64_t lba, BYTE* buffer,
                  DWORD length, BYTE lun, bool wholeSectors) {
    // Only the IDE refusal sets a last error here; a null buffer or a broken sector length just
    // gives 0. The remainder is checked when wholeSectors is set, which ScsiRead10 leaves off.
    if (RefuseIde(record) || !buffer || (wholeSectors && length % kSector != 0)) {
        return 0;
    }
    // Must come before the cast of lba to 32 bits below, which would otherwise drop the high bits
    // and address another sector.
    if (!SectorRangeFits(lba, length)) {
        return RefuseSize();
    }
    Command command;
    command.cdb[0] = opcode;
    PutBigEndian32(command.cdb + 2, static_cast<uint32_t>(lba));
    // The division rounds down, so a read of one sector and 10 bytes asks the device for one
    // block, while transferLength keeps the full length.
    PutBigEndian16(command.cdb + 7, static_cast<uint16_t>(length / kSector));
    command.cdbLength = 10;
    command.lun = lun;
    command.dataIn = in;
    command.transferLength = length;
    command.timeoutSeconds = TimeOut(kSectorSeconds);
    RequestBlock block(length);
    if (!block.Valid()) {
        return RefuseSize();
    }
    // Data to be written has to be in the block before the send; for a read the caller's buffer is
    // filled afterwards instead.
    if (!in) {
        std::memcpy(block.Data(), buffer, length);
    }
    FillHeader(block, command);
    int sent = SendRequest(record, block);
    if (in) {
        // After the send the header's length is taken as the bytes that arrived. The smaller of it
        // and length bounds the copy, so the buffer is never overrun and its tail keeps its old
        // contents.
        uint32_t moved = std::min<uint32_t>(block.Request()->header.DataTransferLength, length);
        std::memcpy(buffer, block.Data(), moved);
        // Compared with the whole sectors only: for a length of one sector and 10 bytes, one
        // sector moved is a full read.
        if (sent && moved < length / kSector * kSector) {
            // Fewer blocks than asked: the rest of the buffer holds nothing
            // read, and a caller that saves sectors to put them back would
            // write zeros over the disk.
            SetLastError(ERROR_IO_DEVICE);
            return 0;
        }
    }
    return sent;
}

}  // namespace

bool SectorRangeFits(uint64_t firstSector, uint64_t bytes) {
    // A started sector counts as a whole one. Adding the remainder test, rather than rounding
    // bytes up first, cannot overflow for a huge byte count.
    uint64_t sectors = bytes / kSector + (bytes % kSector != 0);
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflowing
    // sum. From FFFFFFFEh one sector fits and two do not.
    return firstSector <= 0xFFFFFFFF && sectors <= 0xFFFFFFFF - firstSector;
}

int InquiryVpd(const DeviceRecord& record, BYTE page, BYTE* buffer, DWORD length) {
    if (RefuseIde(record) || !buffer || length == 0 || length > 512) {
        return 0;
    }
    std::memset(buffer, 0, length);
    Command command;
    command.cdb[0] = 0x12;
    // Page 0 means the standard inquiry, with the vital-product-data bit clear, so the list of
    // supported pages, itself page 00h, cannot be asked for through this function.
    if (page) {
        command.cdb[1] = 0x01;
        command.cdb[2] = page;
    }
    command.cdb[4] = static_cast<uint8_t>(length);
    command.cdbLength = 12;
    command.dataIn = true;
    command.transferLength = length;
    command.timeoutSeconds = TimeOut(kSectorSeconds);
    RequestBlock block;
    FillHeader(block, command);
    int sent = SendRequest(record, block);
    // Copied before the result is looked at, so a failed inquiry overwrites the buffer as well;
    // callers must go by the return value.
    std::memcpy(buffer, block.Data(), length);
    return sent;
}

// Success is 0 here and failures are codes, the reverse of the 1 and 0 that InquiryVpd and the
// sector functions return.
int InquiryHelper(const DeviceRecord& record, BYTE* buffer, int length) {
    if (!buffer || length <= 0) {
        return kZorvexBadArgument;
    }
    // Standard inquiry data runs to 36 bytes up to the end of the revision field, so a smaller
    // buffer could not take the identification strings.
    if (length < 36) {
        return kZorvexNoRoom;
    }
    std::memset(buffer, 0, length);
    // InquiryVpd refuses more than 512 bytes, so a larger buffer is served in part: of 600 bytes
    // 512 are asked for, and the last 88 stay zero from the memset above.
    DWORD asked = static_cast<DWORD>(length > 512 ? 512 : length);
    return InquiryVpd(record, 0, buffer, asked) ? 0 : kZorvexFailed;
}

int VendorWriteSectors(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length) {
    // Casting const away is sound because SectorCommand writes to the buffer only when its in
    // argument is true.
    return SectorCommand(record, wire::kVendorWriteSectors, false, lba, const_cast<BYTE*>(data),
                         length, 0, true);
}

int VendorReadSectors(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length) {
    return SectorCommand(record, wire::kVendorReadSectors, true, lba, buffer, length, 0, true);
}

int ScsiWrite10(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length,
                BYTE lun) {
    return SectorCommand(record, wire::kWrite10, false, lba, const_cast<BYTE*>(data), length, lun,
                         true);
}

int ScsiRead10(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length, BYTE lun) {
    // The last argument lets a length through that is not a whole number of sectors; only the
    // whole ones are requested.
    return SectorCommand(record, wire::kRead10, true, lba, buffer, length, lun, false);
}

int ScsiExecuteCdb(const DeviceRecord& record, BYTE cdbLength, CommandFrame frame, BYTE* buffer,
                   DWORD bufferSize, int noData, DWORD* returned, BYTE lun,
                   DWORD timeoutPerDevice) {
    // The length is checked before the copy into command.cdb below, which takes cdbLength bytes
    // from the frame.
    if (RefuseIde(record) || cdbLength > 16) {
        return 0;
    }
    RequestBlock block(bufferSize);
    if (!block.Valid()) {
        return RefuseSize();
    }
    if (buffer) {
        if (frame.dataIn) {
            std::memset(buffer, 0, bufferSize);
        } else {
            std::memcpy(block.Data(), buffer, bufferSize);
        }
    }
    Command command;
    std::memcpy(command.cdb, frame.cdb, cdbLength);
    command.cdbLength = cdbLength;
    command.lun = lun;
    command.timeoutSeconds = CallerTimeOut(timeoutPerDevice);
    // Without data the second command byte is cleared, and the direction and transfer length keep
    // the defaults of Command, whatever the frame says.
    if (noData) {
        command.cdb[1] = 0;
    } else {
        command.dataIn = frame.dataIn != 0;
        // The frame's transfer length is separate from bufferSize, so it is capped to what the
        // block can hold.
        command.transferLength = std::min(frame.transferLength, block.DataArea());
    }
    FillHeader(block, command);
    // For a read 80 is taken off this count before it is reported: 592 gives 512, and 80 or less
    // gives 0 instead of wrapping. A write reports bufferSize.
    DWORD count = 0;
    int sent = SendRequest(record, block, &count);
    if (frame.dataIn && buffer) {
        std::memcpy(buffer, block.Data(), bufferSize);
    }
    // ASPI tells no byte count.
    if (sent && returned && record.commandRoute != CommandRoute::Aspi) {
        *returned = frame.dataIn ? (count > 80 ? count - 80 : 0) : bufferSize;
    }
    return sent;
}

int ScsiExecuteCdbEx(const DeviceRecord& record, const BYTE cdb[16], BYTE cdbLength, int direction,
                     BYTE* buffer, DWORD bufferSize, DWORD* returned, BYTE lun,
                     DWORD timeoutPerDevice) {
    if (RefuseIde(record) || cdbLength > 16) {
        return 0;
    }
    // Only the low byte of direction counts, both for the copies here and in the header: 1 reads,
    // while 256 becomes 0 and writes.
    uint8_t dir = static_cast<uint8_t>(direction);
    RequestBlock block(bufferSize);
    if (!block.Valid()) {
        return RefuseSize();
    }
    if (buffer && !dir) {
        std::memcpy(block.Data(), buffer, bufferSize);
    }
    Command command;
    std::memcpy(command.cdb, cdb, cdbLength);
    command.cdbLength = cdbLength;
    command.lun = lun;
    command.transferLength = bufferSize;
    command.timeoutSeconds = CallerTimeOut(timeoutPerDevice);
    FillHeader(block, command);
    // Set after FillHeader so that this value stands; command.dataIn is not set in this function.
    block.Request()->header.DataIn = dir;  // the caller's direction byte as given
    // Reported less 80 only for a read above 80: 592 gives 512, but 80 stays 80, where
    // ScsiExecuteCdb would report 0. A write's count is passed on unchanged.
    DWORD count = 0;
    int sent = SendRequest(record, block, &count);
    if (dir && buffer) {
        std::memcpy(buffer, block.Data(), bufferSize);
    }
    // ASPI tells no byte count.
    if (sent && returned && record.commandRoute != CommandRoute::Aspi) {
        *returned = dir && count > 80 ? count - 80 : count;
    }
    return sent;
}

int VendorQueryCommand(const DeviceRecord& record, uint64_t* bytes, DWORD* lastLba,
                       DWORD* blockLength) {
    // Only bytes is required; the other two results may be null. This refusal sets no library
    // error, unlike a failed query.
    if (!bytes) {
        return 0;
    }
    Command command;
    command.cdb[0] = wire::kReadCapacity10;
    PutGuard(command.cdb);
    PutBigEndian16(command.cdb + wire::kProductGuardOffset, wire::kProductGuard);
    command.cdbLength = 10;
    command.dataIn = true;
    command.transferLength = 8;
    command.timeoutSeconds = TimeOut(kSectorSeconds);
    RequestBlock block;
    FillHeader(block, command);
    if (!SendRequest(record, block)) {
        *bytes = 0;
        // Results are zeroed on failure so that a caller cannot take values from an earlier query
        // for this device's.
        if (lastLba) {
            *lastLba = 0;
        }
        if (blockLength) {
            *blockLength = 0;
        }
        SetLibraryError(kZorvexErrorCapacityQuery);
        return 0;
    }
    // The reply is two big-endian numbers, the last block's address and then the block length: 00
    // 00 0F FF is block 4095.
    uint32_t last = BigEndian32(block.Data());
    if (lastLba) {
        *lastLba = last;
    }
    if (blockLength) {
        *blockLength = BigEndian32(block.Data() + 4);
    }
    *bytes = uint64_t{last} * 512;
    return 1;
}

// Any non-zero open selects and 0 releases; the two commands differ in the opcode alone and carry
// no data.
int VendorCommand16(const DeviceRecord& record, int open) {
    Command command;
    command.cdb[0] = open ? wire::kSpiSelect : wire::kSpiRelease;
    PutGuard(command.cdb);
    command.cdbLength = wire::kSpiSelectCdbLength;
    command.timeoutSeconds = TimeOut(3);
    RequestBlock block;
    FillHeader(block, command);
    return SendRequest(record, block);
}

}  // namespace zorvex
