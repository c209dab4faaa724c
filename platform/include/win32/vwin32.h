// The Windows 9x device "\\.\vwin32" and the MS-DOS request the library
// sends through it: the generic block-device request 440Dh, disk category
// 08h, minor code 6Fh (get drive map info). Our own declarations of the
// two packed blocks that cross it.
#pragma once

#include <cstddef>

#include "win32/types.h"

constexpr DWORD VWIN32_DIOC_DOS_IOCTL = 1;
constexpr DWORD kDosIoctl = 0x440D;
constexpr DWORD kGetDriveMapInfo = 0x086F;
constexpr DWORD kCarryFlag = 0x0001;  // set in reg_Flags when the request failed

#pragma pack(push, 1)

struct DIOC_REGISTERS {
    DWORD reg_EBX;  // the drive: 1 for A, 2 for B, ...
    DWORD reg_EDX;  // where DRIVE_MAP_INFO lies, counted from this block's start
    DWORD reg_ECX;
    DWORD reg_EAX;
    DWORD reg_EDI;
    DWORD reg_ESI;
    DWORD reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28);

struct DRIVE_MAP_INFO {
    BYTE dmiAllocationLength;  // 16
    BYTE dmiInfoLength;
    BYTE dmiFlags;
    BYTE dmiInt13Unit;  // the BIOS INT 13h unit of the drive; 0xFF: none
    DWORD dmiAssociatedDriveMap;
    ULONGLONG dmiPartitionStartRBA;
};
static_assert(sizeof(DRIVE_MAP_INFO) == 16);
static_assert(offsetof(DRIVE_MAP_INFO, dmiInt13Unit) == 3);

// The block the library sends: the registers, the drive map after them.
struct DriveMapRequest {
    DIOC_REGISTERS registers;
    DRIVE_MAP_INFO map;
};
static_assert(sizeof(DriveMapRequest) == 44);

#pragma pack(pop)

constexpr BYTE kNoInt13Unit = 0xFF;
