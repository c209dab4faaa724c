// The emulated drive's SMART feature set (ATA command B0h): the data and
// threshold sectors in the ATA layout, the verdict of RETURN STATUS, the
// self-test on the platform clock and the two vendor logs.
#include <algorithm>
#include <cstring>

#include "emulator/bridge/ata_drive.h"
#include "platform/clock.h"

namespace emulator {

using platform::DataDirection;

namespace {

// Serves the SMART functions from the state in smart_. SmartCommand checks the key and the enabled
// flag, then picks a sector builder, the health verdict, the self-test or SmartLog by the features
// register. A self-test is no more than a length and an end time: starting one stores both, and
// SmartData turns them into the time left whenever the sector is read. The builders make a new
// sector on each call, so a change to smart_ shows in the next read.
constexpr uint32_t kSector = SparseImage::kSectorSize;
// Thirty entries of 12 bytes from byte 2 fill bytes 2 to 361, which keeps the table clear of the
// status byte at 363.
constexpr size_t kEntries = 30;
constexpr size_t kEntrySize = 12;
constexpr size_t kFirstEntry = 2;
constexpr uint16_t kStructureRevision = 0x0010;

// SMART functions, in the features register.
constexpr uint8_t kReadData = 0xD0;
constexpr uint8_t kReadThresholds = 0xD1;
constexpr uint8_t kExecuteOffline = 0xD4;
constexpr uint8_t kReadLog = 0xD5;
constexpr uint8_t kWriteLog = 0xD6;
constexpr uint8_t kEnable = 0xD8;
constexpr uint8_t kDisable = 0xD9;
constexpr uint8_t kReturnStatus = 0xDA;

// The key every SMART command carries, and the one RETURN STATUS gives
// back when a pre-failure attribute is at or below its threshold.
constexpr uint8_t kKeyMid = 0x4F;
constexpr uint8_t kKeyHigh = 0xC2;
constexpr uint8_t kFailingMid = 0xF4;
constexpr uint8_t kFailingHigh = 0x2C;

// Sector byte 363: the self-test's state, in progress with the tenths left.
constexpr int kSelfTestStatusAt = 363;
constexpr uint8_t kSelfTestRunning = 0xF0;

// The 12-bit checksum rule of ATA data structures: all 512 bytes add to 0.
void Seal(std::vector<uint8_t>& sector) {
    // The last byte is left out of the sum and then set to its negative: if the others add to
    // 0x37, it becomes 0xC9. Sealing must come last, since a later change to the sector breaks the
    // sum.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < sector.size(); ++i) {
        sum = static_cast<uint8_t>(sum + sector[i]);
    }
    sector[511] = static_cast<uint8_t>(-sum);
}

// The index must be below kEntries; both builders clamp their loops to it. Entry 1 starts at byte
// 14.
uint8_t* Entry(std::vector<uint8_t>& sector, size_t i) {
    return &sector[kFirstEntry + kEntrySize * i];
}

}  // namespace

// These values pass RETURN STATUS. Of the attributes with flag bit 0 set, 1 stands at 110 over a
// threshold of 6 and 5 at 100 over 36, while 3 has threshold 0 and is not judged.
std::vector<SmartAttribute> DefaultSmartAttributes() {
    return {
        {1, 0x000F, 110, 99, 0, 6},     {3, 0x0003, 97, 97, 0, 0},
        {4, 0x0032, 100, 100, 412, 20}, {5, 0x0033, 100, 100, 0, 36},
        {9, 0x0032, 96, 96, 3812, 0},   {12, 0x0032, 100, 100, 398, 20},
        {194, 0x0022, 38, 52, 38, 0},   {197, 0x0012, 100, 100, 0, 0},
        {199, 0x003E, 200, 200, 0, 0},
    };
}

std::vector<uint8_t> AtaDrive::SmartData() const {
    std::vector<uint8_t> sector(kSector, 0);
    sector[0] = static_cast<uint8_t>(kStructureRevision);
    sector[1] = static_cast<uint8_t>(kStructureRevision >> 8);
    // Attributes beyond the thirtieth are left out without an error.
    size_t n = std::min(smart_.attributes.size(), kEntries);
    for (size_t i = 0; i < n; ++i) {
        const SmartAttribute& a = smart_.attributes[i];
        uint8_t* e = Entry(sector, i);
        e[0] = a.id;
        e[1] = static_cast<uint8_t>(a.flags);
        e[2] = static_cast<uint8_t>(a.flags >> 8);
        e[3] = a.value;
        e[4] = a.worst;
        // The raw value takes six bytes, lowest first, so bits above 47 are dropped. The twelfth
        // byte of the entry stays zero.
        for (int b = 0; b < 6; ++b) {
            e[5 + b] = static_cast<uint8_t>(a.raw >> (8 * b));
        }
    }
    int64_t now = platform::MonotonicMicros();
    // The length test also guards the division below.
    if (smart_.selfTestEnds > now && smart_.selfTestLength > 0) {
        // A two-minute test with 30 seconds left gives 30 * 10 / 120 = 2, so the byte is 0xF2.
        // Right at the start the result can be 10, which the cap turns into 9.
        int64_t tenths = (smart_.selfTestEnds - now) * 10 / smart_.selfTestLength;
        sector[kSelfTestStatusAt] =
            static_cast<uint8_t>(kSelfTestRunning | std::min<int64_t>(tenths, 9));
    }
    sector[364] = static_cast<uint8_t>(smart_.offlineSeconds);
    sector[365] = static_cast<uint8_t>(smart_.offlineSeconds >> 8);
    sector[367] = 0x7B;  // off-line capabilities: self-tests among them
    sector[368] = 0x03;  // saves attributes over power cycles
    sector[370] = 0x01;  // error logging
    sector[372] = smart_.shortPollMinutes;
    sector[373] = smart_.extendedPollMinutes;
    // An unsealed sector keeps zero in its last byte, which lets a reader's checksum test be
    // tried.
    if (!smart_.unsealed) {
        Seal(sector);
    }
    return sector;
}

