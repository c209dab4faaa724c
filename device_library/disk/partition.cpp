// Partition table, geometry and verified sector writes.
#include "disk/partition.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/progress.h"
#include "disk/put_back.h"
#include "transport/commands.h"
#include "transport/service_client.h"
#include "win32/ioctl.h"

namespace zorvex {

namespace {

constexpr uint32_t kPiece = 65536;
constexpr uint64_t kMbrReach = uint64_t{1} << 32;  // sectors 0 .. 2^32 - 1

// The loader at the head of the record (disk/boot_loader.s), as the build
// assembled it. It ends before offset 437: the bytes up to the disk
// signature at 440 stay zero.
constexpr BYTE kBootLoader[] = {
#include "boot_loader.inc"
};
static_assert(sizeof kBootLoader <= 437, "the loader reaches into the disk signature");

void PutLittleEndian32(BYTE* at, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

using WriteCommand = int (*)(const DeviceRecord&, uint64_t, const BYTE*, DWORD);
using ReadCommand = int (*)(const DeviceRecord&, uint64_t, BYTE*, DWORD);

int ScsiWritePiece(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD length) {
    return ScsiWrite10(record, lba, data, length, 0);
}
int ScsiReadPiece(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length) {
    return ScsiRead10(record, lba, buffer, length, 0);
}

int WriteVerified(const DeviceRecord& record, uint64_t startSector, const BYTE* data, DWORD bytes,
                  HWND window, UINT message, WriteCommand write, ReadCommand read) {
    if (!SectorRangeFits(startSector, bytes)) {
        return kZorvexSectorWriteFailed;
    }
    Progress progress(record, window, message, kProgressWritingSectors,
                      kProgressWritingSectorsFailed);
    if (!progress.Begin(bytes >> 16, bytes)) {
        return kZorvexNotInTable;
    }
    std::vector<BYTE> staged(kPiece);
    std::vector<BYTE> readBack(kPiece);
    uint64_t sector = startSector;
    for (DWORD offset = 0; offset < bytes;) {
        DWORD piece = std::min(kPiece, bytes - offset);
        std::memcpy(staged.data(), data + offset, piece);
        int failure = 0;
        if (!write(record, sector, staged.data(), piece)) {
            failure = kZorvexSectorWriteFailed;
        } else if (!read(record, sector, readBack.data(), piece)) {
            failure = kZorvexSectorReadFailed;
        } else if (std::memcmp(staged.data(), readBack.data(), piece) != 0) {
            failure = kZorvexDataDiffer;
        }
        if (failure) {
            progress.Fail(offset, failure);
            return failure;
        }
        progress.Step(offset);
        offset += piece;
        sector += piece / 512;
    }
    return 0;
}

// The geometry may be answered from a cache: the disk's size counts only
// when a READ CAPACITY of the library's own agrees with it, the geometry
// being the sectors it gives in whole cylinders. The partition then ends
// within the disk as both give it.
bool SizeConfirmed(const DeviceRecord& record, uint64_t geometrySectors, uint64_t cylinder) {
    uint64_t bytes = 0;
    DWORD hostSectors = 0;
    if (!VendorQueryCommand(record, &bytes, &hostSectors, nullptr)) {
        return false;
    }
    return cylinder != 0 && geometrySectors <= hostSectors &&
           hostSectors - geometrySectors < cylinder;
}

// The vendor write addresses the medium, which on most bridges is not
// where the host reads. A host sector that already holds the record needs
// no write. The host's sector and the medium's of the same number are each
// believed first: where they differ the vendor write cannot land where the
// host reads, and nothing is written. Otherwise the record stands only when
// the host then reads it back at that sector; anywhere else (the CD-ROM
// image area in front of the public one, or a user's sector further on)
// the medium sector gets back what it held, read back by the vendor read.
int WriteByVendorWhereTheHostReads(const DeviceRecord& record, DWORD sector, const BYTE* mbr,
                                   HWND progress, UINT message) {
    if (!SectorRangeFits(sector, kSectorBytes)) {
        return kZorvexSectorWriteFailed;
    }
    BYTE host[kSectorBytes];
    BYTE before[kSectorBytes];
    if (BelieveSectors(record, SectorRoute::Host(0), sector, host, kSectorBytes, false,
                       kZorvexSectorReadFailed, nullptr) != kZorvexOk ||
        BelieveSectors(record, SectorRoute::Medium(), sector, before, kSectorBytes, false,
                       kZorvexSectorReadFailed, nullptr) != kZorvexOk) {
        return kZorvexSectorReadFailed;
    }
    if (std::memcmp(host, mbr, sizeof host) == 0) {
        return kZorvexOk;
    }
    if (std::memcmp(host, before, sizeof host) != 0) {
        return kZorvexSectorUnverified;
    }
    int written = WriteVerified(record, sector, mbr, kSectorBytes, progress, message,
                                VendorWriteSectors, ScsiReadPiece);
    // Refused before its write (the table lost the device): nothing to put back.
    if (written == kZorvexOk || written == kZorvexNotInTable) {
        return written;
    }
    PutBack back = PutBackSectors(record, SectorRoute::Medium(), sector, before, kSectorBytes,
                                  false, written != kZorvexSectorWriteFailed, nullptr);
    return back == PutBack::NotBack ? kZorvexVendorSectorNotPutBack : written;
}

}  // namespace

int LbaToChs(DWORD lba, DWORD* cylinder, BYTE* head, BYTE* sector, DWORD heads,
             DWORD sectorsPerTrack) {
    if (heads == 0 || sectorsPerTrack == 0) {
        return kZorvexBadArgument;
    }
    uint64_t perCylinder = uint64_t{heads} * sectorsPerTrack;
    *cylinder = static_cast<DWORD>(lba / perCylinder);
    uint64_t rest = lba % perCylinder;
    *head = static_cast<BYTE>(rest / sectorsPerTrack);
    *sector = static_cast<BYTE>(rest % sectorsPerTrack + 1);
    return 0;
}

int EncodeChs(DWORD cylinder, BYTE head, BYTE sector, BYTE* out) {
    if (cylinder > 1023) {
        cylinder = 1023;
        head = 254;
        sector = 63;
    }
    out[0] = head;
    out[1] = static_cast<BYTE>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    out[2] = static_cast<BYTE>(cylinder & 0xFF);
    return 0;
}

int LbaToChsBytes(DWORD lba, BYTE* out, DWORD heads, DWORD sectorsPerTrack) {
    DWORD cylinder = 0;
    BYTE head = 0;
    BYTE sector = 0;
    if (LbaToChs(lba, &cylinder, &head, &sector, heads, sectorsPerTrack) != 0) {
        return kZorvexBadArgument;
    }
    return EncodeChs(cylinder, head, sector, out);
}

int BuildPartitionEntry(BYTE* entry, int active, DWORD firstSector, BYTE type, DWORD count,
                        DWORD heads, DWORD sectorsPerTrack) {
    entry[0] = active ? 0x80 : 0x00;
    LbaToChsBytes(firstSector, entry + 1, heads, sectorsPerTrack);
    entry[4] = type;
    LbaToChsBytes(firstSector + count - 1, entry + 5, heads, sectorsPerTrack);
    PutLittleEndian32(entry + 8, firstSector);
    PutLittleEndian32(entry + 12, count);
    return 0;
}

int WriteVendorPartitionHelper(BYTE* sector, BYTE active, BYTE type, uint64_t sectors, DWORD heads,
                               DWORD sectorsPerTrack, DWORD firstSector) {
    std::memset(sector, 0, 512);
    std::memcpy(sector, kBootLoader, sizeof kBootLoader);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    BYTE entry[16] = {};
    BuildPartitionEntry(entry, active, firstSector, type, static_cast<DWORD>(sectors - firstSector),
                        heads, sectorsPerTrack);
    std::memcpy(sector + 446, entry, sizeof entry);
    return 0;
}

uint64_t PartitionableSectors(uint64_t diskBytes) {
    uint64_t sectors = std::min(diskBytes / 512, kMbrReach);
    return sectors > kPartitionStart ? sectors : 0;
}

int GetDiskGeometryHelper(const DeviceRecord& record, uint64_t* diskBytes, uint64_t* cylinders,
                          DWORD* tracksPerCylinder, DWORD* sectorsPerTrack, DWORD* bytesPerSector,
                          DWORD* mediaType) {
    DISK_GEOMETRY geometry{};
    DWORD returned = 0;
    BOOL ok = record.busType == kBusUsb
                  ? ServiceDeviceIoControl(record.deviceHandle, IOCTL_DISK_GET_DRIVE_GEOMETRY,
                                           nullptr, 0, &geometry, sizeof geometry, &returned)
                  : DeviceIoControl(record.deviceHandle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                    &geometry, sizeof geometry, &returned, nullptr);
    if (!ok) {
        geometry = {};
    }
    *diskBytes = static_cast<uint64_t>(geometry.Cylinders) * geometry.TracksPerCylinder *
                 geometry.SectorsPerTrack * geometry.BytesPerSector;
    if (cylinders) {
        *cylinders = static_cast<uint64_t>(geometry.Cylinders);
    }
    if (tracksPerCylinder) {
        *tracksPerCylinder = geometry.TracksPerCylinder;
    }
    if (sectorsPerTrack) {
        *sectorsPerTrack = geometry.SectorsPerTrack;
    }
    if (bytesPerSector) {
        *bytesPerSector = geometry.BytesPerSector;
    }
    if (mediaType) {
        *mediaType = geometry.MediaType;
    }
    return ok ? kZorvexOk : kZorvexNoGeometry;
}

DWORD GetIsoImageLimit(const DeviceRecord&) {
    return kIsoImageSectors;
}

int BytesToSectors(uint64_t a, uint64_t b, DWORD* out) {
    out[0] = static_cast<DWORD>(b / 512);
    out[1] = static_cast<DWORD>(a / 512);
    return 0;
}

int SectorDifference(DWORD a, DWORD b, uint64_t* x, uint64_t* y, uint64_t* difference) {
    *x = b;
    *y = a;
    *difference = uint64_t{b} - uint64_t{a};
    return 0;
}

int WriteSectorsVendorHelper(const DeviceRecord& record, uint64_t startSector, const BYTE* data,
                             DWORD bytes, HWND progress, UINT message) {
    return WriteVerified(record, startSector, data, bytes, progress, message, VendorWriteSectors,
                         VendorReadSectors);
}

int WriteSectorsScsiHelper(const DeviceRecord& record, uint64_t startSector, const BYTE* data,
                           DWORD bytes, HWND progress, UINT message) {
    return WriteVerified(record, startSector, data, bytes, progress, message, ScsiWritePiece,
                         ScsiReadPiece);
}

int WriteVendorPartition(const DeviceRecord& record, int active, int type, DWORD sector,
                         HWND progress, UINT message) {
    uint64_t diskBytes = 0;
    DWORD heads = 0;
    DWORD sectorsPerTrack = 0;
    if (GetDiskGeometryHelper(record, &diskBytes, nullptr, &heads, &sectorsPerTrack, nullptr,
                              nullptr) != kZorvexOk) {
        return kZorvexNoGeometry;
    }
    // A disk beyond the table's reach gets the largest partition an entry
    // can describe, one with no sector after 63 none at all.
    uint64_t sectors = PartitionableSectors(diskBytes);
    if (sectors == 0) {
        return kZorvexNoPartitionRoom;
    }
    if (!SizeConfirmed(record, diskBytes / kSectorBytes, uint64_t{heads} * sectorsPerTrack)) {
        return kZorvexNoGeometry;
    }
    BYTE mbr[512];
    WriteVendorPartitionHelper(mbr, static_cast<BYTE>(active), static_cast<BYTE>(type), sectors,
                               heads, sectorsPerTrack, kPartitionStart);
    int written = WriteSectorsScsiHelper(record, sector, mbr, sizeof mbr, progress, message);
    if (written == kZorvexSectorWriteFailed) {
        written = WriteByVendorWhereTheHostReads(record, sector, mbr, progress, message);
    }
    if (written == kZorvexOk || written == kZorvexVendorSectorNotPutBack) {
        return written;
    }
    return kZorvexSectorUnverified;
}

}  // namespace zorvex
