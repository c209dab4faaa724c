// The SMART exports: the drive behind a device reached through the
// bridge's tunnel (USB mass storage and CD-ROM class), the disk driver's
// SMART requests (SCSI bus) or ATA pass-through (the rest), as the
// record's bus type and class choose.
#include <cstring>

#include "api/frame.h"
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

struct SmartReads {
    int data;
    int thresholds;
};

SmartReads ReadSmart(const DeviceRecord& record, BYTE* data, BYTE* thresholds) {
    switch (RouteOf(record)) {
        case SmartRoute::Tunnel:
            return {SmartReadDataHelper(record, data),
                    SmartReadThresholdsHelper(record, thresholds)};
        case SmartRoute::Driver:
            return {SmartRcvReadData(record, data), SmartRcvReadThresholds(record, thresholds)};
        case SmartRoute::Ata:
            break;
    }
    return {AtaSmartReadData(record, data, kSectorBytes),
            AtaSmartReadThresholds(record, thresholds, kSectorBytes)};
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
        BYTE inquiry[36] = {};
        InquiryVpd(record, 0, inquiry, sizeof inquiry);
        std::memcpy(info->identification, inquiry + 8, 16);
        info->identification[16] = 0;
        BYTE data[kSectorBytes] = {};
        BYTE thresholds[kSectorBytes] = {};
        SmartReads reads = ReadSmart(record, data, thresholds);
        if (reads.data) {
            ParseSmartAttributes(data, info);
        }
        if (reads.thresholds) {
            ParseSmartThresholds(thresholds, info);
        }
        return reads.data && reads.thresholds ? 0 : kZorvexFailed;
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
