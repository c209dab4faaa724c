// Sizing and cleaning the secure area: the public area's table where the
// host reads its LBA 0, the secure area's at its first medium sector,
// found by what a write at the host's LBA 0 changes on the medium.
#include "disk/secure_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/progress.h"
#include "core/believed_read.h"
#include "disk/partition.h"
#include "transport/command_frame.h"
#include "transport/commands.h"

namespace zorvex {

namespace {

constexpr DWORD kPiece = 0x10000;
constexpr uint64_t kQuickLimit = 0x8000000;  // quick cleaning: each area's first 128 MiB
constexpr BYTE kFat32Type = 0x06;

// The medium sectors the host's LBA 0 can be: behind the CD-ROM image
// area, or the medium's first on a bridge without that area.
constexpr uint64_t kCandidates[] = {kIsoImageSectors, 0};
constexpr int kCandidateCount = 2;

using Sector = BYTE[kSectorBytes];

// The area's table: zeros, one FAT entry from sector 63 over the area, 55AA.
void AreaTable(BYTE* sector, uint64_t sectors, const SecureSplit& split) {
    std::memset(sector, 0, kSectorBytes);
    BuildPartitionEntry(sector + 446, 0, kPartitionStart, kFat32Type,
                        static_cast<DWORD>(sectors - kPartitionStart), split.heads,
                        split.sectorsPerTrack);
    sector[510] = 0x55;
    sector[511] = 0xAA;
}

// An area whose table would count no sector after the first 63.
bool TooSmall(uint64_t sectors) {
    return sectors > 0 && sectors <= kPartitionStart;
}

bool Same(const BYTE* a, const BYTE* b) {
    return std::memcmp(a, b, kSectorBytes) == 0;
}

// How a sector is reached: by the host's addressing (READ(10)/WRITE(10) on
// logical unit 0), or by the medium's (the vendor sector commands).
enum class Route { Host, Medium };

bool ReadSector(const DeviceRecord& record, Route route, uint64_t lba, BYTE* buffer) {
    return (route == Route::Host ? ScsiRead10(record, lba, buffer, kSectorBytes, 0)
                                 : VendorReadSectors(record, lba, buffer, kSectorBytes)) != 0;
}

bool WriteSector(const DeviceRecord& record, Route route, uint64_t lba, const BYTE* data) {
    return (route == Route::Host ? ScsiWrite10(record, lba, data, kSectorBytes, 0)
                                 : VendorWriteSectors(record, lba, data, kSectorBytes)) != 0;
}

// A write that a failure may have half done is put back twice at most.
void PutBack(const DeviceRecord& record, Route route, uint64_t lba, const BYTE* data) {
    if (!WriteSector(record, route, lba, data)) {
        WriteSector(record, route, lba, data);
    }
}

// Verified writes, in pieces, by the route's command pair.
int WriteVerifiedBy(Route route, const DeviceRecord& record, uint64_t lba, const BYTE* data,
                    DWORD bytes) {
    return route == Route::Host ? WriteSectorsScsiHelper(record, lba, data, bytes, nullptr, 0)
                                : WriteSectorsVendorHelper(record, lba, data, bytes, nullptr, 0);
}

// The sectors a sizing wrote over, each put back the way it was read, the
// last first (the host's LBA 0 may also be the secure table's sector).
class Undo {
public:
    explicit Undo(const DeviceRecord& record) : record_(record) {}
    bool Save(Route route, uint64_t lba) {
        Saved saved{route, lba, {}};
        if (!ReadSector(record_, route, lba, saved.before)) {
            return false;
        }
        saved_.push_back(saved);
        return true;
    }
    void PutBackAll() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            PutBack(record_, it->route, it->lba, it->before);
        }
        saved_.clear();
    }

private:
    struct Saved {
        Route route;
        uint64_t lba;
        Sector before;
    };
    const DeviceRecord& record_;
    std::vector<Saved> saved_;
};

bool ReadCandidates(const DeviceRecord& record, Sector (&candidates)[kCandidateCount]) {
    for (int i = 0; i < kCandidateCount; ++i) {
        if (!ReadSector(record, Route::Medium, kCandidates[i], candidates[i])) {
            return false;
        }
    }
    return true;
}

// The one candidate that holds `sector`, or -1 (none or both).
int OnlyCandidateHolding(const BYTE* sector, const Sector (&candidates)[kCandidateCount]) {
    int found = -1;
    for (int i = 0; i < kCandidateCount; ++i) {
        if (Same(sector, candidates[i])) {
            if (found >= 0) {
                return -1;
            }
            found = i;
        }
    }
    return found;
}

