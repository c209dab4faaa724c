// Believed copies and put-backs that are read again.
#include "disk/put_back.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "chip/progress.h"
#include "core/believed_read.h"
#include "transport/commands.h"

namespace zorvex {

namespace {

constexpr DWORD kPiece = 65536;

// Needs offset below bytes, or the unsigned subtraction wraps. For 100000 bytes the pieces are
// 65536 and then 34464.
DWORD PieceAt(uint64_t offset, uint64_t bytes) {
    return static_cast<DWORD>(std::min<uint64_t>(kPiece, bytes - offset));
}

void Step(Progress* progress, uint64_t offset) {
    if (progress) {
        progress->Step(offset);
    }
}

}  // namespace

bool SectorRoute::Read(const DeviceRecord& record, uint64_t lba, BYTE* buffer, DWORD bytes) const {
    return (addressing == Addressing::Host ? ScsiRead10(record, lba, buffer, bytes, lun)
                                           : VendorReadSectors(record, lba, buffer, bytes)) != 0;
}

bool SectorRoute::Write(const DeviceRecord& record, uint64_t lba, const BYTE* data,
                        DWORD bytes) const {
    return (addressing == Addressing::Host ? ScsiWrite10(record, lba, data, bytes, lun)
                                           : VendorWriteSectors(record, lba, data, bytes)) != 0;
}

int BelieveSectors(const DeviceRecord& record, SectorRoute route, uint64_t lba, BYTE* copy,
                   uint64_t bytes, bool holdsFirstRead, int unread, Progress* progress) {
    for (uint64_t offset = 0; offset < bytes; offset += kPiece) {
        const DWORD size = PieceAt(offset, bytes);
        BYTE* piece = copy + offset;
        // A full piece advances the address by 128 sectors.
        const uint64_t at = lba + offset / 512;
        // Set anew for each piece, so every piece can offer its own part of the earlier read once.
        bool firstGiven = holdsFirstRead;
        int believed = ReadBelieved(
            piece, size,
            [&](BYTE* into) {
                if (firstGiven) {
                    // Cleared before the copy is handed over, so the next call for this piece goes
                    // to the device and the same bytes cannot agree with themselves.
                    firstGiven = false;
                    std::memcpy(into, piece, size);
                    return 0;
                }
                return route.Read(record, at, into, size) ? 0 : unread;
            },
            kZorvexReadsDisagree);
        if (believed != kZorvexOk) {
            // Stops at the first unsettled piece, without a step for it; the pieces behind it have
            // not been believed.
            return believed;
        }
        Step(progress, offset);
    }
    return kZorvexOk;
}

PutBack PutBackSectors(const DeviceRecord& record, SectorRoute route, uint64_t lba,
                       const BYTE* copy, uint64_t bytes, bool written, bool overwritten,
                       Progress* progress) {
    std::vector<BYTE> readBack(static_cast<size_t>(std::min<uint64_t>(kPiece, bytes)));
    bool differs = false;
    bool unread = false;
    for (uint64_t offset = 0; offset < bytes; offset += kPiece) {
        const DWORD size = PieceAt(offset, bytes);
        const BYTE* piece = copy + offset;
        const uint64_t at = lba + offset / 512;
        // Starts as Unread, so a piece whose writes are both refused, and which is therefore never
        // read, ends as Unread.
        enum { Same, Different, Unread } last = Unread;
        bool copyAcknowledged = written;
        for (int attempt = 0; attempt < 2 && last != Same; ++attempt) {
            // When the caller has already written the copy, the first attempt only reads, and a
            // write is sent only if that read fails or differs. Otherwise both attempts write
            // first.
            if (attempt > 0 || !written) {
                if (!route.Write(record, at, piece, size)) {
                    // Skips the read-back but keeps the earlier finding: Different from the first
                    // attempt stays Different when the second write is refused.
                    continue;
                }
                copyAcknowledged = true;
            }
            if (route.Read(record, at, readBack.data(), size)) {
                last = std::memcmp(readBack.data(), piece, size) == 0 ? Same : Different;
            }
        }
        // Unread: the last write the device acknowledged there tells.
        if (last == Unread && !copyAcknowledged && overwritten) {
            // With both writes refused and an earlier foreign write acknowledged, the piece counts
            // as not back; without that foreign write it stays Unread.
            last = Different;
        }
        // Findings are gathered rather than returned at once, so a bad piece does not keep later
        // ones from being restored.
        differs = differs || last == Different;
        unread = unread || last == Unread;
        Step(progress, offset);
    }
    // One differing piece outweighs any number of unread ones, so Untold means that no piece was
    // found different.
    if (differs) {
        return PutBack::NotBack;
    }
    return unread ? PutBack::Untold : PutBack::Back;
}

}  // namespace zorvex
