// ATA commands on the drive behind a device: by the system's ATA
// pass-through for IDE records (IDENTIFY DEVICE, any register image, and
// the IDE bridge's vendor commands with its GPIO word), and through the
// bridge's tunnel (D8h, D7h) for the others.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/device_table.h"
#include "core/library_state.h"
#include "transport/command_frame.h"
#include "transport/commands.h"
#include "transport/pass_through.h"
#include "win32/error.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr DWORD kAtaHeader = sizeof(ATA_PASS_THROUGH_EX);
// The smallest data area given to a pass-through block; a shorter transfer still gets this much
// room, while DataTransferLength carries the real length.
constexpr DWORD kAtaDataArea = 4096;
constexpr DWORD kIdentityBytes = 512;
constexpr BYTE kIdentifyDevice = 0xEC;
constexpr DWORD kIdentifySecondsPerDevice = 300;
constexpr DWORD kIdeVendorSeconds = 2;
constexpr BYTE kIdeVendorRead = wire::kIdeGpioRead;
constexpr BYTE kIdeVendorWrite = wire::kIdeGpioWrite;
constexpr DWORD kSector = wire::kSectorSize;

// Sets the thread's last error so that a caller can tell an unsupported route from the plain 0
// that the argument checks below return without setting an error of their own.
int NotSupported() {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
}

// ATA pass-through is the system's own request: an IDE record, opened
// straight, on Windows NT.
bool AtaRouteOpen(const DeviceRecord& record) {
    return record.busType == kBusIde && State().platformIsNT &&
           record.commandRoute == CommandRoute::NtDirect;
}

// The drive's data as the caller asked for it: raw, or the text form with
// the two bytes of each whole word exchanged (the order of ATA text
// fields). Nothing is written past length.
void CopyOut(BYTE* to, const uint8_t* from, DWORD length, int raw) {
    if (raw) {
        std::memcpy(to, from, length);
        return;
    }
    // Testing i + 1 against length keeps both bytes of a pair in range. With length 5 the pairs
    // (0,1) and (2,3) are exchanged and byte 4 is not written; with length 0 the loop does not
    // run.
    for (DWORD i = 0; i + 1 < length; i += 2) {
        to[i] = from[i + 1];
        to[i + 1] = from[i];
    }
}

