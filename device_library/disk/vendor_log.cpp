// The four sequences of the drive-vendor SMART log. The tunnel way keeps
// its sector at the guarded capacity's last LBA (moved by READ(10)/
// WRITE(10)), the pass-through way one past it (DMA EXT): disks in the
// field hold their copies there, and a mix-up shows as a difference,
// never as wrong data. A write places its sector before it writes any
// copy.
#include "disk/vendor_log.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/believed_read.h"
#include "transport/commands.h"
#include "zorvex/wire.h"

namespace zorvex {

namespace {

constexpr DWORD kTimeOutPerDevice = 5;
constexpr int kRead = 1;
constexpr int kWrite = 0;

// Twice length, zeroed: the IDENTIFY answer, then the reference copy.
bool Scratch(std::vector<BYTE>& scratch, DWORD length) {
    try {
        scratch.assign(size_t{length} * 2, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The log's sector is where two guarded answers agree: one altered on its
// way would put the block over a user's sector. The answer carries 32 bits
// and stops at FFFFFFFFh on a disk past 2^32 sectors: that capacity cannot
// be addressed, and neither that sector nor the one after it is the log's.
bool LastLba(const DeviceRecord& record, DWORD* lastLba) {
    constexpr int kUnanswered = 1;
    DWORD agreed = 0;
    int read = ReadBelievedValue(
        &agreed,
        [&](DWORD* reply) {
            uint64_t bytes = 0;
            return VendorQueryCommand(record, &bytes, reply, nullptr) ? 0 : kUnanswered;
        },
        kUnanswered);
    *lastLba = read == 0 ? agreed : 0;
    return read == 0 && agreed != 0xFFFFFFFF;
}

// The caller's block is only read by the write commands.
BYTE* Out(const BYTE* data) {
    return const_cast<BYTE*>(data);
}

// The steps both read sequences share: both logs, their comparison, the
// capacity; then the way's own sector read and the last comparison.
struct ReadWay {
    int (*identify)(const DeviceRecord&, BYTE*, DWORD, DWORD);
    int (*log)(const DeviceRecord&, int, BYTE, BYTE*, DWORD, DWORD);
    int (*sector)(const DeviceRecord&, DWORD lastLba, BYTE*, DWORD);
    int identifyCode, read88Code, readC0Code, sectorCode;
};

int ReadLog(const ReadWay& way, const DeviceRecord& record, BYTE* data, DWORD length) {
    std::vector<BYTE> scratch;
    if (!Scratch(scratch, length)) {
        return kZorvexNoRoom;
    }
    if (way.identify(record, scratch.data(), length, kTimeOutPerDevice) != 0) {
        return way.identifyCode;
    }
    if (way.log(record, kRead, wire::kVendorLogA, data, length, kTimeOutPerDevice) != 0) {
        return way.read88Code;
    }
    std::memcpy(scratch.data(), data, length);
    if (way.log(record, kRead, wire::kVendorLogB, data, length, kTimeOutPerDevice) != 0) {
        return way.readC0Code;
    }
    if (std::memcmp(scratch.data(), data, length) != 0) {
        return kZorvexLogCopiesDiffer;
    }
    DWORD last = 0;
    if (!LastLba(record, &last)) {
        return kZorvexLogCapacity;
    }
    if (!way.sector(record, last, data, length)) {
        return way.sectorCode;
    }
    return std::memcmp(scratch.data(), data, length) == 0 ? 0 : kZorvexLogSectorDiffers;
}

}  // namespace

int WriteLogByTunnel(const DeviceRecord& record, const BYTE* data, DWORD length) {
    std::vector<BYTE> scratch;
    if (!Scratch(scratch, length)) {
        return kZorvexNoRoom;
    }
    if (TunnelIdentifyCommand(record, scratch.data(), length, kTimeOutPerDevice) != 0) {
        return kZorvexLogIdentify;
    }
    // The sector is placed before any copy is written: copies written
    // without it would disagree with the one left behind.
    DWORD last = 0;
    if (!LastLba(record, &last)) {
        return kZorvexLogCapacity;
    }
    if (TunnelSmartLogCommand(record, kWrite, wire::kVendorLogA, Out(data), length,
                              kTimeOutPerDevice) != 0) {
        return kZorvexLogTunnelWrite88;
    }
    if (TunnelSmartLogCommand(record, kWrite, wire::kVendorLogB, Out(data), length,
                              kTimeOutPerDevice) != 0) {
        return kZorvexLogTunnelWriteC0;
    }
    return ScsiWrite10(record, last, data, length, 0) ? 0 : kZorvexLogSectorWrite;
}

int WriteLogByPassThrough(const DeviceRecord& record, const BYTE* data, DWORD length) {
    std::vector<BYTE> scratch;
    if (!Scratch(scratch, length)) {
        return kZorvexNoRoom;
    }
    if (SatIdentifyCommand(record, scratch.data(), length, kTimeOutPerDevice) != 0) {
        return kLogSatIdentify;
    }
    DWORD last = 0;
    if (!LastLba(record, &last)) {
        return kZorvexLogCapacity;
    }
    if (SatSmartLogCommand(record, kWrite, wire::kVendorLogA, Out(data), length,
                           kTimeOutPerDevice) != 0) {
        return kLogSatWrite88;
    }
    if (VendorSwitchCommand(record, 0, kTimeOutPerDevice) != 0) {
        return kLogSwitchOff;
    }
    // The switch goes back on whatever the write did: left off, it would
    // leave log C0h open to every later writer.
    int wroteC0 =
        SatSmartLogCommand(record, kWrite, wire::kVendorLogB, Out(data), length, kTimeOutPerDevice);
    int switchedOn = VendorSwitchCommand(record, 1, kTimeOutPerDevice);
    if (wroteC0 != 0) {
        return kLogSatWriteC0;
    }
    if (switchedOn != 0) {
        return kZorvexLogSwitchOn;
    }
    if (SatSectorCommand(record, kWrite, uint64_t{last} + 1, Out(data), length,
                         kTimeOutPerDevice) != 0) {
        return kLogSatSectorWrite;
    }
    return 0;
}

int ReadLogByTunnel(const DeviceRecord& record, BYTE* data, DWORD length) {
    static constexpr ReadWay kTunnel = {TunnelIdentifyCommand,
                                        TunnelSmartLogCommand,
                                        [](const DeviceRecord& r, DWORD last, BYTE* d, DWORD n) {
                                            return ScsiRead10(r, last, d, n, 0);
                                        },
                                        kZorvexLogIdentify,
                                        kZorvexLogTunnelRead88,
                                        kZorvexLogTunnelReadC0,
                                        kZorvexLogSectorRead};
    return ReadLog(kTunnel, record, data, length);
}

int ReadLogByPassThrough(const DeviceRecord& record, BYTE* data, DWORD length) {
    static constexpr ReadWay kPassThrough = {
        SatIdentifyCommand,
        SatSmartLogCommand,
        [](const DeviceRecord& r, DWORD last, BYTE* d, DWORD n) {
            return SatSectorCommand(r, kRead, uint64_t{last} + 1, d, n, kTimeOutPerDevice) == 0 ? 1
                                                                                                : 0;
        },
        kLogSatIdentify,
        kLogSatRead88,
        kLogSatReadC0,
        kLogSatSectorRead};
    return ReadLog(kPassThrough, record, data, length);
}

}  // namespace zorvex
