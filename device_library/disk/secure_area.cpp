// Sizing and cleaning the secure area: the public area's table where the
// host reads its LBA 0, the secure area's at its first medium sector,
// found by believed reads of the host's LBA 0 and of the sectors it can
// be, or, where those cannot tell, by what a marker written there changes.
#include "disk/secure_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/progress.h"
#include "core/believed_read.h"
#include "disk/partition.h"
#include "disk/put_back.h"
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

// The host's addressing (READ(10)/WRITE(10) on logical unit 0), and the
// medium's (the vendor sector commands).
const SectorRoute kHost = SectorRoute::Host(0);
const SectorRoute kMedium = SectorRoute::Medium();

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

// Whether an area of `bytes` from `offset` sectors behind one of the
// candidates could be reached at all: what neither could is refused before
// anything is read or written.
bool FitsBehindACandidate(uint64_t offset, uint64_t bytes) {
    return std::any_of(std::begin(kCandidates), std::end(kCandidates), [&](uint64_t candidate) {
        return SectorRangeFits(candidate + offset, bytes);
    });
}

// One sector by the library's read rule: kZorvexOk, kZorvexSectorUnverified
// (its last read failed) or kZorvexReadsDisagree.
int ReadBelievedSector(const DeviceRecord& record, SectorRoute route, uint64_t lba, BYTE* sector) {
    return BelieveSectors(record, route, lba, sector, kSectorBytes, false, kZorvexSectorUnverified,
                          nullptr);
}

// Verified writes, in pieces, by the route's command pair.
int WriteVerifiedBy(SectorRoute route, const DeviceRecord& record, uint64_t lba, const BYTE* data,
                    DWORD bytes) {
    return route.addressing == SectorRoute::Addressing::Host
               ? WriteSectorsScsiHelper(record, lba, data, bytes, nullptr, 0)
               : WriteSectorsVendorHelper(record, lba, data, bytes, nullptr, 0);
}

// The sectors a sizing wrote over, each believed before, each put back the
// way it was read and read back, the last first (the host's LBA 0 may also
// be the secure table's sector).
class Undo {
public:
    explicit Undo(const DeviceRecord& record) : record_(record) {}
    // A sector about to be written over by `route`: its copy is believed
    // here, or is one the call believed already. `notPutBack` names it.
    int Save(SectorRoute route, uint64_t lba, int notPutBack, const BYTE* believed = nullptr) {
        Saved saved{route, lba, notPutBack, false, {}};
        if (believed) {
            std::memcpy(saved.before, believed, kSectorBytes);
        } else if (int read = ReadBelievedSector(record_, route, lba, saved.before)) {
            return read;
        }
        saved_.push_back(saved);
        return kZorvexOk;
    }
    // The write over the sector saved last was acknowledged.
    void Overwritten() { saved_.back().overwritten = true; }
    // kZorvexOk, or the code of the sector saved first (the host's LBA 0
    // before the secure table's) of those that are not back.
    int PutBackAll() {
        int result = kZorvexOk;
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (PutBackSectors(record_, it->route, it->lba, it->before, kSectorBytes, false,
                               it->overwritten, nullptr) == PutBack::NotBack) {
                result = it->notPutBack;
            }
        }
        saved_.clear();
        return result;
    }

private:
    struct Saved {
        SectorRoute route;
        uint64_t lba;
        int notPutBack;
        bool overwritten;
        Sector before;
    };
    const DeviceRecord& record_;
    std::vector<Saved> saved_;
};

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

// What the probe found: the medium sector the host reads as LBA 0, and the
// host's LBA 0 as believed before anything was written (and as it reads
// back again after a marker).
struct PublicStart {
    uint64_t start = 0;
    Sector host = {};
};

