// The bridge's own commands: chip information, configuration memory, the
// serial-flash relay, GPIO, the DBh family and the DCh forms, the Pemb
// family's memories; and the two services of long operations.
#include <cstring>

#include "core/believed_read.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "win32/error.h"
#include "win32/message.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

// The limit is checked before a length is narrowed to its single CDB byte, and before the data is
// copied into a default RequestBlock, whose data area is 512 bytes.
constexpr uint32_t kShortTransfer = wire::kMaxMemoryTransfer;
// Seconds per device, not per command: TimeOut multiplies them by the device count, so with four
// devices 3 becomes 12 and the 30 below becomes 120.
constexpr uint32_t kMemorySeconds = 3;
constexpr uint32_t kCommandSeconds = 30;

// Leaves a command that sends no data: direction out, transfer length 0, LUN 0. Callers fill in
// their own CDB bytes afterwards, so the guard is already in place when they do.
Command Vendor(uint8_t opcode, uint8_t cdbLength, uint32_t seconds) {
    Command command;
    command.cdb[0] = opcode;
    command.cdbLength = cdbLength;
    command.timeoutSeconds = TimeOut(seconds);
    PutGuard(command.cdb);
    return command;
}

// Sends a command whose data (if any) is already in place, and copies
// an answer of `length` bytes out on success.
int Exchange(const DeviceRecord& record, const Command& command, RequestBlock& block, BYTE* answer,
             SenseData* failure = nullptr) {
    // The header copies the direction and transfer length, so both must be final by now. Only the
    // header is written, which is why DataOut can fill the data area first.
    FillHeader(block, command);
    int sent = SendRequest(record, block, nullptr, 0, failure);
    // A failed command leaves the caller's buffer as it was. On success the full requested length
    // is copied, whatever byte count the route reported.
    if (sent && answer) {
        std::memcpy(answer, block.Data(), command.transferLength);
    }
    return sent;
}

// The command is taken by value, so setting its direction and length here doesn't touch the
// caller's. The block has the default 512-byte data area, so callers must bound the length first.
int DataIn(const DeviceRecord& record, Command command, uint32_t length, BYTE* answer,
           SenseData* failure = nullptr) {
    RequestBlock block;
    command.dataIn = true;
    command.transferLength = length;
    return Exchange(record, command, block, answer, failure);
}

int DataOut(const DeviceRecord& record, Command command, const BYTE* data, uint32_t length) {
    RequestBlock block;
    // Commands without data pass a null pointer with length 0, which must not reach memcpy.
    if (length) {
        std::memcpy(block.Data(), data, length);
    }
    command.transferLength = length;
    return Exchange(record, command, block, nullptr);
}

// The two reads of a status word write it whatever happened.
int ReadWord(const DeviceRecord& record, uint8_t opcode, uint16_t* word, ZorvexLibraryError error) {
    // Exchange copies an answer only on success, so the block is handled directly here. It starts
    // zeroed: a failure that brought nothing back gives 0, while reply bytes 12h 34h give 1234h.
    RequestBlock block;
    Command command = Vendor(opcode, wire::kMemoryCdbLength, kCommandSeconds);
    command.dataIn = true;
    command.transferLength = 2;
    FillHeader(block, command);
    int sent = SendRequest(record, block);
    *word = BigEndian16(block.Data());
    if (!sent) {
        SetLibraryError(error);
    }
    return sent;
}

}  // namespace

int ReadChipInfoBlock(const DeviceRecord& record, BYTE* data, DWORD length, DWORD seconds,
                      SenseData* failure) {
    // The upper bound is the data area of the block DataIn builds. A refusal here sends nothing.
    if (record.busType == kBusIde || length < 16 || length > 512 || !data) {
        SetLastError(ERROR_NOT_SUPPORTED);
        // Status 0 with this error makes SenseData::Final true, so ReadBelievedChipInfo stops at
        // once instead of repeating a read that can't be sent.
        if (failure) {
            *failure = SenseData{.error = ERROR_NOT_SUPPORTED};
        }
        return 0;
    }
    return DataIn(record, Vendor(wire::kChipInfo, wire::kMemoryCdbLength, seconds), length, data,
                  failure);
}

int ReadBelievedChipInfo(const DeviceRecord& record, BYTE* info, DWORD seconds) {
    // Not a result: a read that ends the reads, answered as a failure.
    constexpr int kReadsEnded = 1;
    int result = ReadBelieved(
        info, wire::kChipInfoSize,
        [&](BYTE* into) {
            SenseData failure;
            if (ReadChipInfoBlock(record, into, wire::kChipInfoSize, seconds, &failure)) {
                return static_cast<int>(kZorvexOk);
            }
            // Status 02h with key 05h is a refusal and ends the reads; the same status with key
            // 02h is not final, so the next read may follow.
            return failure.Final() ? kReadsEnded : static_cast<int>(kZorvexFailed);
        },
        kZorvexReadsDisagree, SameBytes{}, [](int failed) { return failed == kReadsEnded; });
    // The private code is turned back into an ordinary failure, so callers never see it.
    return result == kReadsEnded ? static_cast<int>(kZorvexFailed) : result;
}

