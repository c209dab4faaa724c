// The SMART exports: the drive behind a device reached through the
// bridge's tunnel (USB mass storage and CD-ROM class), the disk driver's
// SMART requests (SCSI bus) or ATA pass-through (the rest), as the
// record's bus type and class choose.
#include <cstring>
#include <functional>
#include <numeric>

#include "api/frame.h"
#include "core/believed_read.h"
#include "device_library/zorvex.h"
#include "disk/smart_report.h"
#include "transport/commands.h"
#include "transport/smart_registers.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

constexpr BYTE kShortSelfTest = 1;
constexpr DWORD kSectorBytes = 512;
constexpr DWORD kStatusAfterStatusPerDevice = 2;
constexpr DWORD kStatusAfterSelfTestPerDevice = 10;
constexpr BYTE kOutcomeRefused = wire::kAtaOutcomeAborted;

enum class SmartRoute { Tunnel, Driver, Ata };

// The route of the data and self-test exports; status and enable differ
// (see there).
SmartRoute RouteOf(const DeviceRecord& record) {
    if (record.busType == kBusUsb || record.deviceClass == kClassCdRom) {
        return SmartRoute::Tunnel;
    }
    return record.busType == kBusScsi ? SmartRoute::Driver : SmartRoute::Ata;
}

// How a SMART sector came back; only a sound one is parsed.
enum class Sector { Sound, Failed, Unsound };

// One read of a whole sector: nonzero when the command succeeded.
using SectorRead = std::function<int(BYTE*)>;

// The ATA data structures' rule: all 512 bytes add up to 0 (byte 511 makes
// them). One that does not is read once more.
Sector ReadSummed(const SectorRead& read, BYTE* sector) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!read(sector)) {
            return Sector::Failed;
        }
        if (std::accumulate(sector, sector + kSectorBytes, BYTE{0}) == 0) {
            return Sector::Sound;
        }
    }
    return Sector::Unsound;
}

// A SCSI-bus bridge puts its live pin word into the data at bytes 352-353
// after the drive sealed them, so no sum holds on that route: two
// consecutive reads must agree outside those bytes instead.
struct SameOutsidePinWord {
    static constexpr size_t kPinWordAt = 352;
    bool operator()(const BYTE* a, const BYTE* b, size_t length) const {
        return std::equal(a, a + kPinWordAt, b) &&
               std::equal(a + kPinWordAt + 2, a + length, b + kPinWordAt + 2);
    }
};

Sector ReadAgreeing(const SectorRead& read, BYTE* sector) {
    constexpr int kUnread = 1;
    constexpr int kDiffer = 2;
    int result = ReadBelieved(
        sector, kSectorBytes, [&](BYTE* into) { return read(into) ? 0 : kUnread; }, kDiffer,
        SameOutsidePinWord{});
    return result == 0 ? Sector::Sound : result == kDiffer ? Sector::Unsound : Sector::Failed;
}

struct SmartReads {
    Sector data;
    Sector thresholds;
};

SmartReads ReadSmart(const DeviceRecord& record, BYTE* data, BYTE* thresholds) {
    switch (RouteOf(record)) {
        case SmartRoute::Tunnel:
            return {ReadSummed([&](BYTE* into) { return SmartReadDataHelper(record, into); }, data),
                    ReadSummed([&](BYTE* into) { return SmartReadThresholdsHelper(record, into); },
                               thresholds)};
        case SmartRoute::Driver:
            return {ReadAgreeing([&](BYTE* into) { return SmartRcvReadData(record, into); }, data),
                    ReadAgreeing([&](BYTE* into) { return SmartRcvReadThresholds(record, into); },
                                 thresholds)};
        case SmartRoute::Ata:
            break;
    }
    return {
        ReadSummed([&](BYTE* into) { return AtaSmartReadData(record, into, kSectorBytes); }, data),
        ReadSummed([&](BYTE* into) { return AtaSmartReadThresholds(record, into, kSectorBytes); },
                   thresholds)};
}

int TunnelStatus(const DeviceRecord& record, unsigned char* status) {
    if (SmartReturnStatusHelper(record) != 0) {
        return kZorvexSmartCommandFailed;
    }
    BYTE answer[wire::kAtaAnswerSize] = {};
    int read = VendorAtaStatus(record, answer, sizeof answer, 0, kStatusAfterStatusPerDevice);
    if (!read) {
        return kZorvexSmartStatusUnread;
    }
    // The drive's verdict lies in the block's LBA mid/high.
    bool past =
        smart::PastThreshold(answer[wire::kAtaAnswerLbaMid], answer[wire::kAtaAnswerLbaHigh]);
    *status = past ? kZorvexSmartPastThreshold : answer[wire::kAtaAnswerOutcome];
    return 0;
}

