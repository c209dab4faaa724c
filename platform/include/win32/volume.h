// Drive letters and volumes in the Win32 shape. A root is "X:\" (the
// queries also take "X:" and any further separators); the free-space
// queries take any path on the volume. A letter names a volume while the
// device it lies on is present; its files live in a host folder of the
// machine model, so "X:\name" opens a real host file.
#pragma once

#include "win32/types.h"

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
static_assert(sizeof(ULARGE_INTEGER) == 8);

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// File-system flags of GetVolumeInformation.
constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
constexpr DWORD FILE_FILE_COMPRESSION = 0x10;
constexpr DWORD FILE_VOLUME_IS_COMPRESSED = 0x8000;

// Bit 0 is A:. 0 with ERROR_SUCCESS when no letter is in use.
DWORD GetLogicalDrives();
// DRIVE_NO_ROOT_DIR for a root that names no present volume.
UINT GetDriveTypeA(LPCSTR root);
UINT GetDriveTypeW(LPCWSTR root);
// Any output may be null. A buffer too small for its text fails with
// ERROR_INSUFFICIENT_BUFFER; sizes count characters with the terminator.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPSTR fileSystem,
                           DWORD fileSystemSize);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPWSTR fileSystem,
                           DWORD fileSystemSize);
// Cluster counts above 32 bits are capped, as Windows does for the old call.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);
BOOL GetDiskFreeSpaceExA(LPCSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
// A null or empty label removes the label.
BOOL SetVolumeLabelW(LPCWSTR root, LPCWSTR label);
