// The disk endpoint: SCSI pass-through (plain and direct), geometry, drive
// layout, performance counters and whole-sector reads and writes, each
// turned into SCSI commands on the device's target.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/scsi.h"
#include "win32/error.h"

namespace platform {
namespace {

// The 64 KiB holds for sectors of 512 bytes; with 4096-byte sectors the same limit makes 512 KiB.
constexpr uint32_t kMaxSectorsPerCommand = 128;  // 64 KiB, the usual transfer limit
// A pass-through block with a data area of up to a sector and some.
constexpr size_t kStackBlock = 1024;
// The translated geometry Windows reports for disks behind USB and SCSI.
constexpr DWORD kHeads = 255;
constexpr DWORD kSectorsPerTrack = 63;

// The top byte is widened to unsigned before the shift, because as a plain int a value of 0x80 or
// more would reach the sign bit. The bytes 00 00 02 00 give 512.
uint32_t BigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The partition table's fields are stored in this order, unlike the SCSI ones: 3F 00 00 00 gives
// 63.
uint32_t LittleEndian32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Always returns false, so a check can set the error and fail in one expression, as in "condition
// || Fail(...)".
bool Fail(DWORD* error, DWORD code) {
    *error = code;
    return false;
}

// A command that ended in CHECK CONDITION or another status is a device
// error to the layers above the pass-through.
bool Good(const ScsiResult& result, DWORD* error) {
    return result.status == kScsiGood || Fail(error, ERROR_IO_DEVICE);
}

// The decoded fields of a partition entry. It isn't laid over the 16 bytes on disk, since its
// members and padding don't match them.
struct MbrEntry {
    uint8_t boot;
    uint8_t type;
    uint32_t first;
    uint32_t count;
};

}  // namespace

DiskEndpoint::DiskEndpoint(std::shared_ptr<ScsiTarget> target, uint8_t lun)
    : target_(std::move(target)), lun_(lun) {
    // Eight two-byte characters, 16 bytes in all, copied without a terminator.
    const char16_t name[8] = {u'P', u'h', u'y', u's', u'D', u'i', u's', u'k'};
    std::memcpy(counters_.StorageManagerName, name, sizeof name);
}

bool DiskEndpoint::Control(const ControlRequest& r, DWORD* returned, DWORD* error) {
    switch (r.code) {
        // The two forms share one layout here (see SCSI_PASS_THROUGH_DIRECT).
        case IOCTL_SCSI_PASS_THROUGH:
        case IOCTL_SCSI_PASS_THROUGH_DIRECT:
            return PassThrough(r, returned, error);
        case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
            // Both codes share one path: the plain geometry is the first member of the extended
            // one, so copying the first size bytes of g serves either. The buffer is checked
            // before the device is asked, so a short one costs no command.
            bool ex = r.code == IOCTL_DISK_GET_DRIVE_GEOMETRY_EX;
            DWORD size = ex ? sizeof(DISK_GEOMETRY_EX) : sizeof(DISK_GEOMETRY);
            if (r.outSize < size) {
                return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            }
            DISK_GEOMETRY_EX g{};
            uint64_t diskSize = 0;
            if (!Geometry(&g.Geometry, &diskSize, error)) {
                return false;
            }
            g.DiskSize = static_cast<LONGLONG>(diskSize);
            std::memcpy(r.out, &g, size);
            *returned = size;
            return true;
        }
        case IOCTL_DISK_GET_DRIVE_LAYOUT:
            return Layout(r, false, returned, error);
        case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
            return Layout(r, true, returned, error);
        case IOCTL_DISK_PERFORMANCE: {
            if (refusePerformance_) {
                return Fail(error, ERROR_INVALID_FUNCTION);
            }
            if (r.outSize < sizeof(DISK_PERFORMANCE)) {
                return Fail(error, ERROR_INSUFFICIENT_BUFFER);
            }
            // Transfer changes the counters under the same lock, so the copy never shows a byte
            // count without its matching command count.
            std::lock_guard guard(countersLock_);
            counters_.QueryTime = UnixMicros() * 10;  // 100 ns units
            std::memcpy(r.out, &counters_, sizeof counters_);
            *returned = sizeof counters_;
            return true;
        }
        default:
            return Fail(error, ERROR_INVALID_FUNCTION);
    }
}