// The marker: the host's sector with bytes altered until no candidate
// holds it, so that only the sector the write reaches can show it.
void MakeMarker(const BYTE* host, const Sector (&candidates)[kCandidateCount], BYTE* marker) {
    std::memcpy(marker, host, kSectorBytes);
    for (BYTE change = 0x5A;; ++change) {
        marker[0] = static_cast<BYTE>(host[0] ^ change);
        marker[kSectorBytes - 1] = static_cast<BYTE>(host[kSectorBytes - 1] ^ change);
        if (!Same(marker, candidates[0]) && !Same(marker, candidates[1])) {
            return;
        }
    }
}

// The medium sector the host reads as LBA 0, while the public area has
// sectors (with none, LBA 0 is the bridge's first log sector). A sector
// found at a candidate proves nothing: two may hold the same table. With
// mayWrite a marker written at LBA 0 must then read back at exactly one
// candidate, and LBA 0 gets back what it held; without, LBA 0 must hold
// something (not zeros) that exactly one candidate holds. kZorvexOk,
// kZorvexLayoutUnconfirmed, or kZorvexSectorUnverified (a command failed).
int FindPublicStart(const DeviceRecord& record, bool mayWrite, uint64_t* start) {
    Sector host;
    Sector candidates[kCandidateCount];
    if (!ReadSector(record, Route::Host, 0, host) || !ReadCandidates(record, candidates)) {
        return kZorvexSectorUnverified;
    }
    int only = OnlyCandidateHolding(host, candidates);
    if (!mayWrite) {
        bool zeros = std::all_of(host, host + kSectorBytes, [](BYTE b) { return b == 0; });
        if (only < 0 || zeros) {
            return kZorvexLayoutUnconfirmed;
        }
        *start = kCandidates[only];
        return kZorvexOk;
    }
    // A host read that matches no candidate came back altered, or LBA 0 lies
    // somewhere else: its copy could not be trusted to be put back.
    if (!Same(host, candidates[0]) && !Same(host, candidates[1])) {
        return kZorvexLayoutUnconfirmed;
    }
    Sector marker;
    MakeMarker(host, candidates, marker);
    int result = kZorvexSectorUnverified;
    if (WriteSector(record, Route::Host, 0, marker) && ReadCandidates(record, candidates)) {
        only = OnlyCandidateHolding(marker, candidates);
        result = only < 0 ? kZorvexLayoutUnconfirmed : kZorvexOk;
    }
    PutBack(record, Route::Host, 0, host);
    if (result == kZorvexOk) {
        *start = kCandidates[only];
    }
    return result;
}

}  // namespace

int ReadSecureSplit(const DeviceRecord& record, SecureSplit* split) {
    uint64_t diskBytes = 0;
    if (GetDiskGeometryHelper(record, &diskBytes, nullptr, &split->heads, &split->sectorsPerTrack,
                              nullptr, nullptr) != kZorvexOk) {
        return kZorvexNoGeometry;
    }
    // Both sizes place writes: one reply altered on its way must not.
    uint64_t sizes = 0;
    auto capacity = [&](uint64_t* reply) {
        return VendorCombinedCapacity(record, reply) ? kZorvexOk : kZorvexNoCapacity;
    };
    if (ReadBelievedValue(&sizes, capacity, kZorvexNoCapacity) != kZorvexOk) {
        return kZorvexNoCapacity;
    }
    split->combined = sizes >> 32;
    split->publicSize = sizes & 0xFFFFFFFF;
    // A public area larger than both areas together leaves the secure area
    // no extent at all: the reply cannot be used.
    return split->publicSize > split->combined ? kZorvexNoCapacity : kZorvexOk;
}

