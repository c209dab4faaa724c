// The secure area's sizing and cleaning: the partition tables written at
// the start of the public and the secure area before the bridge is told
// the new public size, and the areas filled with zeros piece by piece.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

// The medium's split as the capacity reply gives it.
struct SecureSplit {
    uint64_t combined = 0;    // T
    uint64_t publicSize = 0;  // U
    DWORD heads = 0;
    DWORD sectorsPerTrack = 0;
};

// Geometry (kZorvexNoGeometry), then the capacity reply (kZorvexNoCapacity,
// also for a public size above the combined size).
int ReadSecureSplit(const DeviceRecord& record, SecureSplit* split);

// Gives the secure area `secure` sectors and the public area the rest:
// kZorvexOk; kZorvexSizeDoesNotFit (an area's table would hold a sector
// count below 1), nothing written; kZorvexSectorUnverified (the public
// table, or a security-status answer other than an unknown command);
// kZorvexSecureTableFailed; kZorvexSetSizeFailed. After the last two the
// sectors the tables overwrote are written back.
int SizeSecureArea(const DeviceRecord& record, const SecureSplit& split, uint64_t secure);

// Zeros over the secure area and, with cleanPublic, the public area (each
// at most its first 128 MiB when quick): kZorvexOk, kZorvexSecureCleanFailed,
// kZorvexPublicCleanFailed, kZorvexNotInTable (no index for the progress).
int CleanSecureArea(const DeviceRecord& record, const SecureSplit& split, bool quick,
                    bool cleanPublic, HWND progress, UINT message);

}  // namespace zorvex
