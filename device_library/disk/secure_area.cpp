// Sizing and cleaning the secure area behind the CD-ROM image area.
#include "disk/secure_area.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/progress.h"
#include "disk/partition.h"
#include "transport/command_frame.h"
#include "transport/commands.h"

namespace zorvex {

namespace {

constexpr DWORD kPiece = 0x10000;
constexpr uint64_t kQuickLimit = 0x8000000;  // quick cleaning: each area's first 128 MiB
constexpr BYTE kFat32Type = 0x06;

using SectorWrite = int (*)(const DeviceRecord&, uint64_t, const BYTE*, DWORD, HWND, UINT);
using SectorRead = int (*)(const DeviceRecord&, uint64_t, BYTE*, DWORD);

int ScsiReadSector(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD length) {
    return ScsiRead10(record, lba, buffer, length, 0);
}

// One command set for the tables: the vendor sector commands, or WRITE(10)
// and READ(10) on a bridge that does not know the security-status command.
struct TableRoute {
    SectorWrite write;
    SectorRead read;
};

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

// A table written where another sector stood, and that sector as it was.
struct SavedSector {
    uint64_t lba;
    BYTE before[kSectorBytes];
};

}  // namespace

int ReadSecureSplit(const DeviceRecord& record, SecureSplit* split) {
    uint64_t diskBytes = 0;
    if (GetDiskGeometryHelper(record, &diskBytes, nullptr, &split->heads, &split->sectorsPerTrack,
                              nullptr, nullptr) != kZorvexOk) {
        return kZorvexNoGeometry;
    }
    uint64_t sizes = 0;
    if (!VendorCombinedCapacity(record, &sizes)) {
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
    struct Table {
        uint64_t sectors;
        uint64_t lba;
        int failure;
    };
    const Table tables[] = {
        {publicSize, kIsoImageSectors, kZorvexSectorUnverified},
        {secure, kIsoImageSectors + publicSize, kZorvexSecureTableFailed},
    };
    // Behind the CD-ROM area a split of the largest media can put the
    // secure table where no sector command reaches.
    for (const Table& table : tables) {
        if (table.sectors != 0 && !SectorRangeFits(table.lba, kSectorBytes)) {
            return kZorvexSizeDoesNotFit;
        }
    }
    // Only a bridge that does not know the status command takes the tables
    // by WRITE(10); any other failure must not send them elsewhere.
    SenseData sense;
    TableRoute route{WriteSectorsVendorHelper, VendorReadSectors};
    if (!VendorSecurityStatus(record, nullptr, nullptr, &sense)) {
        if (!sense.UnknownOpcode()) {
            return kZorvexSectorUnverified;
        }
        route = {WriteSectorsScsiHelper, ScsiReadSector};
    }
    std::vector<SavedSector> saved;
    auto restore = [&](int failure) {
        for (const SavedSector& s : saved) {
            route.write(record, s.lba, s.before, kSectorBytes, nullptr, 0);
        }
        return failure;
    };
    for (const Table& table : tables) {
        if (table.sectors == 0) {
            continue;
        }
        SavedSector s{table.lba, {}};
        if (!route.read(record, s.lba, s.before, kSectorBytes)) {
            return restore(table.failure);
        }
        BYTE sector[kSectorBytes];
        AreaTable(sector, table.sectors, split);
        saved.push_back(s);
        if (route.write(record, table.lba, sector, kSectorBytes, nullptr, 0) != kZorvexOk) {
            return restore(table.failure);
        }
    }
    if (!VendorSetPartitionSize(record, static_cast<DWORD>(publicSize))) {
        return restore(kZorvexSetSizeFailed);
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
    struct Area {
        uint64_t bytes;
        uint64_t firstSector;
        int failure;
    };
    const Area areas[] = {
        {secureBytes, kIsoImageSectors + split.publicSize, kZorvexSecureCleanFailed},
        {publicBytes, kIsoImageSectors, kZorvexPublicCleanFailed},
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
            if (WriteSectorsVendorHelper(record, lba, zeros.data(), piece, nullptr, 0) !=
                kZorvexOk) {
                progress.Fail(offset, area.failure);
                return area.failure;
            }
            progress.Step(offset);
        }
    }
    return kZorvexOk;
}

}  // namespace zorvex