int VendorWriteMemory(const DeviceRecord& record, DWORD address, const BYTE* data, DWORD length) {
    // A zero-length write may come with null data and still sends the command. The read below
    // refuses a null buffer at any length.
    if (length > kShortTransfer || (length && !data)) {
        return 0;
    }
    Command command = Vendor(wire::kMemoryWrite, wire::kMemoryCdbLength, kMemorySeconds);
    command.cdb[1] = static_cast<uint8_t>(length);
    // The address goes in bytes 2 and 3, high byte first: 1234h is stored as 12h 34h.
    PutBigEndian16(command.cdb + 2, static_cast<uint16_t>(address));
    return DataOut(record, command, data, length);
}

int VendorReadMemory(const DeviceRecord& record, DWORD address, BYTE* buffer, DWORD length) {
    if (length > kShortTransfer || !buffer) {
        return 0;
    }
    Command command = Vendor(wire::kMemoryRead, wire::kMemoryCdbLength, kMemorySeconds);
    command.cdb[1] = static_cast<uint8_t>(length);
    PutBigEndian16(command.cdb + 2, static_cast<uint16_t>(address));
    return DataIn(record, command, length, buffer);
}

int VendorSelectWrite(const DeviceRecord& record, const BYTE* data, DWORD count) {
    if (count > kShortTransfer || (count && !data)) {
        return 0;
    }
    Command command = Vendor(wire::kSpiWrite, wire::kMemoryCdbLength, kMemorySeconds);
    // The count sits in byte 3 here, not in byte 1 as in the memory commands, and no address is
    // sent.
    command.cdb[3] = static_cast<uint8_t>(count);
    return DataOut(record, command, data, count);
}

int VendorSelectRead(const DeviceRecord& record, BYTE* buffer, DWORD count) {
    if (count > kShortTransfer || !buffer) {
        return 0;
    }
    Command command = Vendor(wire::kSpiRead, wire::kMemoryCdbLength, kMemorySeconds);
    command.cdb[3] = static_cast<uint8_t>(count);
    return DataIn(record, command, count, buffer);
}

int ReadGpioWord(const DeviceRecord& record, uint16_t* word) {
    // ReadWord stores through the pointer even after a failure, so null has to be stopped here.
    if (!word) {
        return 0;
    }
    return ReadWord(record, wire::kGpioRead, word, kZorvexErrorGpioRead);
}

int WriteGpioWord(const DeviceRecord& record, uint16_t mask, uint16_t value) {
    Command command = Vendor(wire::kGpioWrite, wire::kMemoryCdbLength, kCommandSeconds);
    // Mask and value both travel inside the CDB, so the command has no data phase.
    PutBigEndian16(command.cdb + wire::kGpioMaskAt, mask);
    PutBigEndian16(command.cdb + wire::kGpioValueAt, value);
    int sent = DataOut(record, command, nullptr, 0);
    if (!sent) {
        SetLibraryError(kZorvexErrorGpioWrite);
    }
    return sent;
}

// The whole request block goes out: a shortened one never reaches the
// bridge, and the callers treat 0 as the failure it is.
int SendEnableSataInterrupt(const DeviceRecord& record, BYTE lun) {
    Command command = Vendor(wire::kControl, wire::kShortCdbLength, kCommandSeconds);
    command.lun = lun;
    return DataOut(record, command, nullptr, 0);
}

int VendorGpioDiskSize(const DeviceRecord& record, BYTE sizeCode) {
    // This shares its opcode with SendEnableSataInterrupt and VendorApStartStop. The three differ
    // in CDB length, direction and the bytes they fill, so those must be kept apart when one is
    // changed.
    Command command = Vendor(wire::kControl, wire::kMemoryCdbLength, kCommandSeconds);
    command.cdb[6] = sizeCode;
    return DataOut(record, command, nullptr, 0);
}

int VendorApStartStop(const DeviceRecord& record, uint16_t value) {
    Command command = Vendor(wire::kControl, wire::kMemoryCdbLength, kCommandSeconds);
    PutBigEndian16(command.cdb + 2, value);
    RequestBlock block;
    command.dataIn = true;  // a read without data, as the bridge expects it
    int sent = Exchange(record, command, block, nullptr);
    if (!sent) {
        SetLibraryError(kZorvexErrorApStartStop);
    }
    return sent;
}

int VendorReadStatusWord(const DeviceRecord& record, uint16_t* word) {
    if (!word) {
        return 0;
    }
    // The opcode is the one VendorSoftReset sends. Here it goes with the longer-form length
    // constant and two bytes of data in; the reset uses the short form and no data.
    return ReadWord(record, wire::kReset, word, kZorvexErrorStatusWord);
}

int VendorSoftReset(const DeviceRecord& record) {
    if (record.busType == kBusIde) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    RequestBlock block;
    return Exchange(record, Vendor(wire::kReset, wire::kShortCdbLength, kCommandSeconds), block,
                    nullptr);
}