// The medium sector the host reads as LBA 0, while the public area has
// sectors (with none, LBA 0 is the bridge's first log sector). The host's
// LBA 0 and both candidates are believed first; where LBA 0 holds
// something (not zeros) that exactly one candidate holds, that one is it,
// and nothing is written. Where the reads cannot tell (both candidates
// hold it) and mayWrite, a marker written at LBA 0 must read back at
// exactly one candidate; a marker differs from both candidates in two
// bytes, so one altered read cannot show it where it is not. LBA 0 then
// gets back what it held, read back and compared. kZorvexOk;
// kZorvexLayoutUnconfirmed (nothing decided, or the reads do not agree);
// kZorvexSectorUnverified (a command failed); kZorvexHostZeroNotPutBack
// (the marker may still be there). On every answer but the last, LBA 0
// holds what it held.
int FindPublicStart(const DeviceRecord& record, bool mayWrite, PublicStart* found) {
    Sector candidates[kCandidateCount];
    int read = ReadBelievedSector(record, kHost, 0, found->host);
    for (int i = 0; read == kZorvexOk && i < kCandidateCount; ++i) {
        read = ReadBelievedSector(record, kMedium, kCandidates[i], candidates[i]);
    }
    if (read != kZorvexOk) {
        return read == kZorvexReadsDisagree ? kZorvexLayoutUnconfirmed : kZorvexSectorUnverified;
    }
    const BYTE* host = found->host;
    bool zeros = std::all_of(host, host + kSectorBytes, [](BYTE b) { return b == 0; });
    int only = OnlyCandidateHolding(host, candidates);
    if (only >= 0 && !zeros) {
        found->start = kCandidates[only];
        return kZorvexOk;
    }
    // LBA 0 holding what no candidate holds lies somewhere else.
    if (!mayWrite || (!Same(host, candidates[0]) && !Same(host, candidates[1]))) {
        return kZorvexLayoutUnconfirmed;
    }
    Sector marker;
    MakeMarker(host, candidates, marker);
    bool overwritten = kHost.Write(record, 0, marker, kSectorBytes);
    int result = kZorvexSectorUnverified;
    if (overwritten && kMedium.Read(record, kCandidates[0], candidates[0], kSectorBytes) &&
        kMedium.Read(record, kCandidates[1], candidates[1], kSectorBytes)) {
        only = OnlyCandidateHolding(marker, candidates);
        result = only < 0 ? kZorvexLayoutUnconfirmed : kZorvexOk;
    }
    if (PutBackSectors(record, kHost, 0, host, kSectorBytes, false, overwritten, nullptr) ==
        PutBack::NotBack) {
        return kZorvexHostZeroNotPutBack;
    }
    if (result == kZorvexOk) {
        found->start = kCandidates[only];
    }
    return result;
}

