// The secure area's sizing and cleaning: the public area's table where the
// host reads its LBA 0, the secure area's at its first medium sector, each
// written before the bridge is told the new public size, and the areas
// filled with zeros piece by piece.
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

// Geometry (kZorvexNoGeometry), then two capacity replies that agree (at
// most three asked; kZorvexNoCapacity, also for a public size above the
// combined size).
int ReadSecureSplit(const DeviceRecord& record, SecureSplit* split);

// Gives the secure area `secure` sectors and the public area the rest.
// The secure table's medium sector is found by believed reads of the
// host's LBA 0 and of both sectors it can be, or where those cannot tell
// by what a marker written at LBA 0 changes (and LBA 0 gets back what it
// held, read back). With no public area now, the new boundary is sent
// first (LBA 0 is the log sector until then), and the old one back on a
// later failure. kZorvexOk; kZorvexSizeDoesNotFit (an area's table would
// hold a sector count below 1, or lie where no command reaches: before
// anything is written when no start could reach it); kZorvexLayoutUnconfirmed
// (the secure area's first sector cannot be confirmed, or the bridge does
// not know the status command and a secure size was asked), nothing
// written; kZorvexSectorUnverified (the public table, a failed command of
// the probe, or a security-status answer other than an unknown command);
// kZorvexSecureTableFailed; kZorvexSetSizeFailed (also a locked bridge,
// before anything is written). After a failure every sector written over
// is put back by the route it was read by and read back:
// kZorvexHostZeroNotPutBack or kZorvexSecureTableNotPutBack when the one it
// names still differs.
int SizeSecureArea(const DeviceRecord& record, const SecureSplit& split, uint64_t secure);

// Zeros over the secure area and, with cleanPublic, the public area from
// the host's LBA 0 (each at most its first 128 MiB when quick). The
// secure area's start is looked for only when it is cleaned: by the
// marker when the public area is cleaned too, else by reads alone.
// kZorvexOk, kZorvexLayoutUnconfirmed (nothing written),
// kZorvexSecureCleanFailed, kZorvexPublicCleanFailed, kZorvexNotInTable
// (no index for the progress), kZorvexHostZeroNotPutBack (the marker's
// put-back does not read back: nothing else written). What no start could
// reach, and a progress window whose device left the table, are refused
// before the marker.
int CleanSecureArea(const DeviceRecord& record, const SecureSplit& split, bool quick,
                    bool cleanPublic, HWND progress, UINT message);

}  // namespace zorvex