int SizeSecureArea(const DeviceRecord& record, const SecureSplit& split, uint64_t secure) {
    uint64_t publicSize = split.combined - secure;
    if (secure > split.combined || TooSmall(publicSize) || TooSmall(secure)) {
        return kZorvexSizeDoesNotFit;
    }
    // A bridge that does not know the status command is reached through
    // the host's window only, which does not reach the secure area; any
    // other failure of the command ends the call.
    SenseData sense;
    if (!VendorSecurityStatus(record, nullptr, nullptr, &sense)) {
        if (!sense.UnknownOpcode()) {
            return kZorvexSectorUnverified;
        }
        if (secure != 0) {
            return kZorvexLayoutUnconfirmed;
        }
    }
    // With no public area the host's LBA 0 is the bridge's log sector: the
    // new boundary goes first, so that LBA 0 is the public area's again, and
    // the old one goes back on any later failure.
    bool boundaryFirst = split.publicSize == 0;
    if (boundaryFirst) {
        if (publicSize == 0) {
            return kZorvexLayoutUnconfirmed;
        }
        if (!VendorSetPartitionSize(record, static_cast<DWORD>(publicSize))) {
            return kZorvexSetSizeFailed;
        }
    }
    Undo undo(record);
    auto fail = [&](int failure) {
        undo.PutBackAll();
        if (boundaryFirst) {
            VendorSetPartitionSize(record, 0);
        }
        return failure;
    };
    uint64_t start = 0;
    if (secure != 0) {
        int found = FindPublicStart(record, true, &start);
        if (found != kZorvexOk) {
            return fail(found);
        }
        // Behind the CD-ROM area a split of the largest media can put the
        // secure table where no sector command reaches.
        if (!SectorRangeFits(start + publicSize, kSectorBytes)) {
            return fail(kZorvexSizeDoesNotFit);
        }
    }
    struct Table {
        uint64_t sectors;
        Route route;
        uint64_t lba;
        int failure;
    };
    const Table tables[] = {
        {publicSize, Route::Host, 0, kZorvexSectorUnverified},
        {secure, Route::Medium, start + publicSize, kZorvexSecureTableFailed},
    };
    for (const Table& table : tables) {
        if (table.sectors == 0) {
            continue;
        }
        Sector sector;
        AreaTable(sector, table.sectors, split);
        if (!undo.Save(table.route, table.lba) ||
            WriteVerifiedBy(table.route, record, table.lba, sector, kSectorBytes) != kZorvexOk) {
            return fail(table.failure);
        }
    }
    if (!boundaryFirst && !VendorSetPartitionSize(record, static_cast<DWORD>(publicSize))) {
        return fail(kZorvexSetSizeFailed);
    }
    return kZorvexOk;
}

int CleanSecureArea(const DeviceRecord& record, const SecureSplit& split, bool quick,
                    bool cleanPublic, HWND window, UINT message) {
    uint64_t secureBytes = (split.combined - split.publicSize) * kSectorBytes;
    uint64_t publicBytes = split.publicSize * kSectorBytes;
    if (quick) {
        secureBytes = std::min(secureBytes, kQuickLimit);
        publicBytes = std::min(publicBytes, kQuickLimit);
    }
    if (!cleanPublic) {
        publicBytes = 0;
    }
    // The secure area begins where the public area ends, and only the
    // host's LBA 0 tells where that is; with no public area LBA 0 is the log
    // sector and tells nothing. The probe may write LBA 0 only when it is
    // to be zeroed anyway.
    uint64_t start = 0;
    if (secureBytes != 0) {
        if (split.publicSize == 0) {
            return kZorvexLayoutUnconfirmed;
        }
        int found = FindPublicStart(record, publicBytes != 0, &start);
        if (found != kZorvexOk) {
            return found == kZorvexLayoutUnconfirmed ? found : kZorvexSecureCleanFailed;
        }
    }
    struct Area {
        uint64_t bytes;
        Route route;
        uint64_t firstSector;
        int failure;
    };
    const Area areas[] = {
        {secureBytes, Route::Medium, start + split.publicSize, kZorvexSecureCleanFailed},
        {publicBytes, Route::Host, 0, kZorvexPublicCleanFailed},
    };
    for (const Area& area : areas) {
        if (area.bytes != 0 && !SectorRangeFits(area.firstSector, area.bytes)) {
            return area.failure;
        }
    }
    Progress progress(record, window, message, kProgressWritingSectors, kProgressCleaningFailed);
    if (!progress.Begin(static_cast<uint32_t>((secureBytes + publicBytes) / kPiece), secureBytes)) {
        return kZorvexNotInTable;
    }
    std::vector<BYTE> zeros(kPiece, 0);
    for (const Area& area : areas) {
        progress.Rebase(area.bytes);
        for (uint64_t offset = 0; offset < area.bytes; offset += kPiece) {
            auto piece = static_cast<DWORD>(std::min<uint64_t>(area.bytes - offset, kPiece));
            uint64_t lba = area.firstSector + offset / kSectorBytes;
            if (WriteVerifiedBy(area.route, record, lba, zeros.data(), piece) != kZorvexOk) {
                progress.Fail(offset, area.failure);
                return area.failure;
            }
            progress.Step(offset);
        }
    }
    return kZorvexOk;
}

}  // namespace zorvex
