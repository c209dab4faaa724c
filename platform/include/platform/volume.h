// Volumes and drive letters of the machine model. A Volume is a file
// system's state (name, label, serial, size) with the host folder that holds
// its files; the medium owns it (an emulated device), so files and label
// survive unplugging. Mounting it at a letter on behalf of a device node
// gives the letter ("X:\..." paths, the volume queries), the "\\.\X:"
// handle and the mount-table entry, for as long as the node is present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/device.h"
#include "win32/cfgmgr.h"

namespace platform {

struct FileSystemFormat {
    std::string name = "FAT32";  // "NTFS", ...; empty: a file system nobody recognised
    std::string label;
    uint32_t bytesPerSector = 512;
    uint32_t bytesPerCluster = 4096;
};

// Errors a volume's queries fail with (0: they do not), for tests.
struct VolumeFaults {
    DWORD information = 0;  // GetVolumeInformation
    DWORD freeSpace = 0;    // GetDiskFreeSpace, GetDiskFreeSpaceEx
    DWORD setLabel = 0;     // SetVolumeLabel
    bool emptying = false;  // Reformat: its folder cannot be emptied, its files stay
};

class Volume {
public:
    // Makes its folder at folder below the state folder ("volumes/x"),
    // emptied: a new medium holds no files. Each level keeps the rule of
    // the platform's own folders and none is reached through a link; when
    // one breaks it, or the state folder is refused, the volume has no
    // folder and no file of it can be opened or made.
    Volume(std::string folder, uint64_t totalBytes, FileSystemFormat format, DWORD serial);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The host folder that holds its files, through the descriptor of the
    // folder made ("/proc/self/fd/N"); a path below a file when it has none.
    const std::string& Root() const { return root_; }
    uint64_t TotalBytes() const { return totalBytes_; }
    FileSystemFormat Format() const;
    DWORD Serial() const;
    bool Compressed() const;
    VolumeFaults Faults() const;

    void SetLabel(const std::string& label);
    void SetCompressed(bool compressed);
    void SetFaults(const VolumeFaults& faults);
    // A new file system: every file gone, then format and serial replaced.
    // False, with format and serial kept, when the folder is refused or a
    // file of it cannot be removed (those removed before stay gone).
    bool Reformat(const FileSystemFormat& format, DWORD serial);
    // What the files below the root take, in whole clusters.
    uint64_t UsedBytes() const;

private:
    const std::string folder_;  // below the state folder
    int folderFd_ = -1;         // that folder, as it was made and judged
    std::string root_;
    const uint64_t totalBytes_;
    mutable std::mutex lock_;
    FileSystemFormat format_;
    DWORD serial_;
    bool compressed_ = false;
    VolumeFaults faults_;
};

#pragma pack(push, 1)
// The mount-table entry of a volume on a basic disk with a master boot
// record: the disk's signature and the partition's starting byte offset.
struct MountedDiskSignature {
    uint32_t signature;
    uint64_t offset;
};
static_assert(sizeof(MountedDiskSignature) == 12);
static_assert(offsetof(MountedDiskSignature, offset) == 4);
#pragma pack(pop)

namespace machine {

struct Mount {
    char letter = 0;     // 'A' to 'Z'
    UINT driveType = 0;  // DRIVE_REMOVABLE, DRIVE_FIXED, DRIVE_CDROM
    std::shared_ptr<Volume> volume;
    // The disk the volume lies on and its starting byte there: "\\.\X:"
    // answers the disk's requests and reads from that offset.
    std::shared_ptr<DeviceEndpoint> disk;
    uint64_t offset = 0;
    // The mount-table entry: this device path ("\??\STORAGE#RemovableMedia#
    // ...#{guid}") as UTF-16 text, or when it is empty the 12-byte form.
    std::string devicePath;
    uint32_t signature = 0;
};

// Mounts a volume for node (the volume's own node, or the disk's). False
// when the letter is not A to Z or is held by a node still in the tree,
// or the node does not exist. The mount goes when the node is deleted; it
// is hidden while the node is removed or disabled.
bool MountVolume(DEVINST node, const Mount& mount);
// The present mount of a letter (either case).
std::optional<Mount> FindMount(char letter);
// The letters of present volumes, bit 0 for A:.
DWORD PresentDrives();

// The host folder "X:\..." paths of a letter lead to; null when no volume
// is present there.
std::optional<std::string> DriveRoot(char letter);

}  // namespace machine
}  // namespace platform