namespace {

// The largest length the one-byte field in PembBlock can hold; 256 would be stored as 0.
constexpr uint32_t kMaxXdataTransfer = 255;

// The Pemb memory commands reach USB mass-storage bridges only, at an
// address below 10000h.
bool PembRefused(const DeviceRecord& record, DWORD address, const void* data, DWORD length) {
    // Keeping the address below 10000h lets PembBlock cast it to 16 bits without loss. A null
    // pointer passes only with length 0, where nothing is copied.
    return record.busType != kBusUsb || address >= wire::kXdataSize || (length && !data);
}

bool OtpLength(DWORD length) {
    return length == 0 || length == 2 || length == 16;
}

// A Pemb memory block: length, address high byte first; the OTP forms add
// the caller's parameter bytes and carry the guard in bytes 8..9.
Command PembBlock(uint8_t opcode, DWORD address, DWORD length, const BYTE* parameters) {
    // Null parameters select the short XDATA form; otherwise the longer OTP form is built.
    int cdbLength = parameters ? wire::kOtpCdbLength : wire::kShortCdbLength;
    Command command = Vendor(opcode, static_cast<uint8_t>(cdbLength), kMemorySeconds);
    command.cdb[wire::kPembLengthAt] = static_cast<uint8_t>(length);
    PutBigEndian16(command.cdb + wire::kPembAddressAt, static_cast<uint16_t>(address));
    if (parameters) {
        command.cdb[wire::kOtpParametersAt] = parameters[0];
        command.cdb[wire::kOtpParametersAt + 1] = parameters[1];
        // The third parameter skips a position: the byte at kOtpParametersAt + 2 is not written by
        // this block.
        command.cdb[wire::kOtpParametersAt + 3] = parameters[2];
        // Vendor has already put a guard at the default offset; the OTP form needs it at its own
        // offset too.
        PutGuard(command.cdb, wire::kOtpGuardOffset);
    }
    return command;
}

}  // namespace

int PembEnableSataInterrupt(const DeviceRecord& record) {
    return record.busType == kBusUsb ? SendEnableSataInterrupt(record, 0) : 0;
}

int PembSoftReset(const DeviceRecord& record) {
    // Other buses get a plain 0 with no system error set, unlike the IDE refusal inside
    // VendorSoftReset.
    return record.busType == kBusUsb ? VendorSoftReset(record) : 0;
}

int PembXdataRead(const DeviceRecord& record, DWORD address, DWORD length, BYTE* buffer) {
    if (PembRefused(record, address, buffer, length) || length > kMaxXdataTransfer) {
        return 0;
    }
    return DataIn(record, PembBlock(wire::kXdataRead, address, length, nullptr), length, buffer);
}

int PembXdataWrite(const DeviceRecord& record, DWORD address, DWORD length, const BYTE* data) {
    if (PembRefused(record, address, data, length) || length > kMaxXdataTransfer) {
        return 0;
    }
    return DataOut(record, PembBlock(wire::kXdataWrite, address, length, nullptr), data, length);
}

int PembOtpRead(const DeviceRecord& record, BYTE p1, BYTE p2, BYTE p3, DWORD address, DWORD length,
                BYTE* buffer) {
    if (PembRefused(record, address, buffer, length) || !OtpLength(length)) {
        return 0;
    }
    const BYTE parameters[3] = {p1, p2, p3};
    return DataIn(record, PembBlock(wire::kOtpRead, address, length, parameters), length, buffer);
}

int PembOtpWrite(const DeviceRecord& record, BYTE p1, BYTE p2, BYTE p3, DWORD address, DWORD length,
                 const BYTE* data) {
    if (PembRefused(record, address, data, length) || !OtpLength(length)) {
        return 0;
    }
    const BYTE parameters[3] = {p1, p2, p3};
    return DataOut(record, PembBlock(wire::kOtpWrite, address, length, parameters), data, length);
}

int FindDeviceIndexByHandle(const DeviceRecord& record, DWORD* index) {
    DWORD found = 0;
    bool ok = Table().FindSameDevice(record, &found);
    // The index is written even when no device matched, so callers must go by the return value.
    if (index) {
        *index = found;
    }
    return ok ? 1 : 0;
}

BOOL PostProgressMessage(HWND window, UINT message, DWORD index, DWORD code, DWORD high,
                         DWORD low) {
    // Each half keeps 16 bits: index 2 with code 5 gives 00020005h, and higher bits of either are
    // dropped. The window procedure must unpack both parameters the same way.
    WPARAM wParam = (index & 0xFFFF) << 16 | (code & 0xFFFF);
    LPARAM lParam = static_cast<LPARAM>((high & 0xFFFF) << 16 | (low & 0xFFFF));
    // The message is queued and the call returns without waiting for the window to handle it, so a
    // long operation isn't held up.
    return PostMessageA(window, message, wParam, lParam);
}

}  // namespace zorvex
