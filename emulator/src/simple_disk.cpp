// The plain SCSI disk: opcode dispatch and the answers of each command.
#include "emulator/simple_disk.h"

#include <algorithm>
#include <cstring>

#include "emulator/scsi.h"

namespace emulator {

// Answers SCSI commands from a sparse image and a fixed identity. Execute clears the result, picks
// the command by its first byte and lets a helper fill in data or sense. A failure is kept in
// lastSense_ until a REQUEST SENSE collects it. The disk's lock is held for the whole command, so
// the helpers rely on it and don't take it themselves.
SimpleDisk::SimpleDisk(DiskIdentity identity, uint64_t sectors)
    : identity_(std::move(identity)), image_(sectors) {}

// The return value is true even for a command that fails; the failure shows only in the result's
// status and sense.
bool SimpleDisk::Execute(const platform::ScsiCommand& c, platform::ScsiResult* r,
                         DWORD* /*error*/) {
    std::lock_guard guard(lock_);
    ++commands_;
    *r = {};
    switch (c.cdb[0]) {
        case 0x00:
            break;    // TEST UNIT READY
        case 0x03: {  // REQUEST SENSE: the sense of the last failed command
            Answer(c, r, lastSense_.sense.data(), lastSense_.senseLength);
            // Sense is handed out once: a second request gets an empty answer.
            lastSense_ = {};
            return true;
        }
        case 0x12:
            Inquiry(c, r);
            break;
        case 0x25: {  // READ CAPACITY(10)
            uint8_t answer[8];
            uint64_t last = image_.Sectors() - 1;
            // The field holds the last sector's number, not the count: 2048 sectors give 2047. A
            // number that doesn't fit is reported as all ones.
            PutBig32(answer, last > 0xFFFFFFFEu ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
            PutBig32(answer + 4, SparseImage::kSectorSize);
            Answer(c, r, answer, sizeof answer);
            break;
        }
        case 0x28:  // READ(10)
        case 0x2A:  // WRITE(10)
            ReadWrite(c, r);
            break;
        default:
            CheckCondition(r, kInvalidOpcode);
    }
    // A good command doesn't clear the sense, so an earlier failure can still be asked for after
    // it.
    if (r->status != platform::kScsiGood) {
        lastSense_ = *r;
    }
    return true;
}

void SimpleDisk::Inquiry(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    bool evpd = c.cdb[1] & 1;
    if (!evpd) {
        uint8_t data[36] = {};
        data[0] = 0x00;  // direct-access block device
        data[2] = 0x06;  // SPC-4
        data[3] = 0x02;
        // The 36 bytes less the five up to and including this one.
        data[4] = 31;  // additional length
        PutText(data + 8, 8, identity_.vendor);
        PutText(data + 16, 16, identity_.product);
        PutText(data + 32, 4, identity_.revision);
        Answer(c, r, data, sizeof data);
        return;
    }
    switch (c.cdb[2]) {
        case 0x00: {  // supported pages
            // The fourth byte is the number of pages listed after it, here 0x00 and 0x80. A page
            // added to the switch below must be listed here too.
            uint8_t data[6] = {0, 0x00, 0, 2, 0x00, 0x80};
            Answer(c, r, data, sizeof data);
            return;
        }
        case 0x80: {  // unit serial number
            uint8_t data[4 + 64] = {0, 0x80, 0, 0};
            // A longer serial is cut to 64 characters, so it fits the buffer and its length fits
            // the one byte.
            size_t n = std::min<size_t>(identity_.serial.size(), 64);
            data[3] = static_cast<uint8_t>(n);
            std::memcpy(data + 4, identity_.serial.data(), n);
            Answer(c, r, data, 4 + n);
            return;
        }
        default:
            CheckCondition(r, kInvalidFieldInCdb);
    }
}

void SimpleDisk::ReadWrite(const platform::ScsiCommand& c, platform::ScsiResult* r) {
    bool write = c.cdb[0] == 0x2A;
    uint64_t lba = GetBig32(c.cdb + 2);
    uint32_t count = GetBig16(c.cdb + 7);
    uint64_t bytes = uint64_t{count} * SparseImage::kSectorSize;
    auto wanted = write ? platform::DataDirection::Out : platform::DataDirection::In;
    // A count of zero moves nothing, so direction and buffer size don't matter then. For two
    // sectors the buffer must hold at least 1024 bytes.
    if (c.cdbLength < 10 || (count > 0 && (c.direction != wanted || c.dataLength < bytes))) {
        CheckCondition(r, kInvalidFieldInCdb);
        return;
    }
    // The sum is made in 64 bits and can't wrap. On a disk of 100 sectors, two from 98 fit and
    // three don't.
    if (lba + count > image_.Sectors()) {
        CheckCondition(r, kLbaOutOfRange);
        return;
    }
    bool done = write ? image_.Write(lba, count, c.data) : image_.Read(lba, count, c.data);
    if (!done) {
        CheckCondition(r, write ? kWriteError : kUnrecoveredReadError);
        return;
    }
    r->transferred = static_cast<uint32_t>(bytes);
}

}  // namespace emulator
