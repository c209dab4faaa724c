// The GPIO and LED exports: the 16 pins as one word, read and driven by
// the route the record's bus type and class select.
#include "api/frame.h"
#include "chip/gpio_channel.h"
#include "core/believed_read.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "transport/commands.h"

using namespace zorvex;

namespace {

// A failed read leaves this word: every pin high, which no pressed button
// (they read low) and no lit LED can look like.
constexpr unsigned short kNoReading = 0xFFFF;

enum class GpioRoute { Ide, Vendor, Scsi, None };

GpioRoute RouteOf(const DeviceRecord& record) {
    if (record.busType == kBusIde) {
        return GpioRoute::Ide;
    }
    if (record.busType == kBusUsb || record.deviceClass == kClassCdRom) {
        return GpioRoute::Vendor;
    }
    if (record.busType == kBusScsi) {
        return GpioRoute::Scsi;
    }
    return GpioRoute::None;
}

// The pin word of a SCSI-bus bridge in its drive's SMART data, high byte
// first. The ordinary read enables SMART and reads the data by the
// driver's request, each with the miniport request as its fallback, and
// needs one enable and one read to succeed; the Velmo read ignores the
// enable and has no fallback. Both send straight to the record's handle.
int SmartDataGpioWord(const DeviceRecord& record, bool velmo, uint16_t* word) {
    constexpr int kPinWordAt = 352;
    BYTE data[1024] = {};
    int enabled = SmartSendEnable(record) || (!velmo && MiniportSmartEnable(record));
    int read = SmartRcvReadData(record, data) || (!velmo && MiniportSmartReadData(record, data));
    *word = static_cast<uint16_t>(data[kPinWordAt] << 8 | data[kPinWordAt + 1]);
    return read && (enabled || velmo) ? 0 : kZorvexFailed;
}

int SetGpioOn(const DeviceRecord& record, unsigned short mask, unsigned short value, bool velmo) {
    switch (RouteOf(record)) {
        case GpioRoute::Ide:
            return IdeWriteGpioWord(record, mask, value) ? 0 : kZorvexFailed;
        case GpioRoute::Vendor:
            return WriteGpioWord(record, mask, value) ? 0 : kZorvexFailed;
        case GpioRoute::Scsi:
            if (velmo) {
                return kZorvexFailed;
            }
            return SetGpioHelper(record, (value | ~mask) & 0xFFFFu) == 0 ? 0 : kZorvexFailed;
        default:
            return kZorvexFailed;
    }
}

int GetGpioOn(const DeviceRecord& record, unsigned short* value, bool velmo) {
    uint16_t word = kNoReading;
    int result = kZorvexFailed;
    switch (RouteOf(record)) {
        case GpioRoute::Ide:
            result = IdeReadGpioWord(record, &word) ? 0 : kZorvexFailed;
            break;
        case GpioRoute::Vendor:
            result = ReadGpioWord(record, &word) ? 0 : kZorvexFailed;
            break;
        case GpioRoute::Scsi:
            if (velmo || record.smartAccessible) {
                result = SmartDataGpioWord(record, velmo, &word);
            } else {
                result = GetGpioHelper(record, &word) == 0 ? 0 : kZorvexFailed;
            }
            break;
        default:
            break;
    }
    *value = result == 0 ? word : kNoReading;
    return result;
}

// The pins decide a check's verdict and the word written back after it.
int GetGpioBelieved(const DeviceRecord& record, unsigned short* value, bool velmo) {
    int result = ReadBelievedValue(
        value, [&](unsigned short* word) { return GetGpioOn(record, word, velmo); },
        kZorvexReadsDisagree);
    if (result != 0) {
        *value = kNoReading;
    }
    return result;
}

// The LED exports pause the polling threads around their one call.
template <typename Call>
int Paused(Call call) {
    State().pausePolling = 1;
    int result = call();
    State().pausePolling = 0;
    return result;
}

}  // namespace

int ZorvexSetGPIOPhysical(int index, unsigned short mask, unsigned short value) {
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        return SetGpioOn(record, mask, value, false);
    });
}

int ZorvexSetGPIO(char letter, unsigned short mask, unsigned short value) {
    return ZorvexSetGPIOPhysical(FindDeviceByLetter(letter), mask, value);
}

int ZorvexGetGPIOPhysical(int index, unsigned short* value) {
    if (!value) {
        return kZorvexBadArgument;
    }
    *value = kNoReading;
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        return GetGpioBelieved(record, value, false);
    });
}

int ZorvexGetGPIO(char letter, unsigned short* value) {
    return ZorvexGetGPIOPhysical(FindDeviceByLetter(letter), value);
}

int ZorvexSetGPIOPhysicalVelmo(int index, unsigned short mask, unsigned short value) {
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        return SetGpioOn(record, mask, value, true);
    });
}

int ZorvexGetGPIOPhysicalVelmo(int index, unsigned short* value) {
    if (!value) {
        return kZorvexBadArgument;
    }
    *value = kNoReading;
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        return GetGpioBelieved(record, value, true);
    });
}

int ZorvexGPIOSendDiskSize(char letter, unsigned char level) {
    return RunPerDevice(FindDeviceByLetter(letter), BusCheck::Any,
                        [&](const DeviceRecord& record) -> int {
                            GpioRoute route = RouteOf(record);
                            if (route != GpioRoute::Vendor) {
                                return kZorvexFailed;
                            }
                            return VendorGpioDiskSize(record, level) ? 0 : kZorvexFailed;
                        });
}

int ZorvexDisplayLedLight(char letter, unsigned short value) {
    return Paused([&] { return ZorvexSetGPIO(letter, 0x00F0, value); });
}

int ZorvexDisplayLedLight2Port(char letter, unsigned short value) {
    return Paused([&] { return ZorvexSetGPIO(letter, 0x0D01, value); });
}

int ZorvexDisplay8LedLight(char letter, unsigned short percent) {
    if (percent > 100) {
        return kZorvexBadArgument;
    }
    return Paused(
        [&] { return ZorvexGPIOSendDiskSize(letter, static_cast<unsigned char>(percent)); });
}
