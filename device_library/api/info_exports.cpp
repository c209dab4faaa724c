// What a device in the table is: chip, chip-information block, instance
// ids, INQUIRY data, letters, USB ids and USB port.
#include <cstring>

#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "discovery/table_routines.h"
#include "transport/commands.h"
#include "win32/sync.h"
#include "zorvex/wire.h"

using namespace zorvex;

namespace {

// The letter form of an index export.
template <typename IndexForm, typename... Args>
int ByLetter(IndexForm form, char letter, Args... args) {
    // The lookup result is tested here, so a letter that no device has answers kZorvexBadArgument
    // and the index form never runs. The arguments are passed by value; output pointers still
    // point at the caller's variables.
    int index = FindDeviceByLetter(letter);
    return index < 0 ? kZorvexBadArgument : form(index, args...);
}

}  // namespace

// Both values come from the record the table already holds, so this body sends no command to the
// device. The vendor goes in the upper half of the chip word and the model in the lower: vendor
// 0x1234 with model 0x5678 gives 0x12345678.
int ZorvexGetChipInfoPhysical(int index, DWORD* chipWord, DWORD* firmwareVersion) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // Both outputs are required, and they are tested before either is written, so a refused
        // call leaves the caller's variables as they were.
        if (!chipWord || !firmwareVersion) {
            return kZorvexBadArgument;
        }
        *chipWord = static_cast<DWORD>(record.bridgeVendor) << 16 | record.bridgeModel;
        *firmwareVersion = record.firmwareVersion;
        return 0;
    });
}

int ZorvexGetChipInfo(char letter, DWORD* chipWord, DWORD* firmwareVersion) {
    return ByLetter(ZorvexGetChipInfoPhysical, letter, chipWord, firmwareVersion);
}

int ZorvexGetChipInfoDataPhysical(int index, BYTE* data) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        if (!data) {
            return kZorvexBadArgument;
        }
        // The export takes no length, so the caller's block must have room for the 30 bytes asked
        // for here. The helper's result is passed on as the answer.
        return ReadBelievedChipInfo(record, data, 30);
    });
}

int ZorvexGetChipInfoData(char letter, BYTE* data) {
    return ByLetter(ZorvexGetChipInfoDataPhysical, letter, data);
}

int ZorvexGetInstanceIDPhysical(int index, char* instanceId, DWORD instanceIdSize,
                                char* interfaceId, DWORD interfaceIdSize) {
    // Each text is optional: a null pointer skips both its length test and its copy, so a caller
    // can ask for one of the two alone.
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // Lengths are measured with a bound of kIdLength, so a field that is filled to its end
        // without a terminator is not read past.
        size_t idLength = strnlen(record.instanceId, kIdLength);
        size_t interfaceLength = strnlen(record.pathId, kIdLength);
        // Both texts are tested before either is copied, so kZorvexNoRoom means that neither
        // buffer was touched.
        if ((instanceId && idLength > instanceIdSize) ||
            (interfaceId && interfaceLength > interfaceIdSize)) {
            return kZorvexNoRoom;
        }
        if (instanceId) {
            std::memcpy(instanceId, record.instanceId, idLength);
            instanceId[idLength] = 0;
        }
        if (interfaceId) {
            std::memcpy(interfaceId, record.pathId, interfaceLength);
            interfaceId[interfaceLength] = 0;
        }
        return 0;
    });
}

int ZorvexGetInstanceID(char letter, char* instanceId, DWORD instanceIdSize, char* interfaceId,
                        DWORD interfaceIdSize) {
    return ByLetter(ZorvexGetInstanceIDPhysical, letter, instanceId, instanceIdSize, interfaceId,
                    interfaceIdSize);
}

int ZorvexInquiryPhysical(int index, BYTE* buffer, int length) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) {
        // Buffer and length go to the helper as they came, and its result is the export's answer.
        return InquiryHelper(record, buffer, length);
    });
}