bool DiskEndpoint::PassThrough(const ControlRequest& r, DWORD* returned, DWORD* error) {
    if (r.inSize < sizeof(SCSI_PASS_THROUGH) || r.outSize < sizeof(SCSI_PASS_THROUGH)) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    // The block is read whole before anything is written: callers pass one
    // buffer as both input and output. A command's usual block fits on the
    // stack, so a command costs no allocation.
    const DWORD size = std::max(r.inSize, r.outSize);
    // Left uninitialized on purpose of speed only as far as the copy and the fill below cover it:
    // together they write the first size bytes, and nothing past them is used.
    uint8_t small[kStackBlock];
    std::vector<uint8_t> large;
    uint8_t* block = small;
    if (size > sizeof small) {
        large.resize(size);
        block = large.data();
    }
    std::memcpy(block, r.in, r.inSize);
    // When the output is longer than the input, the rest starts as zeros, so bytes the device
    // doesn't fill go back to the caller as zeros.
    std::memset(block + r.inSize, 0, size - r.inSize);
    SCSI_PASS_THROUGH h;
    // Copied out rather than read in place, since a byte buffer needn't be aligned for the
    // structure.
    std::memcpy(&h, block, sizeof h);
    if (h.Length != sizeof(SCSI_PASS_THROUGH) || h.CdbLength == 0 || h.CdbLength > 16 ||
        h.SenseInfoLength > 32) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    // A length of 0 means no data whatever DataIn says; any other DataIn value than
    // SCSI_IOCTL_DATA_OUT counts as a read.
    DataDirection direction = h.DataTransferLength == 0         ? DataDirection::None
                              : h.DataIn == SCSI_IOCTL_DATA_OUT ? DataDirection::Out
                                                                : DataDirection::In;
    // Added in 64 bits, so an offset of 0xFFFFFFF0 and a length of 0x20 come to 0x100000010 and
    // are refused, where a 32-bit sum would wrap to 0x10 and pass.
    uint64_t dataEnd = uint64_t{h.DataBufferOffset} + h.DataTransferLength;
    uint64_t senseEnd = uint64_t{h.SenseInfoOffset} + h.SenseInfoLength;
    // Data read and sense bytes must fit the output buffer, data written must lie within the
    // input. The block is as long as the larger of the two, so ranges that pass lie inside it.
    if ((direction == DataDirection::In && dataEnd > r.outSize) ||
        (direction == DataDirection::Out && dataEnd > r.inSize) ||
        (h.SenseInfoLength > 0 && senseEnd > r.outSize)) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    // The command points into h and block, so both have to stay in place until Execute returns.
    ScsiCommand command{h.Cdb,
                        h.CdbLength,
                        lun_,
                        direction,
                        direction == DataDirection::None ? nullptr : block + h.DataBufferOffset,
                        h.DataTransferLength,
                        h.TimeOutValue};
    ScsiResult result;
    // False means the command couldn't be carried out at all. A command that ended with a bad
    // status still succeeds here: unlike the methods that use Good, pass-through hands the status
    // and sense bytes to the caller to judge.
    if (!target_->Execute(command, &result, error)) {
        return false;
    }

    // Limited by both what the target supplied and what the caller has room for: 18 bytes supplied
    // against room for 32 give 18.
    uint8_t senseLength = std::min(result.senseLength, h.SenseInfoLength);
    h.ScsiStatus = result.status;
    h.DataTransferLength = std::min(result.transferred, h.DataTransferLength);
    h.SenseInfoLength = senseLength;
    std::memcpy(block + h.SenseInfoOffset, result.sense.data(), senseLength);
    // Written back only after the status and both lengths hold the results, so the caller sees how
    // much really moved and not what it asked for.
    std::memcpy(block, &h, sizeof h);
    // The returned count reaches to the end of the last part filled. Sense bytes at offset 64 with
    // length 18 end at 82, and 36 bytes read to offset 96 end at 132, so 132 is returned.
    DWORD end = sizeof h;
    if (senseLength > 0) {
        end = std::max<DWORD>(end, h.SenseInfoOffset + senseLength);
    }
    if (direction == DataDirection::In) {
        end = std::max<DWORD>(end, h.DataBufferOffset + h.DataTransferLength);
    }
    std::memcpy(r.out, block, r.outSize);
    *returned = std::min(end, r.outSize);
    return true;
}

bool DiskEndpoint::Capacity(uint64_t* sectors, uint32_t* sectorSize, DWORD* error) {
    uint8_t cdb[10] = {0x25};
    // Two big-endian words: the number of the last sector, then the sector size. A last sector of
    // 999 means 1000 sectors, hence the added 1, done in 64 bits so that 0xFFFFFFFF doesn't wrap
    // to 0.
    uint8_t answer[8] = {};
    ScsiResult result;
    ScsiCommand command{cdb, 10, lun_, DataDirection::In, answer, 8, 30};
    if (!target_->Execute(command, &result, error) || !Good(result, error)) {
        return false;
    }
    *sectors = uint64_t{BigEndian32(answer)} + 1;
    *sectorSize = BigEndian32(answer + 4);
    // A sector size of 0 has to fail here, because Sectors divides by it.
    return *sectorSize != 0 || Fail(error, ERROR_NOT_READY);
}

