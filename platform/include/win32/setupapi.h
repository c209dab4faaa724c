// SetupAPI's device-interface lists: the present interfaces of one class,
// taken as a snapshot when the list is made.
#pragma once

#include "win32/guid.h"
#include "win32/types.h"

using HDEVINFO = HANDLE;

constexpr DWORD DIGCF_DEFAULT = 0x01;
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// The 32-bit layouts: Reserved is pointer-sized there, so 32 bits here.
#pragma pack(push, 1)
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;  // 28
    GUID InterfaceClassGuid;
    DWORD Flags;
    DWORD Reserved;
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28);

struct SP_DEVINFO_DATA {
    DWORD cbSize;  // 28
    GUID ClassGuid;
    DWORD DevInst;
    DWORD Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 28);

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;  // 5: the fixed part
    CHAR DevicePath[1];
};
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 5);
#pragma pack(pop)

constexpr DWORD SPINT_ACTIVE = 0x1;

// Only DIGCF_DEVICEINTERFACE lists of one class are made; the enumerator
// must be null. INVALID_HANDLE_VALUE on failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND parent,
                              DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last member.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                 DWORD memberIndex, SP_DEVICE_INTERFACE_DATA* data);
// Two steps: without a buffer it fails with ERROR_INSUFFICIENT_BUFFER and
// sets *requiredSize; then with a block of that size whose cbSize is 5.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list);
