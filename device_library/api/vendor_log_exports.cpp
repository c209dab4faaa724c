// The drive-vendor SMART log exports: the pass-through way first, the
// tunnel way when it fails, both under the device's mutex; when both
// fail the tunnel way's code is returned, and a log switch the
// pass-through way could not put back on is returned in any case.
#include "api/frame.h"
#include "api/letter_form.h"
#include "device_library/zorvex.h"
#include "disk/vendor_log.h"

using namespace zorvex;

namespace {

constexpr int kSector = 512;

// What no command can mend is refused before any is sent: a block below
// one sector, or one that is not whole sectors.
int CheckBlock(int length, int partCode) {
    if (length < kSector) {
        return kZorvexLogIdentify;
    }
    return length % kSector == 0 ? 0 : partCode;
}

template <typename Data>
int BothWays(int index, Data data, int length, int (*passThrough)(const DeviceRecord&, Data, DWORD),
             int (*tunnel)(const DeviceRecord&, Data, DWORD), int partCode) {
    if (!data) {
        return kZorvexBadArgument;
    }
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        int refused = CheckBlock(length, partCode);
        if (refused != 0) {
            return refused;
        }
        DWORD n = static_cast<DWORD>(length);
        int first = passThrough(record, data, n);
        if (first == 0) {
            return 0;
        }
        int second = tunnel(record, data, n);
        // A switch left off leaves log C0h open to every writer: that is
        // reported whatever the tunnel way did.
        return first == kZorvexLogSwitchOn ? first : second;
    });
}

// The letter forms want a table whose first device has a letter.
int IndexOfLetter(char letter) {
    return FirstDeviceHasLetter() ? FindDeviceByLetter(letter) : -1;
}

}  // namespace

int ZorvexDurvaneSmartWriteLogPhysical(int index, const BYTE* data, int length) {
    return BothWays(index, data, length, WriteLogByPassThrough, WriteLogByTunnel,
                    kZorvexLogSectorWrite);
}

int ZorvexDurvaneSmartReadLogPhysical(int index, BYTE* data, int length) {
    return BothWays(index, data, length, ReadLogByPassThrough, ReadLogByTunnel,
                    kZorvexLogSectorRead);
}

int ZorvexDurvaneSmartWriteLog(char letter, const BYTE* data, int length) {
    return ZorvexDurvaneSmartWriteLogPhysical(IndexOfLetter(letter), data, length);
}

int ZorvexDurvaneSmartReadLog(char letter, BYTE* data, int length) {
    return ZorvexDurvaneSmartReadLogPhysical(IndexOfLetter(letter), data, length);
}
