// One bridge device as the last enumeration found it. Routines receive a
// copy; what they change in it never reaches the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_library/zorvex.h"
#include "win32/cfgmgr.h"
#include "win32/types.h"

namespace zorvex {

constexpr int kIdLength = 260;
constexpr int kLetterListLength = 32;  // 31 letters and the terminating zero

enum BusType : int32_t { kBusNone = 0, kBusIde = 1, kBusScsi = 2, kBusUsb = 3, kBusSbp2 = 4 };
enum DeviceClass : int32_t { kClassNone = 0, kClassDisk = 1, kClassCdRom = 2, kClassStorage = 3 };

// How the record's commands reach its device, chosen by discovery as it
// opens the device and never again: straight to the system, through the
// device I/O service's pipe, or through ASPI (Windows 9x).
enum class CommandRoute : int32_t { NtDirect = 0, ServicePipe = 1, Aspi = 2 };

struct DeviceRecord {
    HANDLE deviceMutex;
    HANDLE deviceHandle;
    CommandRoute commandRoute;
    uint32_t firmwareVersion;
    uint32_t memorySize;
    uint32_t firmwareAreaSize;
    int32_t duplicateCount;
    uint16_t hasConfigMemory;
    int32_t flashPartRow;
    int32_t usbPortIndex;
    int32_t usbHubPort;
    int32_t usbHubPortCount;
    int32_t usbSpeedCode;
    int32_t usbAddress;
    int32_t hasFlashPart;
    int32_t infoWordsMatch;
    int32_t smartAccessible;
    uint8_t aspiHostAdapter;
    uint8_t aspiTarget;
    uint8_t aspiLun;
    uint8_t identity[512];
    int32_t busType;
    int32_t deviceClass;
    uint16_t bridgeModel;
    uint16_t bridgeVendor;
    uint16_t usbProductId;
    uint16_t usbVendorId;
    DEVINST devNode;
    DEVINST parentDevNode;
    DEVINST grandparentDevNode;
    DEVINST greatGrandparentDevNode;
    DEVINST childDevNode;
    char firstLetter;
    char driveLetters[kLetterListLength];
    char pathId[kIdLength];
    char instanceId[kIdLength];
    char interfacePath[kIdLength];
    char parentId[kIdLength];
    char grandparentId[kIdLength];
    char greatGrandparentId[kIdLength];
    char childId[kIdLength];
    int32_t lun2Present;
    char lun2Letters[kLetterListLength];
    char lun2PathId[kIdLength];
    char lun2InstanceId[kIdLength];
    char lun2InterfacePath[kIdLength];
    char usbSerial[kIdLength];
};

// Copies text into a fixed field, cut to fit, always terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
    size_t i = 0;
    for (; text && text[i] && i + 1 < N; ++i) {
        field[i] = text[i];
    }
    field[i] = 0;
}

}  // namespace zorvex