// A zeroed ATA pass-through block with room for dataArea bytes; empty
// when it would not fit a request's 32-bit length or memory.
std::vector<uint8_t> AtaBlock(DWORD dataArea) {
    // The sum below is made in 32 bits. Without this test a huge dataArea would wrap round to a
    // small block, and the later copy of the caller's data would run past its end.
    if (dataArea > UINT32_MAX - kAtaHeader) {
        return {};
    }
    try {
        return std::vector<uint8_t>(kAtaHeader + dataArea, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// The pointer aims into the vector's own storage, so the block must neither be resized nor
// destroyed while the header is in use.
ATA_PASS_THROUGH_EX* Header(std::vector<uint8_t>& block) {
    return reinterpret_cast<ATA_PASS_THROUGH_EX*>(block.data());
}

// One D8h command as the two builders describe it.
struct TunnelForm {
    bool previous = false;  // the previous-register form: registers only
    bool dataIn = false;
    // Goes into the command only in the current-register form, as do device and command below; the
    // previous form leaves all three out.
    uint32_t transferLength = 0;
    uint8_t features = 0;
    uint8_t registers[4] = {};  // sector count, LBA low, mid, high
    uint8_t device = 0;
    uint8_t command = 0;
};

// Shared end of both D8h builders: it copies the caller's data into a request block, builds the
// command from the form, sends it and copies any answer back. A null buffer is accepted only with
// a zero bufferLength. The result of SendRequest is returned as it came, with the library error
// set when it is 0.
int SendTunnel(const DeviceRecord& record, const TunnelForm& form, BYTE* buffer, DWORD bufferLength,
               BYTE lun, DWORD timeoutPerDevice) {
    if (!buffer && bufferLength) {
        return 0;
    }
    RequestBlock block(bufferLength);
    if (!block.Valid()) {
        return 0;
    }
    // A data-in form without a buffer counts as not reading, which is how VendorAtaTaskFile sends
    // its previous registers: nothing is cleared beforehand or copied back afterwards.
    bool reading = form.dataIn && buffer;
    if (reading) {
        std::memset(buffer, 0, bufferLength);
    } else if (buffer) {
        std::memcpy(block.Data(), buffer, bufferLength);
    }
    Command command;
    command.cdb[0] = wire::kAtaCommand;
    command.cdbLength = wire::kAtaCdbLength;
    command.lun = lun;
    command.timeoutSeconds = CallerTimeOut(timeoutPerDevice);
    command.cdb[wire::kAtaLunAt] = lun;
    command.cdb[wire::kAtaFeaturesAt] = form.features;
    PutGuard(command.cdb);
    std::memcpy(command.cdb + wire::kAtaRegistersAt, form.registers, sizeof form.registers);
    // Features and the four registers are already in place for both forms. Only the current form
    // adds length, device and command, so the previous form loads registers without naming an ATA
    // command or a data direction.
    if (form.previous) {
        command.cdb[wire::kAtaProtocolAt] = wire::kAtaProtocolPrevious;
    } else {
        command.cdb[wire::kAtaProtocolAt] =
            form.dataIn ? wire::kAtaProtocolPioIn : wire::kAtaProtocolPioOut;
        PutBigEndian32(command.cdb + wire::kAtaLengthAt, form.transferLength);
        command.cdb[wire::kAtaDeviceAt] = form.device;
        command.cdb[wire::kAtaCommandAt] = form.command;
        command.dataIn = form.dataIn;
        command.transferLength = form.transferLength;
    }
    FillHeader(block, command);
    int sent = SendRequest(record, block);
    if (!sent) {
        SetLibraryError(kZorvexErrorAtaCommand);
    }
    if (reading) {
        std::memcpy(buffer, block.Data(), bufferLength);  // also after a failure
    }
    return sent;
}

}  // namespace

// The route is checked before the buffer, so an unsupported device reports ERROR_NOT_SUPPORTED
// even when the buffer is null. The caller's buffer must hold 512 bytes; it is written only after
// a successful request and keeps its old contents otherwise.
int AtaIdentifyDevice(const DeviceRecord& record, BYTE* buffer, int raw) {
    if (!AtaRouteOpen(record)) {
        return NotSupported();
    }
    if (!buffer) {
        return 0;
    }
    std::vector<uint8_t> block = AtaBlock(kAtaDataArea);
    if (block.empty()) {
        return 0;
    }
    ATA_PASS_THROUGH_EX* header = Header(block);
    header->Length = kAtaHeader;
    header->AtaFlags = ATA_FLAGS_DATA_IN;
    header->DataTransferLength = kIdentityBytes;
    // The wait grows with the number of devices in the table: with three devices it is (3 + 1) *
    // 300 = 1200 seconds.
    header->TimeOutValue = (DeviceCount() + 1) * kIdentifySecondsPerDevice;
    header->DataBufferOffset = kAtaHeader;
    // Index 6 of the task file is the command register; the other registers stay zero from
    // AtaBlock.
    header->CurrentTaskFile[6] = kIdentifyDevice;
    DWORD returned = 0;
    if (!AtaPassThrough(record.deviceHandle, header, static_cast<DWORD>(block.size()), &returned)) {
        return 0;
    }
    CopyOut(buffer, block.data() + kAtaHeader, kIdentityBytes, raw);
    return 1;
}

int AtaPassThroughCommand(const DeviceRecord& record, const AtaTaskFile* taskFile, BYTE* data,
                          DWORD length, WORD flags, int raw, DWORD* returned, BYTE lun,
                          DWORD timeoutPerDevice) {
    return AtaPassThroughAnswer(record, taskFile, data, length, flags, raw, returned, lun,
                                timeoutPerDevice, nullptr);
}

// Carries out the pass-through for AtaPassThroughCommand and for callers that also want the
// registers back. The request works on a private block: the caller's data go in before the call
// and come out after it. On success, answer, when given, receives both register sets; on failure
// it is not touched.
int AtaPassThroughAnswer(const DeviceRecord& record, const AtaTaskFile* taskFile, BYTE* data,
                         DWORD length, WORD flags, int raw, DWORD* returned, BYTE lun,
                         DWORD timeoutPerDevice, AtaTaskFile* answer) {
    if (record.busType != kBusIde) {
        return NotSupported();
    }
    // Null data is allowed only for a command with length 0; the copies below rely on this.
    if (!taskFile || (!data && length)) {
        return 0;
    }
    // The area is the larger of length and 4096: a 512-byte transfer gets 4096 bytes of room, an
    // 8192-byte one gets 8192.
    std::vector<uint8_t> block = AtaBlock(std::max(length, kAtaDataArea));
    if (block.empty()) {
        return 0;
    }
    bool reading = (flags & kAtaDataIn) != 0;
    // Clearing the caller's buffer up front means that a read which fails later leaves zeros in
    // it, not stale data.
    if (reading && data) {
        std::memset(data, 0, length);
    } else if (length) {
        std::memcpy(block.data() + kAtaHeader, data, length);
    }
    ATA_PASS_THROUGH_EX* header = Header(block);
    header->Length = kAtaHeader;
    header->AtaFlags = flags;
    header->TargetId = 1;
    header->Lun = lun;
    header->DataTransferLength = length;
    header->TimeOutValue = CallerTimeOut(timeoutPerDevice);
    header->DataBufferOffset = kAtaHeader;
    std::memcpy(header->CurrentTaskFile, taskFile->current, 8);
    // The previous registers count only for a 48-bit command; without the flag they stay zero in
    // the block, whatever the caller's task file holds.
    if (flags & kAtaLba48) {
        std::memcpy(header->PreviousTaskFile, taskFile->previous, 8);
    }
    // The bus type was tested at the top, so this catches an IDE record whose platform or command
    // route does not fit. By now a read buffer has been cleared, and bad arguments have already
    // returned 0 without this error.
    if (!AtaRouteOpen(record)) {
        return NotSupported();
    }
    DWORD ignored = 0;
    int sent = AtaPassThrough(record.deviceHandle, header, static_cast<DWORD>(block.size()),
                              returned ? returned : &ignored);
    if (!sent) {
        SetLibraryError(kZorvexErrorAtaCommand);
        return 0;
    }
    // Only data-in results pass through CopyOut, so raw has no effect on data out. In the text
    // form an odd last byte keeps the zero written before the request.
    if (reading && data) {
        CopyOut(data, block.data() + kAtaHeader, length, raw);
    }
    // The registers are read from the same header that carried the request, so this must come
    // after the call, which replaces the values sent with those the drive returned.
    if (answer) {
        std::memcpy(answer->current, header->CurrentTaskFile, 8);
        std::memcpy(answer->previous, header->PreviousTaskFile, 8);
    }
    return sent;
}

int VendorAtaCommand(const DeviceRecord& record, AtaCommandBlock command, BYTE* buffer,
                     DWORD bufferLength, int previousForm, BYTE lun, DWORD timeoutPerDevice) {
    // SendTunnel sizes its block by bufferLength while the command announces transferLength, so a
    // buffer of 256 bytes for a 512-byte transfer is refused. The previous form announces no
    // length and needs no such check.
    if (!previousForm && bufferLength < command.transferLength) {
        return 0;
    }
    // Each register word: the current register low, the previous one high.
    const WORD words[4] = {command.sectorCount, command.lbaLow, command.lbaMid, command.lbaHigh};
    TunnelForm form;
    form.previous = previousForm != 0;
    form.dataIn = command.dataIn != 0;
    form.transferLength = command.transferLength;
    form.features = command.features;
    for (int i = 0; i < 4; ++i) {
        // A word of 0x1234 gives 0x12 in the previous form and 0x34 in the current one, so a
        // caller sends both halves by passing the same command block twice, once with each form.
        form.registers[i] = static_cast<uint8_t>(form.previous ? words[i] >> 8 : words[i]);
    }
    form.device = command.device;
    form.command = command.command;
    return SendTunnel(record, form, buffer, bufferLength, lun, timeoutPerDevice);
}

// With kAtaLba48 set, a call sends the previous registers alone and ignores buffer, length, device
// and command. The ATA command itself goes out only in a call without that flag, so a 48-bit
// command takes two calls, the previous registers first.
int VendorAtaTaskFile(const DeviceRecord& record, AtaTaskFile taskFile, WORD flags, BYTE* buffer,
                      DWORD length, BYTE lun, DWORD timeoutPerDevice) {
    TunnelForm form;
    form.dataIn = (flags & kAtaDataIn) != 0;
    if (flags & kAtaLba48) {
        form.previous = true;
        form.features = taskFile.previous[0];
        std::memcpy(form.registers, taskFile.previous + 1, sizeof form.registers);
        return SendTunnel(record, form, nullptr, 0, lun, timeoutPerDevice);
    }
    form.transferLength = length;
    // The register image runs features, sector count, LBA low, mid, high, device, command; hence
    // the four registers start at index 1.
    form.features = taskFile.current[0];
    std::memcpy(form.registers, taskFile.current + 1, sizeof form.registers);
    form.device = taskFile.current[5];
    form.command = taskFile.current[6];
    return SendTunnel(record, form, buffer, length, lun, timeoutPerDevice);
}

int VendorAtaStatus(const DeviceRecord& record, BYTE* buffer, DWORD length, BYTE lun,
                    DWORD timeoutPerDevice) {
    // The length must match the answer size exactly; a larger buffer is refused too.
    if (length != wire::kAtaAnswerSize || !buffer) {
        return 0;
    }
    // Cleared before sending and filled only on success, so a failed call with valid arguments
    // leaves zeros. SendTunnel differs here: it copies its block back even when the request
    // failed.
    std::memset(buffer, 0, length);
    RequestBlock block;
    Command command;
    command.cdb[0] = wire::kAtaStatus;
    command.cdbLength = wire::kAtaCdbLength;
    command.lun = lun;
    command.dataIn = true;
    command.transferLength = wire::kAtaAnswerSize;
    command.timeoutSeconds = CallerTimeOut(timeoutPerDevice);
    PutGuard(command.cdb);
    FillHeader(block, command);
    int sent = SendRequest(record, block);
    if (!sent) {
        SetLibraryError(kZorvexErrorAtaStatus);
        return 0;
    }
    std::memcpy(buffer, block.Data(), wire::kAtaAnswerSize);
    return 1;
}

int VendorAtaStatusTaskFile(const DeviceRecord& record, AtaTaskFile* taskFile, BYTE lun,
                            DWORD timeoutPerDevice) {
    if (!taskFile) {
        return 0;
    }
    // The answer byte behind each register-image byte: error, the current
    // registers, status; then the previous registers and the bytes the
    // tunnel leaves uninterpreted.
    static constexpr int kAnswerOf[16] = {wire::kAtaAnswerError,
                                          wire::kAtaAnswerCount,
                                          wire::kAtaAnswerLbaLow,
                                          wire::kAtaAnswerLbaMid,
                                          wire::kAtaAnswerLbaHigh,
                                          wire::kAtaAnswerDevice,
                                          wire::kAtaAnswerStatus,
                                          1,
                                          12,
                                          wire::kAtaAnswerCount + 1,
                                          wire::kAtaAnswerLbaLow + 1,
                                          wire::kAtaAnswerLbaMid + 1,
                                          wire::kAtaAnswerLbaHigh + 1,
                                          14,
                                          0,
                                          wire::kAtaAnswerOutcome};
    BYTE answer[wire::kAtaAnswerSize] = {};
    // The result is not tested before the copy: after a failure the answer is still all zeros, so
    // the caller's task file is overwritten with zeros and 0 is returned.
    int read = VendorAtaStatus(record, answer, sizeof answer, lun, timeoutPerDevice);
    BYTE image[16];
    for (int i = 0; i < 16; ++i) {
        // Entries 0 to 7 become the current registers and 8 to 15 the previous ones. Entry 9, for
        // example, takes the byte after the current sector count and ends up in previous[1]. Each
        // index in the table must stay below kAtaAnswerSize.
        image[i] = answer[kAnswerOf[i]];
    }
    std::memcpy(taskFile->current, image, 8);
    std::memcpy(taskFile->previous, image + 8, 8);
    return read;
}

namespace {

// The register image of the IDE bridge's vendor commands: the guard in
// LBA mid and high, one sector.
AtaTaskFile IdeVendorRegisters(BYTE command, BYTE subCommand) {
    AtaTaskFile taskFile{};
    // The sub-command travels in the features register; LBA low, index 2, stays zero.
    taskFile.current[0] = subCommand;
    taskFile.current[1] = 1;
    // High byte first: the upper half of the vendor id goes into LBA mid and the lower half into
    // LBA high.
    taskFile.current[3] = static_cast<BYTE>(wire::kVendorId >> 8);
    taskFile.current[4] = static_cast<BYTE>(wire::kVendorId);
    taskFile.current[5] = wire::kIdeVendorDevice;
    taskFile.current[6] = command;
    return taskFile;
}

}  // namespace

int IdeVendorRead(const DeviceRecord& record, BYTE subCommand, BYTE* buffer, DWORD length,
                  BYTE lun) {
    if (length < kSector || !buffer) {
        return 0;
    }
    // AtaPassThroughCommand also clears the buffer, but not when it turns away a record that is
    // not IDE; clearing here covers that failure as well.
    std::memset(buffer, 0, length);
    AtaTaskFile taskFile = IdeVendorRegisters(kIdeVendorRead, subCommand);
    DWORD returned = 0;
    // The raw argument is 0, so the caller receives the sector with the bytes of each word
    // exchanged; IdeReadGpioWord depends on that order.
    return AtaPassThroughCommand(record, &taskFile, buffer, length, kAtaDataIn, 0, &returned, lun,
                                 kIdeVendorSeconds);
}

int IdeVendorWrite(const DeviceRecord& record, BYTE subCommand, const BYTE* data, DWORD length,
                   BYTE lun) {
    if (length < kSector || !data) {
        return 0;
    }
    AtaTaskFile taskFile = IdeVendorRegisters(kIdeVendorWrite, subCommand);
    DWORD returned = 0;
    // Data out is only read from the caller's buffer.
    return AtaPassThroughCommand(record, &taskFile, const_cast<BYTE*>(data), length, kAtaDataOut, 1,
                                 &returned, lun, kIdeVendorSeconds);
}

int IdeReadGpioWord(const DeviceRecord& record, uint16_t* word) {
    if (!word) {
        return 0;
    }
    // The answer comes with each word's bytes exchanged: the device's byte
    // 0 lies at 1, its pin word's high byte at 3 and low byte at 2.
    BYTE sector[2 * kSector] = {};
    // The answer is accepted only if it repeats the sub-command, found at index 1 because of the
    // exchange. If the device sends 0x12, 0x34 as its pin word, they arrive as 0x34 at 2 and 0x12
    // at 3 and are joined to 0x1234. On failure *word is left unchanged.
    if (!IdeVendorRead(record, wire::kGpioRead, sector, kSector, 0) ||
        sector[1] != wire::kGpioRead) {
        return 0;
    }
    *word =
        static_cast<uint16_t>(sector[wire::kIdeGpioWordAt + 1] << 8 | sector[wire::kIdeGpioWordAt]);
    return 1;
}

// The sector is built in the device's own byte order, since the write path does not exchange
// bytes: the sub-command sits at 0, not at 1 as in the read answer, and a value of 0x1234 is
// stored as 0x12, 0x34.
int IdeWriteGpioWord(const DeviceRecord& record, uint16_t mask, uint16_t value) {
    BYTE sector[kSector] = {};
    sector[0] = wire::kGpioWrite;
    PutGuard(sector);
    PutBigEndian16(sector + wire::kGpioMaskAt, mask);
    PutBigEndian16(sector + wire::kGpioValueAt, value);
    return IdeVendorWrite(record, wire::kGpioWrite, sector, sizeof sector, 0);
}

}  // namespace zorvex
