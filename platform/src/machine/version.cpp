// GetVersionExA: Windows XP SP3 on an NT machine, Windows 98 SE on a 9x one.
#include <cstring>

#include "platform/machine.h"
#include "win32/error.h"
#include "win32/version.h"

// Fills in one of two fixed identities, chosen by the machine's family. Null, or a declared size
// matching neither structure, fails with ERROR_INVALID_PARAMETER and leaves the structure
// untouched.
BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (info == nullptr || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                            info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool ex = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
    // The caller's size field stays. Clearing by the declared size keeps the short structure from
    // being overrun.
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0,
                info->dwOSVersionInfoSize - sizeof(DWORD));
    if (platform::machine::IsWindows9x()) {
        info->dwMajorVersion = 4;
        info->dwMinorVersion = 10;
        info->dwBuildNumber = 0x040A08AE;  // 9x keeps the version in the high word
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
        std::strcpy(info->szCSDVersion, " A ");
    } else {
        info->dwMajorVersion = 5;
        info->dwMinorVersion = 1;
        info->dwBuildNumber = 2600;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        std::strcpy(info->szCSDVersion, "Service Pack 3");
        // Only the extended structure has these fields. The others in it, such as
        // wServicePackMinor, stay zero from the memset.
        if (ex) {
            auto* full = reinterpret_cast<OSVERSIONINFOEXA*>(info);
            full->wServicePackMajor = 3;
            full->wProductType = 1;  // workstation
        }
    }
    return TRUE;
}
