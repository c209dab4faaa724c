// The frame every command builder shares: a zeroed request block, its
// header, the guard bytes, the time-out rule and the route by platform and
// bus type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device_record.h"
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

// What a refused command's fixed-format sense data say (all 0 when the
// command carried or left no sense).
struct SenseData {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE: a bridge without
    // the command, as opposed to one that failed it.
    bool UnknownOpcode() const { return key == 0x05 && asc == 0x20 && ascq == 0x00; }
};

// Fills the header of the block from the command.
void FillHeader(RequestBlock& block, const Command& command);
// Sends the block on the record's command route; size 0 sends the whole
// block.
// 1 on success; on failure *sense (when given) gets the sense data.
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