// A self-test the drive refused shows in the block's outcome byte; so
// does one whose command failed, once the block could be read.
int TunnelSelfTest(const DeviceRecord& record) {
    int sent = SmartShortSelfTestHelper(record, kShortSelfTest);
    BYTE answer[wire::kAtaAnswerSize] = {};
    int read = VendorAtaStatus(record, answer, sizeof answer, 0, kStatusAfterSelfTestPerDevice);
    if (!read) {
        return sent ? kZorvexSmartStatusUnread : kZorvexSmartNothingAnswered;
    }
    if (!sent || answer[wire::kAtaAnswerOutcome] == kOutcomeRefused) {
        return kZorvexSmartSelfTestRefused;
    }
    return 0;
}

}  // namespace

int ZorvexSmartIdentify(int index) {
    return RunPerDevice(index, BusCheck::Any, [](const DeviceRecord& record) -> int {
        BYTE identity[kSectorBytes];
        return SmartIdentifyHelper(record, identity) == 0 ? 0 : kZorvexSmartCommandFailed;
    });
}

int ZorvexSmartEnable(int index) {
    return RunPerDevice(index, BusCheck::Any, [](const DeviceRecord& record) -> int {
        int done = 0;
        if (record.busType == kBusUsb) {
            done = SmartEnableHelper(record);
        } else if (record.busType == kBusScsi) {
            done = SmartSendEnable(record) || MiniportSmartEnable(record);
        } else {
            done = AtaSmartEnable(record);
        }
        return done ? 0 : kZorvexFailed;
    });
}

int ZorvexSmartReadData(int index, DiskLogicalInfo* info) {
    if (!info) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::Any, [info](const DeviceRecord& record) -> int {
        // The INQUIRY's text is believed as the sectors are; one that fails
        // leaves the identification zeroed and fails the read. A disk on the
        // IDE bus has no INQUIRY to send: its identification stays zeroed.
        BYTE inquiry[36] = {};
        bool inquired =
            record.busType == kBusIde ||
            ReadBelieved(
                inquiry, sizeof inquiry,
                [&](BYTE* into) {
                    return InquiryVpd(record, 0, into, sizeof inquiry) ? 0 : kZorvexFailed;
                },
                kZorvexFailed) == 0;
        std::memcpy(info->identification, inquiry + 8, 16);
        info->identification[16] = 0;
        BYTE data[kSectorBytes] = {};
        BYTE thresholds[kSectorBytes] = {};
        SmartReads reads = ReadSmart(record, data, thresholds);
        if (reads.data == Sector::Sound) {
            ParseSmartAttributes(data, info);
        }
        if (reads.thresholds == Sector::Sound) {
            ParseSmartThresholds(thresholds, info);
        }
        if (!inquired || reads.data == Sector::Failed || reads.thresholds == Sector::Failed) {
            return kZorvexFailed;
        }
        return reads.data == Sector::Sound && reads.thresholds == Sector::Sound
                   ? 0
                   : kZorvexSmartSectorUnsound;
    });
}

int ZorvexSmartGetAttributeName(int id, char* name) {
    if (!name) {
        return kZorvexBadArgument;
    }
    std::memset(name, 0, 64);
    const char* text = SmartAttributeName(id);
    std::memcpy(name, text, std::strlen(text));
    return 0;
}

int ZorvexSmartGetStatus(int index, unsigned char* status) {
    if (!status) {
        return kZorvexBadArgument;
    }
    *status = 0;
    return RunPerDevice(index, BusCheck::Any, [status](const DeviceRecord& record) -> int {
        if (record.busType == kBusUsb || record.deviceClass == kClassCdRom) {
            return TunnelStatus(record, status);
        }
        bool past = false;
        if (!AtaSmartReturnStatus(record, &past)) {
            return kZorvexSmartCommandFailed;
        }
        *status = past ? kZorvexSmartPastThreshold : 0;
        return 0;
    });
}

int ZorvexSmartShortSelfTestImm(int index) {
    return RunPerDevice(index, BusCheck::Any, [](const DeviceRecord& record) -> int {
        switch (RouteOf(record)) {
            case SmartRoute::Tunnel:
                return TunnelSelfTest(record);
            case SmartRoute::Driver:
                return SmartSendExecuteOffline(record, kShortSelfTest)
                           ? 0
                           : kZorvexSmartSelfTestRefused;
            case SmartRoute::Ata:
                break;
        }
        return AtaSmartExecuteOffline(record, kShortSelfTest) ? 0 : kZorvexSmartSelfTestRefused;
    });
}