bool DiskEndpoint::Transfer(bool write, uint64_t lba, uint8_t* data, uint32_t sectors,
                            uint32_t sectorSize, DWORD* error) {
    // Asking for 0 sectors sends no command and succeeds, which ReadAt relies on at the end of the
    // disk.
    while (sectors > 0) {
        // A long transfer becomes several commands: 300 sectors go as 128, 128 and 44.
        uint32_t n = std::min(sectors, kMaxSectorsPerCommand);
        uint8_t cdb[10] = {static_cast<uint8_t>(write ? 0x2A : 0x28)};
        // The command has 32 bits for the sector number. Capacity reports at most 2^32 sectors and
        // the callers stay within that total, so the cast loses nothing.
        PutBigEndian32(cdb + 2, static_cast<uint32_t>(lba));
        cdb[7] = static_cast<uint8_t>(n >> 8);
        cdb[8] = static_cast<uint8_t>(n);
        ScsiResult result;
        ScsiCommand command{
            cdb, 10, lun_, write ? DataDirection::Out : DataDirection::In, data, n * sectorSize,
            30};
        // A failure part way ends the transfer, but the commands before it have taken effect and
        // stay counted.
        if (!target_->Execute(command, &result, error) || !Good(result, error)) {
            return false;
        }
        {
            // Locked for the counting only, never while the device works. Just the commands that
            // succeeded are counted, and those sent by pass-through aren't.
            std::lock_guard guard(countersLock_);
            (write ? counters_.BytesWritten : counters_.BytesRead) += n * sectorSize;
            ++(write ? counters_.WriteCount : counters_.ReadCount);
        }
        lba += n;
        data += uint64_t{n} * sectorSize;
        sectors -= n;
    }
    return true;
}

bool DiskEndpoint::Sectors(uint64_t offset, DWORD size, SectorSpan* span, DWORD* error) {
    // The capacity is asked for on each call, so every read or write costs one more command but
    // goes by the disk's current size.
    if (!Capacity(&span->total, &span->sectorSize, error)) {
        return false;
    }
    // Only whole sectors are taken: with 512-byte sectors, a size of 100 is refused, and so is an
    // offset of 700.
    if (offset % span->sectorSize != 0 || size % span->sectorSize != 0) {
        return Fail(error, ERROR_INVALID_PARAMETER);
    }
    span->first = offset / span->sectorSize;
    span->count = size / span->sectorSize;
    return true;
}

bool DiskEndpoint::ReadAt(uint64_t offset, void* buffer, DWORD size, DWORD* done, DWORD* error) {
    SectorSpan span;
    if (!Sectors(offset, size, &span, error)) {
        return false;
    }
    // A read that runs past the end stops there.
    uint64_t count = span.first >= span.total ? 0 : std::min(span.count, span.total - span.first);
    // On a disk of 1000 sectors, a read of 20 from sector 990 is cut to 10 and reports 5120 bytes.
    // One that starts at or past the end succeeds with 0 bytes, as at the end of a file.
    if (!Transfer(false, span.first, static_cast<uint8_t*>(buffer), static_cast<uint32_t>(count),
                  span.sectorSize, error)) {
        return false;
    }
    *done = static_cast<DWORD>(count * span.sectorSize);
    return true;
}

bool DiskEndpoint::WriteAt(uint64_t offset, const void* buffer, DWORD size, DWORD* done,
                           DWORD* error) {
    SectorSpan span;
    if (!Sectors(offset, size, &span, error)) {
        return false;
    }
    // Unlike a read, a write that would pass the end is refused whole, before any sector is
    // written: 990 + 20 is more than 1000.
    if (span.first + span.count > span.total) {
        return Fail(error, ERROR_SECTOR_NOT_FOUND);
    }
    // The target reads the data; the copy keeps the caller's buffer const.
    std::vector<uint8_t> data(static_cast<const uint8_t*>(buffer),
                              static_cast<const uint8_t*>(buffer) + size);
    if (!Transfer(true, span.first, data.data(), static_cast<uint32_t>(span.count), span.sectorSize,
                  error)) {
        return false;
    }
    *done = size;
    return true;
}

// In bytes. A seek from FILE_END on a disk handle gets its base here.
bool DiskEndpoint::Size(uint64_t* size, DWORD* error) {
    uint64_t sectors = 0;
    uint32_t sectorSize = 0;
    if (!Capacity(&sectors, &sectorSize, error)) {
        return false;
    }
    *size = sectors * sectorSize;
    return true;
}

