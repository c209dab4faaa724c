// Device-change notices as WM_DEVICECHANGE carries them: the event codes
// and the broadcast headers, in their 32-bit layouts.
#pragma once

#include "win32/guid.h"
#include "win32/message.h"  // WM_DEVICECHANGE
#include "win32/types.h"

constexpr DWORD DBT_DEVNODES_CHANGED = 0x0007;
constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_VOLUME = 0x2;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x5;

#pragma pack(push, 1)
struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};
static_assert(sizeof(DEV_BROADCAST_HDR) == 12);

struct DEV_BROADCAST_VOLUME {
    DWORD dbcv_size;
    DWORD dbcv_devicetype;
    DWORD dbcv_reserved;
    DWORD dbcv_unitmask;  // bit 0 is A:
    WORD dbcv_flags;
    WORD padding;
};
static_assert(sizeof(DEV_BROADCAST_VOLUME) == 20);

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    CHAR dbcc_name[1];  // zero-terminated, as long as it needs
    CHAR padding[3];
};
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) == 32);
#pragma pack(pop)