int ZorvexInquiry(char letter, BYTE* buffer, int length) {
    return ByLetter(ZorvexInquiryPhysical, letter, buffer, length);
}

int ZorvexGetCustomerVidPidPhysical(int index, unsigned short* vid, unsigned short* pid) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // Unlike the port information below, this pair cannot be asked for by halves: one null
        // pointer refuses the call.
        if (!vid || !pid) {
            return kZorvexBadArgument;
        }
        *vid = record.usbVendorId;
        *pid = record.usbProductId;
        return 0;
    });
}

int ZorvexGetCustomerVidPid(char letter, unsigned short* vid, unsigned short* pid) {
    return ByLetter(ZorvexGetCustomerVidPidPhysical, letter, vid, pid);
}

int ZorvexGetUsbPortInfoPhysical(int index, DWORD* portNumber, DWORD* hubPort, DWORD* hubPortCount,
                                 DWORD* speed) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        // The bus is tested on the record before the outputs, so a device on another bus gets
        // kZorvexNotUsb and no output is written.
        if (record.busType != kBusUsb) {
            return kZorvexNotUsb;
        }
        // Pairs each output with its record field. The first entry is spelled out as std::pair
        // because the loop takes its element type from it; the braced entries after it are
        // converted to that type.
        for (auto [out, value] : {std::pair{portNumber, record.usbPortIndex},
                                  {hubPort, record.usbHubPort},
                                  {hubPortCount, record.usbHubPortCount},
                                  {speed, record.usbSpeedCode}}) {
            // A null output is skipped and the others are still filled, so a caller may ask for
            // the speed alone.
            if (out) {
                *out = static_cast<DWORD>(value);
            }
        }
        return 0;
    });
}

int ZorvexGetUsbPortInfo(char letter, DWORD* portNumber, DWORD* hubPort, DWORD* hubPortCount,
                         DWORD* speed) {
    return ByLetter(ZorvexGetUsbPortInfoPhysical, letter, portNumber, hubPort, hubPortCount, speed);
}

int ZorvexGetIndexLetter(int index, char* letter) {
    return RunPerDevice(index, BusCheck::UsbOnly, [&](const DeviceRecord& record) -> int {
        if (!letter) {
            return kZorvexBadArgument;
        }
        *letter = record.firstLetter >= 'A' && record.firstLetter <= 'Z' ? record.firstLetter : 0;
        // A record without a letter from A to Z still stores 0 in the output and then reports
        // failure, so the caller's variable is set in both outcomes.
        return *letter ? 0 : kZorvexBadArgument;
    });
}

int ZorvexGetDriveList(char letter, char* list, int size) {
    // This export reads the library state before it reaches RunPerDevice, so it tests for a
    // started library itself.
    if (!State().started) {
        return kNotStarted;
    }
    // The 32 bytes are the most that can be written below: 31 characters and the terminator. A
    // smaller buffer is refused even if the row at hand would fit.
    if (!list || size < 32) {
        return kZorvexNoRoom;
    }
    if (letter < 'A' || letter > 'Z') {
        return 0;  // the table has rows for A to Z only
    }
    // Rows are indexed from A, so letter C reads row 2. The range test above keeps the index
    // within 0 to 25.
    const char* row = State().driveTable[letter - 'A'];
    // An empty row answers 0, the same as an unknown letter, and leaves the list unwritten.
    // Callers must go by the returned count before they read the list.
    if (!row[0]) {
        return 0;
    }
    int index = FindDeviceByLetter(letter);
    if (index < 0) {
        return 0;  // a row left from a closed table names no device now
    }
    // Takes BusCheck::Any where the other exports here take UsbOnly. The positive result is the
    // number of characters copied: a row of two characters returns 2 and writes three bytes.
    return RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord&) {
        size_t n = strnlen(row, 31);
        std::memcpy(list, row, n);
        list[n] = 0;
        return static_cast<int>(n);
    });
}
