// Sectors a step writes over and means to restore: the copy is believed
// before the first write over it, and the put-back is read back by the
// way the copy was read and compared with it. The read/write test's area,
// the secure area's sizing and its marker, and the partition record's
// vendor write all go through here, so a sector is never given back bytes
// read once, nor reported restored without having been read again.
#pragma once

#include <cstdint>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

class Progress;

// How an area is reached, both ways: by the host's addressing on a logical
// unit (READ(10) and WRITE(10)), or by the medium's (the vendor sector
// commands, which name no unit).
struct SectorRoute {
    enum class Addressing { Host, Medium };
    Addressing addressing = Addressing::Host;
    BYTE lun = 0;

    static SectorRoute Host(BYTE lun = 0) { return {Addressing::Host, lun}; }
    static SectorRoute Medium() { return {Addressing::Medium, 0}; }

    // One command over at most 64 KiB; true when it succeeded.
    bool Read(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD bytes) const;
    bool Write(const DeviceRecord& record, uint64_t lba, const BYTE* data, DWORD bytes) const;
};

// Believes the `bytes` at `lba` into `copy`, 64 KiB at a time, by the
// library's one read rule. With `holdsFirstRead` the copy already holds one
// read of the area (a timed one) and that read counts as each piece's
// first reply, so only what it did not settle is read again. kZorvexOk;
// `unread` when a piece's last read failed; kZorvexReadsDisagree when no
// two of a piece's replies agree. On a failure the copy is not to be used.
// `progress` (may be null, begun by the caller) steps once per piece.
int BelieveSectors(const DeviceRecord& record, SectorRoute route, uint64_t lba, BYTE* copy,
                   uint64_t bytes, bool holdsFirstRead, int unread, Progress* progress);

// How a put-back ended.
enum class PutBack {
    Back,     // every piece reads back as the copy
    NotBack,  // a piece still reads back different, or cannot be read back
              // while the last write over it the device acknowledged was
              // not the copy's
    Untold,   // a piece cannot be read back, and the last write over it
              // the device acknowledged was the copy's (or there was none):
              // as far as the device told, it holds what it held
};

// Puts `copy` back over the `bytes` at `lba`: written (unless `written`,
// when the caller has already sent that write and the device acknowledged
// every command of it), then each 64 KiB
// piece read back by the same route and unit and compared with the copy.
// A piece whose write or read-back failed, or that came back different,
// is written and read back once more: one altered read-back is no cause
// for alarm. Every piece is tried. `overwritten`: a write over the area
// (other than the copy's) was acknowledged. `progress` as above.
PutBack PutBackSectors(const DeviceRecord& record, SectorRoute route, uint64_t lba,
                       const BYTE* copy, uint64_t bytes, bool written, bool overwritten,
                       Progress* progress);

}  // namespace zorvex