std::vector<uint8_t> AtaDrive::SmartThresholds() const {
    std::vector<uint8_t> sector(kSector, 0);
    sector[0] = static_cast<uint8_t>(kStructureRevision);
    sector[1] = static_cast<uint8_t>(kStructureRevision >> 8);
    // The same clamp and order as in SmartData, so entry i names the same attribute in both
    // sectors.
    size_t n = std::min(smart_.attributes.size(), kEntries);
    for (size_t i = 0; i < n; ++i) {
        Entry(sector, i)[0] = smart_.attributes[i].id;
        Entry(sector, i)[1] = smart_.attributes[i].threshold;
    }
    if (!smart_.unsealed) {
        Seal(sector);
    }
    return sector;
}

void AtaDrive::SmartCommand(AtaDrive& d, const AtaTaskRegisters& in, std::span<uint8_t> data,
                            AtaOutcome* out) {
    const AtaRegisters& r = in.current;
    AtaSmartState& smart = d.smart_;
    if (r.lbaMid != kKeyMid || r.lbaHigh != kKeyHigh) {
        AtaAbort(out);
        return;
    }
    if (r.features == kEnable && smart.refuseEnable) {
        AtaAbort(out);
        return;
    }
    // Handled before the enabled test below; otherwise a disabled drive could not be enabled
    // again.
    if (r.features == kEnable || r.features == kDisable) {
        smart.enabled = r.features == kEnable;
        return;
    }
    if (!smart.enabled) {
        AtaAbort(out);
        return;
    }
    // The table lets SMART through in either direction, so the direction is checked here. A larger
    // buffer is accepted and its tail left alone.
    auto sendSector = [&](const std::vector<uint8_t>& sector) {
        if (d.running_ != DataDirection::In || data.size() < sector.size()) {
            AtaAbort(out);
            return;
        }
        std::copy(sector.begin(), sector.end(), data.begin());
        out->transferred = static_cast<uint32_t>(sector.size());
    };
    switch (r.features) {
        case kReadData:
            sendSector(d.SmartData());
            return;
        case kReadThresholds:
            sendSector(d.SmartThresholds());
            return;
        case kReturnStatus: {
            // Flag bit 0 marks a pre-failure attribute, and a threshold of 0 means it cannot fail.
            // A value equal to the threshold already counts as failing, such as 36 against 36.
            bool failing = std::any_of(
                smart.attributes.begin(), smart.attributes.end(), [](const SmartAttribute& a) {
                    return (a.flags & 1) && a.threshold != 0 && a.value <= a.threshold;
                });
            // The verdict travels in the LBA registers, so this function moves no data.
            out->registers.current.lbaMid = failing ? kFailingMid : kKeyMid;
            out->registers.current.lbaHigh = failing ? kFailingHigh : kKeyHigh;
            return;
        }
        case kExecuteOffline: {
            // Off-line collection (0), the short (1) and extended (2) self-tests.
            if (r.lbaLow > 2 || (r.lbaLow != 0 && smart.refuseSelfTest)) {
                AtaAbort(out);
                return;
            }
            if (r.lbaLow != 0) {
                uint8_t minutes =
                    r.lbaLow == 1 ? smart.shortPollMinutes : smart.extendedPollMinutes;
                // Two minutes become 120,000,000 microseconds. Starting a test while one runs
                // replaces its end time, and a poll time of 0 gives a test that is never shown as
                // running.
                smart.selfTestLength = int64_t{minutes} * 60 * 1000000;
                smart.selfTestEnds = platform::MonotonicMicros() + smart.selfTestLength;
            }
            return;
        }
        case kReadLog:
        case kWriteLog:
            d.SmartLog(r, data, out);
            return;
        default:
            AtaAbort(out);
    }
}

// A log transfer moves exactly the pages the count asks for, from page 0.
void AtaDrive::SmartLog(const AtaRegisters& r, std::span<uint8_t> data, AtaOutcome* out) {
    bool write = r.features == kWriteLog;
    auto log = smart_.logs.find(r.lbaLow);
    DataDirection wanted = write ? DataDirection::Out : DataDirection::In;
    uint32_t bytes = uint32_t{r.count} * kSector;
    // The size must match exactly, and the page limit keeps both copies below within the log's
    // buffer. A count of 0 is refused here, unlike in the sector commands.
    if (log == smart_.logs.end() || r.count == 0 || r.count > AtaSmartState::kLogPages ||
        running_ != wanted || data.size() != bytes) {
        AtaAbort(out);
        return;
    }
    if (write) {
        // A write shorter than the log leaves the later pages as they were.
        std::copy(data.begin(), data.end(), log->second.begin());
    } else {
        std::copy_n(log->second.begin(), bytes, data.begin());
    }
    out->transferred = bytes;
}

}  // namespace emulator
