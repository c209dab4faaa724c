// Mounting a storage unit's volumes in the machine model.
#include "emulator/storage_volumes.h"

#include <cctype>
#include <cstring>

#include "platform/machine.h"
#include "platform/text.h"
#include "win32/volume.h"

namespace emulator {

namespace machine = platform::machine;

namespace {

// Turns a storage unit into mounted drive letters. The first sector gives each volume its offset
// and size, a Volume object is reused or made for it, and the mount is attached to a device node.
// How the mount is identified, by device path or by disk signature and offset, follows from the
// kind of unit unless the spec chooses. WriteMasterBootRecord writes the same table that the
// mounting code reads, so it has to run before the volumes are mounted.
constexpr uint32_t kSector = 512;
constexpr const char* kVolumeClass = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

// Reads the table's little-endian fields byte by byte, so neither alignment nor the host's byte
// order matters.
uint32_t Little32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLittle32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

struct Layout {
    bool mbr = false;
    uint32_t signature = 0;
    uint64_t diskBytes = 0;
    uint8_t sector0[kSector] = {};
};

// A failed or short read isn't reported: the layout then has no partition table and signature 0,
// and its volumes cover the whole unit.
Layout ReadLayout(platform::DeviceEndpoint& disk) {
    Layout layout;
    DWORD done = 0, error = 0;
    disk.Size(&layout.diskBytes, &error);
    if (disk.ReadAt(0, layout.sector0, kSector, &done, &error) && done == kSector) {
        layout.mbr = layout.sector0[510] == 0x55 && layout.sector0[511] == 0xAA;
        layout.signature = Little32(layout.sector0 + 440);
    }
    return layout;
}

// Where a volume lies: its partition, or the whole unit.
void Extent(const Layout& layout, int partition, uint64_t* offset, uint64_t* size) {
    // The table starts at byte 446 with 16 bytes per entry, so partition 1 is at 462. The mask
    // keeps the index within the four entries.
    const uint8_t* entry = layout.sector0 + 446 + 16 * (partition & 3);
    // A zero type byte marks an unused entry, which falls back to the whole unit. Start and length
    // are in sectors: a start of 2048 becomes offset 1048576.
    if (layout.mbr && entry[4] != 0) {
        *offset = uint64_t{Little32(entry + 8)} * kSector;
        *size = uint64_t{Little32(entry + 12)} * kSector;
        return;
    }
    *offset = 0;
    *size = layout.diskBytes;
}

// A folder name of the unit's id: letters, digits and a few safe marks.
std::string FolderName(const std::string& instanceId, int partition) {
    // The backslashes and ampersands of a device id become underscores: "USB\A&1" with partition 0
    // gives "USB_A_1-0".
    std::string name;
    for (char c : instanceId) {
        bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        name.push_back(safe ? c : '_');
    }
    return name + "-" + std::to_string(partition);
}

std::string MountPath(const std::string& id) {
    std::string path = "\\??\\" + id + "#" + kVolumeClass;
    for (size_t i = 4; i < path.size(); ++i) {
        if (path[i] == '\\') {
            path[i] = '#';
        }
    }
    return path;
}

}  // namespace

// Replaces the whole first sector, so whatever it held before is lost. Partitions past the fourth
// are ignored, and unused entries stay zero, which Extent takes as absent.
bool WriteMasterBootRecord(platform::DeviceEndpoint& disk, uint32_t signature,
                           const std::vector<PartitionExtent>& partitions) {
    uint8_t mbr[kSector] = {};
    PutLittle32(mbr + 440, signature);
    for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
        uint8_t* entry = mbr + 446 + 16 * i;
        entry[4] = partitions[i].type;
        PutLittle32(entry + 8, partitions[i].first);
        PutLittle32(entry + 12, partitions[i].sectors);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    DWORD done = 0, error = 0;
    return disk.WriteAt(0, mbr, kSector, &done, &error) && done == kSector;
}

// Letters are matched to partitions by position: "EF" puts E on partition 0 and F on partition 1.
std::vector<VolumeSpec> PartitionVolumes(const std::string& letters) {
    std::vector<VolumeSpec> specs(letters.size());
    for (size_t i = 0; i < letters.size(); ++i) {
        specs[i].letter = letters[i];
        specs[i].partition = static_cast<int>(i);
    }
    return specs;
}

// The caller keeps the volumes list between calls, and its order must follow specs, since entries
// are matched by index.
void MountUnitVolumes(const UnitMedium& unit, const std::vector<VolumeSpec>& specs,
                      std::vector<std::shared_ptr<platform::Volume>>* volumes) {
    if (specs.empty()) {
        return;
    }
    Layout layout = ReadLayout(*unit.endpoint);
    volumes->resize(specs.size());
    // The removable-media volume node, made for the first volume that needs it.
    std::string mediaId = "STORAGE\\RemovableMedia\\" + machine::ParentIdPrefix(unit.node) + "&RM";
    // Zero means not made yet; the unit's removable volumes then all share the one node.
    DEVINST mediaNode = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        const VolumeSpec& spec = specs[i];
        machine::Mount m;
        m.letter = spec.letter;
        m.disk = unit.endpoint;
        uint64_t size = 0;
        Extent(layout, spec.partition, &m.offset, &size);
        std::shared_ptr<platform::Volume>& volume = (*volumes)[i];
        // A volume of unchanged size is kept, so its files and format survive a remount. A new
        // size, as after repartitioning, gets a fresh volume with the spec's format.
        if (!volume || volume->TotalBytes() != size) {
            std::string folder = FolderName(unit.instanceId, spec.partition);
            volume = std::make_shared<platform::Volume>("volumes/" + folder, size, spec.format,
                                                        platform::StableHash(folder));
        }
        m.volume = volume;
        m.driveType = unit.kind == UnitKind::CdRom ? DRIVE_CDROM
                      : unit.fixed                 ? DRIVE_FIXED
                                                   : DRIVE_REMOVABLE;
        MountEntry entry = spec.entry;
        // A CD-ROM is decided first, whatever its fixed flag says. A fixed disk needs a partition
        // table to be known by signature; without one it uses its interface path.
        if (entry == MountEntry::Auto) {
            entry = unit.kind == UnitKind::CdRom ? MountEntry::DeviceInterface
                    : !unit.fixed                ? MountEntry::RemovableMedia
                    : layout.mbr                 ? MountEntry::Signature
                                                 : MountEntry::DeviceInterface;
        }
        DEVINST node = unit.node;
        switch (entry) {
            case MountEntry::RemovableMedia:
                if (mediaNode == 0) {
                    mediaNode = machine::AddNode(
                        unit.node, {mediaId, {{CM_DRP_DEVICEDESC, "Generic volume"}}});
                }
                node = mediaNode;
                m.devicePath = MountPath(mediaId);
                break;
            case MountEntry::DeviceInterface:
                // Swaps the four-character prefix of the interface path for the one mount entries
                // use, so the path must be at least that long.
                m.devicePath = "\\??\\" + unit.interfacePath.substr(4);
                break;
            case MountEntry::Signature:
            // Auto has been resolved above and is listed only to complete the switch.
            case MountEntry::Auto:
                m.signature = layout.signature;
                break;
        }
        // A unit without a node gets its Volume objects but no mount.
        if (node != 0) {
            machine::MountVolume(node, m);
        }
    }
}

}  // namespace emulator
