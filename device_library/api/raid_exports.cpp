// The RAID exports: the mode record in the serial flash, the pair's state
// as the bridge reports it, and a RAID1 rebuild over a range of sectors.
// The device's kind is checked after the mutex wait.
#include <algorithm>

#include "api/frame.h"
#include "api/letter_form.h"
#include "chip/progress.h"
#include "chip/raid_record.h"
#include "device_library/zorvex.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

// Queries and the mode write go through RaidQuery, which runs their work under RunPerDevice once
// the device proves to be USB with a flash part. The rebuild checks its sector range first, then
// runs Recover under the same frame, needing only the bus type. Recover cuts the range into steps,
// sends one command for each and reports to the caller's window through Progress. Letter forms
// forward to the index forms.
constexpr uint64_t kLbaLimit = uint64_t{1} << 48;
constexpr DWORD kStep = wire::kRaidRecoveryStep;

// The mode and the queries need a USB bridge with a serial flash; the
// recovery only the bus.
bool RaidDevice(const DeviceRecord& record, bool withFlash) {
    // The flash part matters only when withFlash is set, so a USB bridge without one can still run
    // a rebuild.
    return record.busType == kBusUsb && (!withFlash || record.hasFlashPart);
}

// BusCheck::Any leaves the bus test to RaidDevice inside the frame. A USB bridge without a flash
// part therefore also gets kZorvexNotUsb.
template <typename Work>
int RaidQuery(int index, Work work) {
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) -> int {
        return RaidDevice(record, true) ? work(record) : kZorvexNotUsb;
    });
}

// One F5h per step of at most 8000h sectors; each report carries the
// share done before its step.
int Recover(const DeviceRecord& record, uint64_t start, DWORD count, int option, HWND window,
            UINT message) {
    Progress progress(record, window, message, kProgressRaidRecovery, kProgressRaidRecoveryFailed);
    // The step count is rounded up: 100000 sectors give (100000 + 32767) / 32768 = 4 steps.
    // Widening to 64 bits first keeps the sum from wrapping for counts near the DWORD limit.
    if (!progress.Begin(static_cast<uint32_t>((uint64_t{count} + kStep - 1) / kStep), count)) {
        return kZorvexNotInTable;
    }
    // The counter is 64 bits wide because a DWORD could wrap before reaching a count such as
    // FFFFFFFFh, and the loop would not end. A count of 0 sends no command.
    for (uint64_t done = 0; done < count; done += kStep) {
        // The last step takes what is left: for 100000 sectors, three steps of 32768 and one of
        // 1696.
        DWORD step = static_cast<DWORD>(std::min<uint64_t>(count - done, kStep));
        uint64_t lba = start + done;
        // The address is split into its low 32 bits and the rest. The caller's range check keeps
        // it below 2^48, so the upper part fits in 16 bits.
        if (!VendorRaid1Recovery(record, static_cast<DWORD>(lba), static_cast<DWORD>(lba >> 32),
                                 step, static_cast<BYTE>(option))) {
            // The first failed step ends the rebuild. Steps already sent are not undone, and done
            // tells how many sectors they covered.
            progress.Fail(done, kZorvexRaidRecoveryFailed);
            return kZorvexRaidRecoveryFailed;
        }
        // For 100000 sectors the reports carry 0, 32768, 65536 and 98304, so the last one is still
        // short of the full count.
        progress.Step(done);
    }
    return kZorvexOk;
}

}  // namespace

int ZorvexSetRaidModePhysical(int index, BYTE mode, HWND progress, UINT message) {
    return RaidQuery(index, [&](const DeviceRecord& record) -> int {
        // The result is passed through as it is, not mapped to one failure code as in the queries.
        return WriteRaidModeRecord(record, mode, progress, message);
    });
}

int ZorvexSetRaidMode(char letter, BYTE mode, HWND progress, UINT message) {
    return ByLetter<ZorvexSetRaidModePhysical>(letter, mode, progress, message);
}

