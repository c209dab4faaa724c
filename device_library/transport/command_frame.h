// The frame every command builder shares: a zeroed request block, its
// header, the guard bytes, the time-out rule and the route by platform and
// bus type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device_record.h"
#include "win32/error.h"
#include "win32/ioctl.h"
#include "zorvex/wire.h"

namespace zorvex {

struct Command {
    uint8_t cdb[16] = {};
    uint8_t cdbLength = 0;
    uint8_t lun = 0;
    bool dataIn = false;
    uint32_t transferLength = 0;
    uint32_t timeoutSeconds = 0;
};

// The pass-through header and sense bytes before the data.
constexpr uint32_t kHeaderArea = offsetof(PassThroughRequest, data);

// A pass-through request with room for dataArea bytes (at least 512). A
// data area whose request would not fit in 32 bits (or in memory) leaves
// the block empty: not Valid, and never to be sent. The usual 512-byte
// block lives inside the object, so a command costs no allocation.
class RequestBlock {
public:
    explicit RequestBlock(uint32_t dataArea = 512);
    bool Valid() const { return size_ != 0; }
    PassThroughRequest* Request() { return reinterpret_cast<PassThroughRequest*>(Bytes()); }
    uint8_t* Data() { return Bytes() + kHeaderArea; }
    uint32_t DataArea() const { return Valid() ? size_ - kHeaderArea : 0; }
    DWORD Size() const { return size_; }

private:
    uint8_t* Bytes() { return large_.empty() ? small_ : large_.data(); }

    alignas(8) uint8_t small_[sizeof(PassThroughRequest)];
    std::vector<uint8_t> large_;  // a larger data area
    uint32_t size_ = 0;
};

// perDevice seconds times the device count; perDevice alone for an empty table.
uint32_t TimeOut(uint32_t perDevice);
// A caller's seconds per device times the device count; 30 when that is 0.
uint32_t CallerTimeOut(uint32_t perDevice);
// The guard: the maker's USB vendor id, high byte first, at cdb[at].
void PutGuard(uint8_t* cdb, int at = wire::kGuardOffset);
void PutBigEndian32(uint8_t* at, uint32_t value);
void PutBigEndian16(uint8_t* at, uint16_t value);
uint32_t BigEndian32(const uint8_t* at);
uint16_t BigEndian16(const uint8_t* at);

// Whether a route's error says the device gave no answer in the command's
// time, or is gone.
bool NoAnswerError(DWORD error);

// How a command failed: the status and fixed-format sense data the device
// answered with, or, when no status came, the route's error (all 0 when
// the command succeeded).
struct SenseData {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint8_t status = 0;  // the device's SCSI status; 0 when it gave none
    DWORD error = 0;     // the route's Win32 error when no status came
    // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE: a bridge without
    // the command, as opposed to one that failed it.
    bool UnknownOpcode() const { return key == 0x05 && asc == 0x20 && ascq == 0x00; }
    // The device refused the command itself (ILLEGAL REQUEST): another
    // maker's unit, or a form it does not take; asked again, it refuses again.
    bool RefusedCleanly() const { return status != 0 && key == 0x05; }
    // No answer came in the command's time, or the device is gone: asked
    // again, it costs that time again.
    bool NoAnswer() const { return status == 0 && NoAnswerError(error); }
    // Whether asking again is no use: the device refused or did not
    // answer, or the command was never sent (ERROR_NOT_SUPPORTED: not a
    // command for this device). A failure that came at once from a
    // device that answered otherwise may pass next time.
    bool Final() const {
        return RefusedCleanly() || NoAnswer() || (status == 0 && error == ERROR_NOT_SUPPORTED);
    }
};

// Fills the header of the block from the command.
void FillHeader(RequestBlock& block, const Command& command);
// Sends the block on the record's command route; size 0 sends the whole
// block.
// 1 on success; on failure *sense (when given) gets how it failed.
int SendRequest(const DeviceRecord& record, RequestBlock& block, DWORD* returned = nullptr,
                DWORD size = 0, SenseData* sense = nullptr);
// Opens path as the record's device and sets its command route: NtDirect
// opens straight; ServicePipe opens through the device I/O service when it
// answers, else straight, and the route follows the handle. False when
// nothing could be opened (ASPI opens no handle).
bool OpenRecordDevice(DeviceRecord& record, const char* path, CommandRoute route);
// Closes the record's device handle as its route opened it; false when
// there was none to close.
bool CloseDeviceHandle(const DeviceRecord& record);

}  // namespace zorvex