bool DiskEndpoint::Geometry(DISK_GEOMETRY* g, uint64_t* diskSize, DWORD* error) {
    uint64_t sectors = 0;
    uint32_t sectorSize = 0;
    if (!Capacity(&sectors, &sectorSize, error)) {
        return false;
    }
    // Rounded down, so the cylinders may cover less than the disk: 1,000,000 sectors over 255 * 63
    // = 16065 give 62 and leave 3970 out. The size in bytes is exact.
    g->Cylinders = static_cast<LONGLONG>(sectors / (kHeads * kSectorsPerTrack));
    g->MediaType = FixedMedia;
    g->TracksPerCylinder = kHeads;
    g->SectorsPerTrack = kSectorsPerTrack;
    g->BytesPerSector = sectorSize;
    *diskSize = sectors * sectorSize;
    return true;
}

bool DiskEndpoint::Layout(const ControlRequest& r, bool extended, DWORD* returned, DWORD* error) {
    uint64_t sectors = 0;
    uint32_t sectorSize = 0;
    if (!Capacity(&sectors, &sectorSize, error)) {
        return false;
    }
    std::vector<uint8_t> sector0(sectorSize);
    // Goes through Transfer, so asking for the layout shows up in the read counters.
    if (!Transfer(false, 0, sector0.data(), 1, sectorSize, error)) {
        return false;
    }
    // The size is tested first, so the fixed offsets up to 511 exist. A sector without the mark
    // isn't an error: the layout then has no entries, and the extended form calls it raw.
    bool mbr = sectorSize >= 512 && sector0[510] == 0x55 && sector0[511] == 0xAA;
    DWORD count = mbr ? 4 : 0;
    DWORD signature = mbr ? LittleEndian32(&sector0[440]) : 0;
    MbrEntry entries[4] = {};
    for (DWORD i = 0; i < count; ++i) {
        // The four entries of 16 bytes start at 446, 462, 478 and 494, and end at 510, where the
        // mark begins.
        const uint8_t* e = &sector0[446 + 16 * i];
        entries[i] = {e[0], e[4], LittleEndian32(e + 8), LittleEndian32(e + 12)};
    }
    // The offset of the first entry and not the size of the structure, which already includes room
    // for entries. The loop below places entry i at header + i * entrySize.
    DWORD header = extended ? offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry)
                            : offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
    DWORD entrySize = extended ? sizeof(PARTITION_INFORMATION_EX) : sizeof(PARTITION_INFORMATION);
    DWORD size = header + count * entrySize;
    // A buffer that is too small gets nothing, not even the header with the count.
    if (r.outSize < size) {
        return Fail(error, ERROR_INSUFFICIENT_BUFFER);
    }
    std::vector<uint8_t> out(size, 0);
    if (extended) {
        DRIVE_LAYOUT_INFORMATION_EX h{};
        h.PartitionStyle = mbr ? PARTITION_STYLE_MBR : PARTITION_STYLE_RAW;
        h.PartitionCount = count;
        h.Signature = signature;
        // Copies only the part before the entries. With no partitions, out is exactly that long,
        // so copying all of h would run past it.
        std::memcpy(out.data(), &h, header);
    } else {
        // The plain form has just these two fields before its entries, in this order.
        DWORD h[2] = {count, signature};
        std::memcpy(out.data(), h, sizeof h);
    }
    for (DWORD i = 0; i < count; ++i) {
        const MbrEntry& e = entries[i];
        // Multiplied in 64 bits, since 32 would wrap at 4 GiB. A first sector of 2048 with
        // 512-byte sectors starts at byte 1048576.
        LONGLONG start = LONGLONG{e.first} * sectorSize;
        LONGLONG length = LONGLONG{e.count} * sectorSize;
        // Used entries are numbered by their slot, and empty ones are still listed, with number 0.
        // If only the first and third slots are used, the numbers are 1, 0, 3, 0.
        DWORD number = e.type != 0 ? i + 1 : 0;
        if (extended) {
            PARTITION_INFORMATION_EX p{};
            p.PartitionStyle = PARTITION_STYLE_MBR;
            p.StartingOffset = start;
            p.PartitionLength = length;
            p.PartitionNumber = number;
            p.PartitionType = e.type;
            p.BootIndicator = e.boot == 0x80;
            p.RecognizedPartition = e.type != 0;
            p.HiddenSectors = e.first;
            std::memcpy(&out[header + i * entrySize], &p, sizeof p);
        } else {
            // Filled by position, so the values must follow the order of the structure's members.
            PARTITION_INFORMATION p{start,
                                    length,
                                    e.first,
                                    number,
                                    e.type,
                                    static_cast<BOOLEAN>(e.boot == 0x80),
                                    static_cast<BOOLEAN>(e.type != 0),
                                    0,
                                    {}};
            std::memcpy(&out[header + i * entrySize], &p, sizeof p);
        }
    }
    std::memcpy(r.out, out.data(), size);
    *returned = size;
    return true;
}

}  // namespace platform