int ZorvexGetRaidModePhysical(int index, BYTE* mode1, BYTE* mode2) {
    // Both pointers are required, and they are checked before any wait for the device.
    if (!mode1 || !mode2) {
        return kZorvexBadArgument;
    }
    return RaidQuery(index, [&](const DeviceRecord& record) -> int {
        // The answer goes into a zeroed local first, so a failed command leaves the caller's
        // outputs untouched.
        RaidInfo info{};
        if (!VendorGetRaidInfo(record, &info)) {
            return kZorvexRaidModeFailed;
        }
        *mode1 = info.mode;
        *mode2 = info.mode2;
        return kZorvexOk;
    });
}

int ZorvexGetRaidMode(char letter, BYTE* mode1, BYTE* mode2) {
    return ByLetter<ZorvexGetRaidModePhysical>(letter, mode1, mode2);
}

int ZorvexGetRaidEachDiskSizePhysical(int index, uint64_t* size1, uint64_t* size2, WORD* word1,
                                      WORD* word2) {
    if (!size1 || !size2 || !word1 || !word2) {
        return kZorvexBadArgument;
    }
    return RaidQuery(index, [&](const DeviceRecord& record) -> int {
        RaidInfo info{};
        // All four outputs come from this one answer, so the sizes and words belong to the same
        // reading.
        if (!VendorGetRaidInfo(record, &info)) {
            return kZorvexRaidSizesFailed;
        }
        *size1 = info.size1;
        *size2 = info.size2;
        *word1 = info.word1;
        *word2 = info.word2;
        return kZorvexOk;
    });
}

int ZorvexGetRaidEachDiskSize(char letter, uint64_t* size1, uint64_t* size2, WORD* word1,
                              WORD* word2) {
    return ByLetter<ZorvexGetRaidEachDiskSizePhysical>(letter, size1, size2, word1, word2);
}

int ZorvexGetFwAutoRaid1RecoveryConditionPhysical(int index, DWORD* condition, BYTE* condition2,
                                                  uint64_t* value1, WORD* word1, uint64_t* value2,
                                                  WORD* word2) {
    if (!condition || !condition2 || !value1 || !word1 || !value2 || !word2) {
        return kZorvexBadArgument;
    }
    return RaidQuery(index, [&](const DeviceRecord& record) -> int {
        AutoRaid1Condition answer{};
        if (!VendorGetAutoRaid1Condition(record, &answer)) {
            return kZorvexRaidConditionFailed;
        }
        *condition = answer.byte0;
        *condition2 = answer.byte1;
        *value1 = answer.size1;
        *word1 = answer.word1;
        *value2 = answer.size2;
        *word2 = answer.word2;
        return kZorvexOk;
    });
}

int ZorvexGetFwAutoRaid1RecoveryCondition(char letter, DWORD* condition, BYTE* condition2,
                                          uint64_t* value1, WORD* word1, uint64_t* value2,
                                          WORD* word2) {
    return ByLetter<ZorvexGetFwAutoRaid1RecoveryConditionPhysical>(letter, condition, condition2,
                                                                   value1, word1, value2, word2);
}

int ZorvexSetRaid1RecoveryPhysical(int index, uint64_t startLba, DWORD sectorCount, int option,
                                   HWND progress, UINT message) {
    // The command carries 48 address bits: a range past them would be
    // sent cut short, onto the wrong sectors.
    if (startLba >= kLbaLimit || kLbaLimit - startLba < sectorCount) {
        // The start is tested first so that the subtraction cannot wrap, and subtracting avoids an
        // overflowing sum. With a start of 2^48 - 8, a count of 8 passes and 9 is refused.
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) -> int {
        if (!RaidDevice(record, false)) {
            return kZorvexNotUsb;
        }
        // The whole rebuild runs inside this one RunPerDevice call, so other callers of the device
        // wait until its last step; the largest count takes 131072 steps.
        return Recover(record, startLba, sectorCount, option, progress, message);
    });
}

int ZorvexSetRaid1Recovery(char letter, uint64_t startLba, DWORD sectorCount, int option,
                           HWND progress, UINT message) {
    return ByLetter<ZorvexSetRaid1RecoveryPhysical>(letter, startLba, sectorCount, option, progress,
                                                    message);
}
