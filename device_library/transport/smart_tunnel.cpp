// SMART commands through the bridge's ATA tunnel (D8h), for USB
// mass-storage records and CD-ROM-class devices: IDENTIFY DEVICE and the
// SMART functions, each one command into a buffer of the routine's own.
// The tunnel is refused to IDE records before anything is sent.
#include <cstring>

#include "core/device_record.h"
#include "transport/commands.h"
#include "transport/smart_registers.h"

namespace zorvex {

namespace {

using namespace smart;

constexpr DWORD kSectorBytes = 512;
constexpr DWORD kTunnelSecondsPerDevice = 30;

// One tunnelled command: data in (also when there are none) into a zeroed
// buffer of its own, copied to the caller only after success.
int Tunnel(const DeviceRecord& record, BYTE features, BYTE count, BYTE lbaLow, BYTE lbaMid,
           BYTE lbaHigh, BYTE command, BYTE* buffer) {
    if (record.busType == kBusIde) {
        return 0;
    }
    AtaTaskFile taskFile{};
    const BYTE registers[7] = {features, count, lbaLow, lbaMid, lbaHigh, kDevice, command};
    std::memcpy(taskFile.current, registers, sizeof registers);
    BYTE own[kSectorBytes] = {};
    DWORD length = buffer ? kSectorBytes : 0;
    int done = VendorAtaTaskFile(record, taskFile, kAtaDataIn, buffer ? own : nullptr, length, 0,
                                 kTunnelSecondsPerDevice);
    if (done && buffer) {
        std::memcpy(buffer, own, kSectorBytes);
    }
    return done;
}

int SmartTunnel(const DeviceRecord& record, BYTE features, BYTE count, BYTE lbaLow, BYTE* buffer) {
    return Tunnel(record, features, count, lbaLow, kKeyMid, kKeyHigh, kCommand, buffer);
}

}  // namespace

DWORD SmartIdentifyHelper(const DeviceRecord& record, BYTE* buffer) {
    BYTE own[kSectorBytes];
    if (!Tunnel(record, 0, 0, 0, 0, 0, kIdentifyDevice, own)) {
        return kZorvexErrorTunnelCommand;
    }
    if (buffer) {
        std::memcpy(buffer, own, kSectorBytes);
    }
    return 0;
}

int SmartEnableHelper(const DeviceRecord& record) {
    return SmartTunnel(record, kEnable, 1, 1, nullptr);
}

DWORD SmartReturnStatusHelper(const DeviceRecord& record) {
    return SmartTunnel(record, kReturnStatus, 0, 0, nullptr) ? DWORD{0}
                                                             : DWORD{kZorvexErrorTunnelCommand};
}

int SmartReadDataHelper(const DeviceRecord& record, BYTE* buffer) {
    return buffer && SmartTunnel(record, kReadData, 1, 1, buffer);
}

int SmartShortSelfTestHelper(const DeviceRecord& record, BYTE subCommand) {
    return SmartTunnel(record, kExecuteOffline, 0, subCommand, nullptr);
}

int SmartReadThresholdsHelper(const DeviceRecord& record, BYTE* buffer) {
    return buffer && SmartTunnel(record, kReadThresholds, 1, 1, buffer);
}

}  // namespace zorvex
