// The master boot record with one partition from sector 63 to the end of
// the disk, written where the host reads the disk; its CHS arithmetic, the
// drive-geometry query, and the sector writers that verify every 64 KiB
// piece by reading it back.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "device_library/zorvex.h"
#include "win32/types.h"

namespace zorvex {

constexpr DWORD kSectorBytes = 512;
constexpr DWORD kPartitionStart = 63;
constexpr DWORD kIsoImageSectors = 0x7D800;

int LbaToChs(DWORD lba, DWORD* cylinder, BYTE* head, BYTE* sector, DWORD heads,
             DWORD sectorsPerTrack);
int EncodeChs(DWORD cylinder, BYTE head, BYTE sector, BYTE* out);
int LbaToChsBytes(DWORD lba, BYTE* out, DWORD heads, DWORD sectorsPerTrack);
int BuildPartitionEntry(BYTE* entry, int active, DWORD firstSector, BYTE type, DWORD count,
                        DWORD heads, DWORD sectorsPerTrack);
// The whole 512-byte sector: boot area, entry 1 (count = sectors - first),
// zero entries 2 to 4, 0x55AA. sectors may be 2^32 (the count still fits).
int WriteVendorPartitionHelper(BYTE* sector, BYTE active, BYTE type, uint64_t sectors, DWORD heads,
                               DWORD sectorsPerTrack, DWORD firstSector);
// The disk's sector count a partition table can describe: the geometry's
// size in 512-byte sectors, capped at 2^32 (the last sector an entry can
// reach). 0 when there is no room after the first sector of the partition.
uint64_t PartitionableSectors(uint64_t diskBytes);

// kZorvexOk, or kZorvexNoGeometry (every output 0). diskBytes is required, the others optional.
int GetDiskGeometryHelper(const DeviceRecord& record, uint64_t* diskBytes, uint64_t* cylinders,
                          DWORD* tracksPerCylinder, DWORD* sectorsPerTrack, DWORD* bytesPerSector,
                          DWORD* mediaType);
DWORD GetIsoImageLimit(const DeviceRecord& record);
int BytesToSectors(uint64_t a, uint64_t b, DWORD* out);
int SectorDifference(DWORD a, DWORD b, uint64_t* x, uint64_t* y, uint64_t* difference);

// kZorvexOk; kZorvexNotInTable a message was given and no table entry has
// the record's handle; kZorvexSectorWriteFailed a write failed, or the
// range does not fit a command block (SectorRangeFits), then before the
// first piece and with no report; kZorvexSectorReadFailed a read-back
// failed; kZorvexDataDiffer a piece differs.
int WriteSectorsVendorHelper(const DeviceRecord& record, uint64_t startSector, const BYTE* data,
                             DWORD bytes, HWND progress, UINT message);
int WriteSectorsScsiHelper(const DeviceRecord& record, uint64_t startSector, const BYTE* data,
                           DWORD bytes, HWND progress, UINT message);

// The partition export's work on a record: the record at the host's LBA
// `sector` by WRITE(10) on logical unit 0, read back there; the vendor
// write only when WRITE(10) is refused, and kept only where the host then
// reads it. kZorvexOk, kZorvexNoGeometry (the geometry failed, or a READ
// CAPACITY of the library's own does not agree with it),
// kZorvexNoPartitionRoom (no room for a partition),
// kZorvexSectorUnverified (the record could not be written and read back
// where the host reads it; nothing else changed) or
// kZorvexVendorSectorNotPutBack (the vendor write's medium sector, where
// the host does not read the record, does not read back as it was).
int WriteVendorPartition(const DeviceRecord& record, int active, int type, DWORD sector,
                         HWND progress, UINT message);

}  // namespace zorvex