// The bridge's answer to the status command, as the sizing needs it.
struct SecurityState {
    BYTE passwords;  // nonzero: a password is set
    BYTE open;       // checked since power-up
};
constexpr int kStatusUnknown = 1;  // the bridge does not know the command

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
    if (secure > split.combined || TooSmall(publicSize) || TooSmall(secure) ||
        (secure != 0 && !FitsBehindACandidate(publicSize, kSectorBytes))) {
        return kZorvexSizeDoesNotFit;
    }
    // A bridge that does not know the status command is reached through
    // the host's window only, which does not reach the secure area; any
    // other failure of the command ends the call. A bridge whose password
    // is set and not checked refuses the new boundary: its answer says so
    // before anything is written.
    SecurityState state{};
    int status = ReadBelievedValue(
        &state,
        [&](SecurityState* reply) {
            BYTE passwords = 0;
            int open = 0;
            SenseData sense;
            if (!VendorSecurityStatus(record, &passwords, &open, &sense)) {
                return sense.UnknownOpcode() ? kStatusUnknown : kZorvexSectorUnverified;
            }
            *reply = {passwords, static_cast<BYTE>(open != 0)};
            return 0;
        },
        kZorvexSectorUnverified, [](int failure) { return failure == kStatusUnknown; });
    if (status == kStatusUnknown) {
        if (secure != 0) {
            return kZorvexLayoutUnconfirmed;
        }
    } else if (status != kZorvexOk) {
        return kZorvexSectorUnverified;
    } else if (state.passwords != 0 && !state.open) {
        return kZorvexSetSizeFailed;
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
    // The sectors go back first, while LBA 0 is still where they were
    // written; then the old boundary, which decides what the host reads at
    // LBA 0, sent twice at most.
    auto fail = [&](int failure) {
        int back = undo.PutBackAll();
        if (boundaryFirst && !VendorSetPartitionSize(record, 0) &&
            !VendorSetPartitionSize(record, 0) && back == kZorvexOk) {
            back = kZorvexHostZeroNotPutBack;
        }
        return back != kZorvexOk ? back : failure;
    };
    PublicStart found;
    const bool probed = secure != 0;
    if (probed) {
        int probe = FindPublicStart(record, true, &found);
        if (probe != kZorvexOk) {
            return fail(probe);
        }
        // Behind the CD-ROM area a split of the largest media can put the
        // secure table where no sector command reaches.
        if (!SectorRangeFits(found.start + publicSize, kSectorBytes)) {
            return fail(kZorvexSizeDoesNotFit);
        }
    }
    struct Table {
        uint64_t sectors;
        SectorRoute route;
        uint64_t lba;
        int failure;
        int notPutBack;
        const BYTE* believed;  // the copy the probe believed already
    };
    const Table tables[] = {
        {publicSize, kHost, 0, kZorvexSectorUnverified, kZorvexHostZeroNotPutBack,
         probed ? found.host : nullptr},
        {secure, kMedium, found.start + publicSize, kZorvexSecureTableFailed,
         kZorvexSecureTableNotPutBack, nullptr},
    };
    for (const Table& table : tables) {
        if (table.sectors == 0) {
            continue;
        }
        Sector sector;
        AreaTable(sector, table.sectors, split);
        if (undo.Save(table.route, table.lba, table.notPutBack, table.believed) != kZorvexOk) {
            return fail(table.failure);
        }
        int written = WriteVerifiedBy(table.route, record, table.lba, sector, kSectorBytes);
        if (written != kZorvexSectorWriteFailed) {
            undo.Overwritten();
        }
        if (written != kZorvexOk) {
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
    // What can be refused without the secure area's start is refused
    // before the probe reads or writes anything: an area no start lets a
    // command reach, a progress window whose device left the table.
    if (secureBytes != 0) {
        if (split.publicSize == 0) {
            return kZorvexLayoutUnconfirmed;
        }
        if (!FitsBehindACandidate(split.publicSize, secureBytes)) {
            return kZorvexSecureCleanFailed;
        }
    }
    if (publicBytes != 0 && !SectorRangeFits(0, publicBytes)) {
        return kZorvexPublicCleanFailed;
    }
    DWORD index = 0;
    if (window && message != 0 && !FindDeviceIndexByHandle(record, &index)) {
        return kZorvexNotInTable;
    }
    // The secure area begins where the public area ends, and only the
    // host's LBA 0 tells where that is; with no public area LBA 0 is the log
    // sector and tells nothing. The probe may write LBA 0 only when it is
    // to be zeroed anyway.
    uint64_t start = 0;
    if (secureBytes != 0) {
        PublicStart found;
        int probe = FindPublicStart(record, publicBytes != 0, &found);
        if (probe == kZorvexLayoutUnconfirmed || probe == kZorvexHostZeroNotPutBack) {
            return probe;
        }
        if (probe != kZorvexOk) {
            return kZorvexSecureCleanFailed;
        }
        start = found.start;
    }
    struct Area {
        uint64_t bytes;
        SectorRoute route;
        uint64_t firstSector;
        int failure;
    };
    const Area areas[] = {
        {secureBytes, kMedium, start + split.publicSize, kZorvexSecureCleanFailed},
        {publicBytes, kHost, 0, kZorvexPublicCleanFailed},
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
