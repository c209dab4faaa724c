// The disk performance probe and the volume list's two queries.
#include "disk/volume_info.h"

#include <cstring>

#include "transport/service_client.h"
#include "win32/ioctl.h"
#include "win32/volume.h"

namespace zorvex {

namespace {

constexpr DWORD kDiskPerformanceSize = 88;
// 1/1024 exactly. As a power of two it scales a double without rounding, so repeated use adds no
// error.
constexpr double kPerKilo = 0.0009765625;

// Zeroing the whole buffer first is what terminates the string after its four characters.
void Root(char letter, char (&root)[260]) {
    std::memset(root, 0, sizeof root);
    root[0] = letter;
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\\';  // the form the callers always used; the queries take both
}

}  // namespace

// Only success or failure counts: the counters in reply are discarded. USB devices are queried
// through the service client, others directly.
int GetDiskPerformanceHelper(const DeviceRecord& record) {
    BYTE reply[kDiskPerformanceSize] = {};
    DWORD returned = 0;
    BOOL ok = record.busType == kBusUsb
                  ? ServiceDeviceIoControl(record.deviceHandle, IOCTL_DISK_PERFORMANCE, nullptr, 0,
                                           reply, sizeof reply, &returned)
                  : DeviceIoControl(record.deviceHandle, IOCTL_DISK_PERFORMANCE, nullptr, 0, reply,
                                    sizeof reply, &returned, nullptr);
    return ok ? 0 : kZorvexFailed;
}

int GetLogicalSizeHelper(char letter, VolumeInfoEntry* entry) {
    char root[260];
    Root(letter, root);
    ULARGE_INTEGER toCaller{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // The null test comes first, so no query runs without an entry. toCaller, which honours
    // per-user quotas, is not reported; free is.
    if (!entry || !GetDiskFreeSpaceExA(root, &toCaller, &total, &free)) {
        return 0;
    }
    // Each unit derives from the one before: 1073741824 bytes give 1048576 KB, 1024 MB and 1 GB.
    double freeKB = static_cast<double>(free.QuadPart) * kPerKilo;
    double totalKB = static_cast<double>(total.QuadPart) * kPerKilo;
    entry->freeKB = freeKB;
    entry->totalKB = totalKB;
    entry->freeMB = freeKB * kPerKilo;
    entry->totalMB = totalKB * kPerKilo;
    entry->freeGB = entry->freeMB * kPerKilo;
    entry->totalGB = entry->totalMB * kPerKilo;
    return 1;
}

// Complements GetLogicalSizeHelper, which fills the sizes; neither sets entry->letter, so that
// stays with the caller.
int GetVolumeInfoHelper(char letter, VolumeInfoEntry* entry) {
    char root[260];
    Root(letter, root);
    char name[256] = {};
    char fileSystem[256] = {};
    DWORD serial = 0;
    DWORD flags = 0;
    if (!entry || GetVolumeInformationA(root, name, sizeof name, &serial, nullptr, &flags,
                                        fileSystem, sizeof fileSystem) != 1) {
        return 0;
    }
    // Copies all 256 bytes, zero tail included, so nothing of an earlier name remains in the
    // entry.
    std::memcpy(entry->fileSystem, fileSystem, sizeof fileSystem);
    if (!fileSystem[0]) {
        std::strcpy(entry->fileSystem, "NOT SUPPORT");
    }
    return 1;
}

}  // namespace zorvex
