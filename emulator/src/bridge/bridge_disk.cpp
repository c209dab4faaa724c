// The disk behind the bridge. The medium begins with the virtual CD-ROM's
// image area (when the firmware has one), which only the vendor sector
// commands and the CD-ROM unit reach; READ(10)/WRITE(10) address the public
// area after it. The last two sectors of the medium are the bridge's log
// area: the plain capacity leaves them out, the guarded query points at the
// first, and READ(10)/WRITE(10) still reach them.
#include <algorithm>
#include <cstring>

#include "emulator/bridge/bridge.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

constexpr uint64_t kLogSectors = 2;
constexpr uint32_t kCdromBlock = 2048;

}  // namespace

uint64_t Bridge::PublicStart() const {
    return options_.cdromArea ? wire::kCdromAreaSectors : 0;
}

uint64_t Bridge::PublicSectors() const {
    uint64_t reserved = PublicStart() + kLogSectors;
    return options_.diskSectors > reserved ? options_.diskSectors - reserved : 0;
}

void Bridge::Inquiry(const Cmd& c, Result* r) {
    bool cdrom = c.lun == 1;
    if (!(c.cdb[1] & 1)) {
        uint8_t data[36] = {};
        data[0] = cdrom ? 0x05 : 0x00;
        data[1] = cdrom ? 0x80 : 0x00;  // removable medium
        data[2] = 0x06;
        data[3] = 0x02;
        data[4] = 31;
        PutText(data + 8, 8, options_.vendor);
        PutText(data + 16, 16, cdrom ? "Virtual CD-ROM" : options_.product);
        PutText(data + 32, 4, options_.revision);
        Answer(c, r, data, sizeof data);
        return;
    }
    switch (c.cdb[2]) {
        case 0x00: {
            uint8_t data[6] = {0, 0x00, 0, 2, 0x00, 0x80};
            Answer(c, r, data, sizeof data);
            return;
        }
        case 0x80: {
            // A unit without a serial number answers a single "0".
            std::string serial = UsbIdentity().serial;
            serial.resize(std::max<size_t>(serial.size(), 1), '0');
            uint8_t data[4 + 64] = {0, 0x80, 0, 0};
            size_t n = std::min<size_t>(serial.size(), 64);
            data[3] = static_cast<uint8_t>(n);
            std::memcpy(data + 4, serial.data(), n);
            Answer(c, r, data, 4 + n);
            return;
        }
        default:
            CheckCondition(r, kInvalidFieldInCdb);
    }
}

void Bridge::Capacity(const Cmd& c, Result* r) {
    uint8_t answer[8];
    if (c.lun == 1) {
        PutBig32(answer, wire::kCdromAreaSectors / (kCdromBlock / wire::kSectorSize) - 1);
        PutBig32(answer + 4, kCdromBlock);
    } else if (GetBig16(c.cdb + wire::kGuardOffset) == wire::kVendorId &&
               GetBig16(c.cdb + wire::kProductGuardOffset) == wire::kProductGuard) {
        PutBig32(answer, static_cast<uint32_t>(std::min<uint64_t>(PublicSectors(), 0xFFFFFFFF)));
        PutBig32(answer + 4, wire::kSectorSize);
    } else {
        uint64_t last = PublicSectors() == 0 ? 0 : PublicSectors() - 1;
        PutBig32(answer, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFF)));
        PutBig32(answer + 4, wire::kSectorSize);
    }
    Answer(c, r, answer, sizeof answer);
}

void Bridge::Sectors(const Cmd& c, Result* r, bool vendor) {
    uint8_t op = c.cdb[0];
    bool write = op == wire::kWrite10 || op == wire::kVendorWriteSectors;
    uint64_t lba = GetBig32(c.cdb + 2);
    uint32_t count = GetBig16(c.cdb + 7);
    uint64_t bytes = uint64_t{count} * wire::kSectorSize;
    auto wanted = write ? DataDirection::Out : DataDirection::In;
    if (count > 0 && (c.direction != wanted || c.dataLength < bytes)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    if (!vendor && !write && options_.bus == BridgeBus::Scsi && GpioChannel(c, r))
        return;
    uint64_t start = vendor ? 0 : PublicStart();
    uint64_t limit = vendor ? options_.diskSectors : PublicSectors() + kLogSectors;
    if (lba + count > limit) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    bool done = write ? medium_->Write(start + lba, count, c.data)
                      : medium_->Read(start + lba, count, c.data);
    if (!done) {
        CheckCondition(r, write ? kWriteError : kUnrecoveredReadError);
        return;
    }
    r->transferred = static_cast<uint32_t>(bytes);
}

// The CD-ROM unit: the image area in 2048-byte blocks, read only.
void Bridge::CdromSectors(const Cmd& c, Result* r) {
    if (c.cdb[0] == wire::kWrite10) {
        CheckCondition(r, kWriteProtected);
        return;
    }
    uint64_t lba = GetBig32(c.cdb + 2);
    uint32_t count = GetBig16(c.cdb + 7);
    uint64_t bytes = uint64_t{count} * kCdromBlock;
    if (count > 0 && (c.direction != DataDirection::In || c.dataLength < bytes)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    constexpr uint32_t per = kCdromBlock / wire::kSectorSize;
    if ((lba + count) * per > wire::kCdromAreaSectors) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    if (!medium_->Read(lba * per, count * per, c.data)) {
        CheckCondition(r, kUnrecoveredReadError);
        return;
    }
    r->transferred = static_cast<uint32_t>(bytes);
}

// The GPIO channel of a SCSI-bus bridge: after the four reads of the
// enable sequence in a row, one read at the status or set address is a
// GPIO request. The enable reads answer the disk's data where the disk
// has those sectors, zeros where it has none. True when the read was
// answered here.
bool Bridge::GpioChannel(const Cmd& c, Result* r) {
    uint32_t lba = GetBig32(c.cdb + 2);
    if (GetBig16(c.cdb + 7) != 1) {
        gpioStep_ = 0;
        return false;
    }
    auto zeros = [&] {
        std::memset(c.data, 0, wire::kSectorSize);
        r->transferred = wire::kSectorSize;
    };
    if (gpioStep_ == wire::kGpioEnableSequence.size()) {
        gpioStep_ = 0;
        if (lba == wire::kGpioStatusLba) {
            std::vector<uint8_t> sector =
                GpioStatusSector(options_.chipVendor, options_.model, PinsLocked());
            std::memcpy(c.data, sector.data(), sector.size());
            r->transferred = wire::kSectorSize;
            return true;
        }
        if (lba >= wire::kGpioSetLba && lba <= wire::kGpioSetLba + 0xFFFF) {
            latch_ = static_cast<uint16_t>(lba - wire::kGpioSetLba);
            zeros();
            return true;
        }
    }
    if (lba == wire::kGpioEnableSequence[gpioStep_]) {
        ++gpioStep_;
    } else {
        gpioStep_ = lba == wire::kGpioEnableSequence[0] ? 1 : 0;
        return false;
    }
    if (lba + 1 > PublicSectors() + kLogSectors) {
        zeros();
        return true;
    }
    return false;
}

}  // namespace emulator
