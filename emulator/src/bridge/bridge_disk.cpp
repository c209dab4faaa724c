// The disk commands over the medium block: READ(10)/WRITE(10) address the
// public area after the CD-ROM image area, E5h/E6h the whole medium. The
// plain capacity leaves the log area out, the guarded query points at its
// first sector, and READ(10)/WRITE(10) still reach it.
#include <algorithm>
#include <cstring>

#include "emulator/bridge/bridge.h"
#include "opcode_table.h"

namespace emulator {

namespace wire = zorvex::wire;
using platform::DataDirection;

namespace {

constexpr uint32_t kCdromBlock = 2048;

}  // namespace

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
    } else {
        // The guarded query names the log window's first block, U; the
        // plain one the public area's last, U - 1.
        bool guarded = GetBig16(c.cdb + wire::kGuardOffset) == wire::kVendorId &&
                       GetBig16(c.cdb + wire::kProductGuardOffset) == wire::kProductGuard;
        uint64_t size = security_.PublicSize();
        uint64_t block = guarded || size == 0 ? size : size - 1;
        PutBig32(answer, static_cast<uint32_t>(std::min<uint64_t>(block, 0xFFFFFFFF)));
        PutBig32(answer + 4, wire::kSectorSize);
    }
    Answer(c, r, answer, sizeof answer);
}

void Bridge::Sectors(const Cmd& c, Result* r, bool vendor) {
    DataDirection wanted = command_.row->direction;
    bool write = wanted == DataDirection::Out;
    uint64_t lba = GetBig32(c.cdb + 2);
    uint32_t count = GetBig16(c.cdb + 7);
    uint64_t bytes = uint64_t{count} * wire::kSectorSize;
    if (count > 0 && (c.direction != wanted || c.dataLength < bytes)) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    if (!vendor && !write && options_.bus == BridgeBus::Scsi && GpioChannel(c, r)) {
        return;
    }
    uint64_t limit = vendor ? medium_.Sectors() : security_.WindowSectors();
    if (lba + count > limit) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    bool done = !vendor ? WindowTransfer(lba, count, c.data, write)
                : write ? medium_.Image().Write(lba, count, c.data)
                        : medium_.Image().Read(lba, count, c.data);
    if (!done) {
        CheckCondition(r, write ? kWriteError : kUnrecoveredReadError);
        return;
    }
    r->transferred = static_cast<uint32_t>(bytes);
}

// The public area and the log sectors after it lie apart on the medium
// once the secure area sits between them: one run each.
bool Bridge::WindowTransfer(uint64_t lba, uint32_t count, uint8_t* data, bool write) {
    uint64_t end = lba + count;
    while (lba < end) {
        uint64_t publicEnd = security_.PublicSize();
        uint64_t runEnd = lba < publicEnd ? std::min(end, publicEnd) : end;
        auto run = static_cast<uint32_t>(runEnd - lba);
        uint64_t sector = security_.MediumSector(lba);
        if (!(write ? medium_.Image().Write(sector, run, data)
                    : medium_.Image().Read(sector, run, data))) {
            return false;
        }
        data += uint64_t{run} * wire::kSectorSize;
        lba = runEnd;
    }
    return true;
}

// The CD-ROM unit: the image area in 2048-byte blocks, read only.
void Bridge::CdromSectors(const Cmd& c, Result* r) {
    if (command_.row->direction == DataDirection::Out) {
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
    if (!medium_.Image().Read(lba * per, count * per, c.data)) {
        CheckCondition(r, kUnrecoveredReadError);
        return;
    }
    r->transferred = static_cast<uint32_t>(bytes);
}

// The GPIO channel of a SCSI-bus bridge (the sequence is the GPIO block's).
// The enable reads answer the disk's data where the disk has those
// sectors, zeros where it has none. True when the read was answered here.
bool Bridge::GpioChannel(const Cmd& c, Result* r) {
    uint32_t lba = GetBig32(c.cdb + 2);
    auto zeros = [&] {
        std::memset(c.data, 0, wire::kSectorSize);
        r->transferred = wire::kSectorSize;
        return true;
    };
    switch (gpio_.Channel(lba, GetBig16(c.cdb + 7))) {
        case GpioControl::ChannelRead::Data:
            return false;
        case GpioControl::ChannelRead::Status: {
            std::vector<uint8_t> sector =
                GpioStatusSector(options_.chipVendor, options_.model, gpio_.Pins());
            std::memcpy(c.data, sector.data(), sector.size());
            r->transferred = wire::kSectorSize;
            return true;
        }
        case GpioControl::ChannelRead::Set:
            return zeros();
        case GpioControl::ChannelRead::Enable:
            if (lba + 1 > security_.WindowSectors()) {
                return zeros();
            }
            return false;
    }
    return false;
}

}  // namespace emulator
