// The volumes of a storage unit: which letters it is mounted at, what the
// mount table says of each, and the file-system state that stays with the
// medium while it is unplugged. Windows mounts a removable disk's volume on
// a "STORAGE\RemovableMedia" child node named after the disk's
// ParentIdPrefix, a fixed disk's partitions by disk signature and offset,
// and a CD-ROM by its interface path; Auto picks as Windows does. And the
// master boot record a disk tool leaves on a disk before it is mounted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/volume.h"
#include "win32/cfgmgr.h"

namespace emulator {

enum class MountEntry { Auto, RemovableMedia, DeviceInterface, Signature };

struct VolumeSpec {
    char letter = 0;
    int partition = 0;  // master-boot-record entry 0 to 3; without one the volume spans the unit
    MountEntry entry = MountEntry::Auto;
    platform::FileSystemFormat format;
};

enum class UnitKind { Disk, CdRom };

// What a unit's volumes need to know of the unit.
struct UnitMedium {
    DEVINST node;
    std::string instanceId;
    std::string interfacePath;  // "\\?\usbstor#..."
    UnitKind kind;
    bool fixed;  // the disk reports fixed media
    std::shared_ptr<platform::DeviceEndpoint> endpoint;
};

// One entry of a master boot record, in sectors.
struct PartitionExtent {
    uint32_t first = 0;
    uint32_t sectors = 0;
    uint8_t type = 0x07;  // NTFS
};

// Writes sector 0 of the disk: a master boot record with this signature and
// up to four partitions. False when the disk refuses the write.
bool WriteMasterBootRecord(platform::DeviceEndpoint& disk, uint32_t signature,
                           const std::vector<PartitionExtent>& partitions);

// Volume specs that mount letter i on partition i.
std::vector<VolumeSpec> PartitionVolumes(const std::string& letters);

// Mounts the unit's volumes, reading its partition table through the
// endpoint. volumes keeps the file-system state of each spec between
// plugs; a volume whose size changed (a new partition table) starts empty.
void MountUnitVolumes(const UnitMedium& unit, const std::vector<VolumeSpec>& specs,
                      std::vector<std::shared_ptr<platform::Volume>>* volumes);

}  // namespace emulator
