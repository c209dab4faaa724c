// The disk information exports: the disk's geometry, whether it answers
// the performance query, and the volumes mounted from it.
#include <cstring>

#include "api/frame.h"
#include "core/device_table.h"
#include "core/library_state.h"
#include "device_library/zorvex.h"
#include "disk/partition.h"
#include "disk/volume_info.h"

using namespace zorvex;

namespace {

constexpr int kMostVolumes = 32;

}  // namespace

int ZorvexDiskGetPhysicalInfo(int index, DiskPhysicalInfo* info) {
    if (!info) {
        return kZorvexBadArgument;
    }
    int result = RunPerDevice(index, BusCheck::Any, [&](const DeviceRecord& record) {
        uint64_t diskBytes = 0;
        uint64_t cylinders = 0;
        DWORD tracks = 0;
        DWORD sectors = 0;
        DWORD bytes = 0;
        DWORD mediaType = 0;
        int found = GetDiskGeometryHelper(record, &diskBytes, &cylinders, &tracks, &sectors, &bytes,
                                          &mediaType);
        if (found == kZorvexOk) {
            // Field by field: the record is packed.
            info->diskBytes = diskBytes;
            info->cylinders = cylinders;
            info->tracksPerCylinder = tracks;
            info->sectorsPerTrack = sectors;
            info->bytesPerSector = bytes;
            info->mediaType = mediaType;
        }
        return found;
    });
    if (result == kZorvexOk || result == kZorvexNoGeometry) {
        SetLibraryErrorToResult(static_cast<ZorvexResult>(result));
    }
    return result;
}

int ZorvexGetDiskPerformancePhysical(int index) {
    return RunPerDevice(index, BusCheck::Any, [](const DeviceRecord& record) {
        return GetDiskPerformanceHelper(record);
    });
}

// Takes no mutex and sends nothing to the device: it asks the system about
// the letters the record names, as the table generation it holds has them.
int ZorvexDiskGetLogicalInfo(int index, DiskLogicalInfo* info) {
    if (!State().started) {
        return kNotStarted;
    }
    Generation generation = Table().Current();
    DeviceRecord record;
    if (!info || !Table().Copy(generation, index, &record)) {
        return kZorvexBadArgument;
    }
    int count = 0;
    double freeSum = 0.0;
    double totalSum = 0.0;
    for (int i = 0; i < kMostVolumes && record.driveLetters[i]; ++i) {
        char letter = record.driveLetters[i];
        if (letter < 'A' || letter > 'Z') {
            continue;
        }
        VolumeInfoEntry entry{};
        if (!GetVolumeInfoHelper(letter, &entry) || !GetLogicalSizeHelper(letter, &entry)) {
            continue;
        }
        entry.letter = letter;
        std::memcpy(&info->volumes[count], &entry, sizeof entry);
        ++count;
        freeSum += entry.freeGB;
        totalSum += entry.totalGB;
    }
    info->volumeCount = count;
    info->freeGBSum = freeSum;
    info->totalGBSum = totalSum;
    return kZorvexOk;
}
