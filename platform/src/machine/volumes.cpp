// Volumes and drive letters: the volume's own state, the machine's mount
// table, the "\\.\X:" endpoint, and the Win32 volume queries over them.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "../private_folder.h"
#include "../state_folder.h"
#include "platform/text.h"
#include "state.h"
#include "win32/dbt.h"
#include "win32/error.h"
#include "win32/volume.h"

namespace platform {

namespace fs = std::filesystem;

// A refused folder does not make construction fail: the volume exists, but its root leads nowhere.
Volume::Volume(std::string folder, uint64_t totalBytes, FileSystemFormat format, DWORD serial)
    : folder_(std::move(folder)),
      totalBytes_(totalBytes),
      format_(std::move(format)),
      serial_(serial) {
    // Its files are reached through the folder's descriptor, kept while
    // the volume lives: a folder moved away and replaced by a link
    // afterwards is never written through. A partly emptied folder still
    // makes a drive. Refused: a path below a file, where nothing can be
    // opened or made, as for a letter without a volume.
    DWORD error = ERROR_SUCCESS;
    folderFd_ = OpenStateFolder(folder_, &error);
    if (folderFd_ >= 0) {
        EmptyFolder(folderFd_);
    }
    // With descriptor 7 the root is "/proc/self/fd/7", which the kernel resolves to the opened
    // folder whatever its name leads to now. /dev/null is no directory, so every path below it
    // fails.
    root_ = folderFd_ >= 0 ? "/proc/self/fd/" + std::to_string(folderFd_)
                           : std::string("/dev/null/refused");
}

// root_ names the descriptor by its number, so a path built from it holds only while the volume
// lives.
Volume::~Volume() {
    if (folderFd_ >= 0) {
        ::close(folderFd_);
    }
}

// The format is returned by copy under the lock, so the caller's name, label and sizes belong
// together even if Reformat replaces them a moment later.
FileSystemFormat Volume::Format() const {
    std::lock_guard guard(lock_);
    return format_;
}

DWORD Volume::Serial() const {
    std::lock_guard guard(lock_);
    return serial_;
}

bool Volume::Compressed() const {
    std::lock_guard guard(lock_);
    return compressed_;
}

VolumeFaults Volume::Faults() const {
    std::lock_guard guard(lock_);
    return faults_;
}

void Volume::SetLabel(const std::string& label) {
    std::lock_guard guard(lock_);
    format_.label = label;
}

void Volume::SetCompressed(bool compressed) {
    std::lock_guard guard(lock_);
    compressed_ = compressed;
}

void Volume::SetFaults(const VolumeFaults& faults) {
    std::lock_guard guard(lock_);
    faults_ = faults;
}

// lock_ is held from the check to the last assignment, so the getters wait until the emptying is
// over.
bool Volume::Reformat(const FileSystemFormat& format, DWORD serial) {
    std::lock_guard guard(lock_);
    // A file system whose files are not all gone is not new: it keeps its
    // name, label and serial. The folder is the one the volume was made
    // with, through its kept descriptor; the fault stops before the first
    // removal.
    if (folderFd_ < 0 || faults_.emptying || !EmptyFolder(folderFd_)) {
        return false;
    }
    // Reached only once the folder is empty. Compression belongs to the old file system, so it is
    // cleared along with the old name, label and serial.
    format_ = format;
    serial_ = serial;
    compressed_ = false;
    return true;
}

// Adds up the files found in the folder at each call, so nothing has to be kept in step with
// writes made through host paths. Only Format() takes the lock; the walk itself runs without it.
uint64_t Volume::UsedBytes() const {
    // A format that gives no cluster size counts as one byte per cluster, which keeps the division
    // below from dividing by zero.
    uint64_t cluster = std::max<uint32_t>(Format().bytesPerCluster, 1);
    uint64_t used = 0;
    std::error_code ec;
    // An error ends the walk and leaves the sum reached so far. For a refused folder the iterator
    // fails at once and the answer is 0.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            uint64_t size = it->file_size(sizeError);
            // Rounds each file up to whole clusters: with 4096-byte clusters a 5000-byte file
            // counts as 9095 / 4096 = 2 clusters, 8192 bytes, and an empty file as 0. A file whose
            // size cannot be read counts as nothing.
            used += sizeError ? 0 : (size + cluster - 1) / cluster * cluster;
        }
    }
    return used;
}

namespace machine {
namespace {

// "\\.\X:": the disk's requests, and reads and writes within the volume.
class VolumeEndpoint : public DeviceEndpoint {
public:
    // offset is where the volume begins on the disk and size how many bytes it spans. Callers give
    // positions relative to the volume, and the endpoint adds offset before it passes them on.
    VolumeEndpoint(std::shared_ptr<DeviceEndpoint> disk, uint64_t offset, uint64_t size)
        : disk_(std::move(disk)), offset_(offset), size_(size) {}

    bool Control(const ControlRequest& request, DWORD* returned, DWORD* error) override {
        return disk_->Control(request, returned, error);
    }
    bool ReadAt(uint64_t offset, void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        // Cuts a read at the volume's end: in a volume of 1000 bytes, 200 bytes asked for at 900
        // become 100. The comparison comes first because size_ - offset would wrap for an offset
        // past the end.
        DWORD inside =
            offset >= size_ ? 0 : static_cast<DWORD>(std::min<uint64_t>(size, size_ - offset));
        // A read at or past the end succeeds with zero bytes, as at the end of a file, and the
        // disk is not asked. Otherwise it would return data lying behind the volume.
        if (inside == 0) {
            *done = 0;
            return true;
        }
        return disk_->ReadAt(offset_ + offset, buffer, inside, done, error);
    }
    bool WriteAt(uint64_t offset, const void* buffer, DWORD size, DWORD* done,
                 DWORD* error) override {
        if (offset + size > size_) {
            *error = ERROR_SECTOR_NOT_FOUND;
            return false;
        }
        return disk_->WriteAt(offset_ + offset, buffer, size, done, error);
    }
    bool Size(uint64_t* size, DWORD*) override {
        *size = size_;
        return true;
    }

private:
    std::shared_ptr<DeviceEndpoint> disk_;
    uint64_t offset_;
    uint64_t size_;
};

char LetterOf(char c) {
    // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Bit 0 stands for A, so 'C' gives 1 << 2 = 4. The letter must be an upper-case A to Z, which
// MountVolume ensures for each key it puts in the table.
DWORD UnitMask(char letter) {
    return DWORD{1} << (letter - 'A');
}

}  // namespace

// Appends one change for each letter mounted on a node of the subtree and leaves the table as it
// is. It takes no lock itself, so the caller must hold s.lock.
void MountChanges(State& s, const std::vector<DEVINST>& subtree, DWORD dbtEvent, Changes* changes) {
    for (auto& [letter, held] : s.mounts) {
        if (InSubtree(subtree, held.first)) {
            changes->push_back({dbtEvent, DBT_DEVTYP_VOLUME, {}, {}, UnitMask(letter)});
        }
    }
}

// Removes the subtree's letters from the table and notes a removal for those that could be seen.
// As with MountChanges, the caller holds s.lock.
void DropMounts(State& s, const std::vector<DEVINST>& subtree, Changes* changes) {
    for (auto it = s.mounts.begin(); it != s.mounts.end();) {
        if (!InSubtree(subtree, it->second.first)) {
            ++it;
            continue;
        }
        // A volume on a hidden node was not among the present drives, so it goes without a removal
        // message.
        if (VisibleNode(s, it->second.first)) {
            changes->push_back(
                {DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, {}, {}, UnitMask(it->first)});
        }
        // erase gives the next position; advancing the erased iterator would be undefined.
        it = s.mounts.erase(it);
    }
}

// Checks and enters the mount under s.lock, then names the endpoint and raises the change after
// the lock is released. False means that nothing was changed.
bool MountVolume(DEVINST node, const Mount& mount) {
    char letter = LetterOf(mount.letter);
    if (letter < 'A' || letter > 'Z' || !mount.volume || !mount.disk) {
        return false;
    }
    State& s = TheState();
    Changes changes;
    {
        std::lock_guard guard(s.lock);
        auto held = s.mounts.find(letter);
        // The node must exist, and a letter is taken only while the node holding it exists. An
        // entry left by a node that is gone is simply replaced.
        if (!s.nodes.count(node) || (held != s.mounts.end() && s.nodes.count(held->second.first))) {
            return false;
        }
        Mount m = mount;
        // The caller may pass 'c'; the stored mount and its key both carry 'C', so the lookups
        // through LetterOf find it.
        m.letter = letter;
        s.mounts[letter] = {node, m};
        if (VisibleNode(s, node)) {
            changes.push_back({DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, {}, {}, UnitMask(letter)});
        }
    }
    // The name is added before the arrival is raised, so a listener that opens the drive on
    // hearing of it does not come too early. The endpoint is limited to the volume's own stretch
    // of the disk.
    AddDeviceName(
        node, std::string(1, letter) + ":",
        std::make_shared<VolumeEndpoint>(mount.disk, mount.offset, mount.volume->TotalBytes()));
    Raise(changes);
    return true;
}

// Takes a letter in either case. A mount whose node is not visible counts as absent, though it
// still holds its letter. The result is a copy, so callers use it without s.lock.
std::optional<Mount> FindMount(char letter) {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    auto it = s.mounts.find(LetterOf(letter));
    if (it == s.mounts.end() || !VisibleNode(s, it->second.first)) {
        return std::nullopt;
    }
    return it->second.second;
}

// Uses the same visibility test as FindMount, so a drive listed here can also be queried. With A
// and C present the result is 1 | 4 = 5.
DWORD PresentDrives() {
    State& s = TheState();
    std::lock_guard guard(s.lock);
    DWORD drives = 0;
    for (auto& [letter, held] : s.mounts) {
        if (VisibleNode(s, held.first)) {
            drives |= UnitMask(letter);
        }
    }
    return drives;
}

// HostPath turns drive paths into host paths through this; for an empty answer it leads the path
// below /dev/null, so that opening it fails.
std::optional<std::string> DriveRoot(char letter) {
    std::optional<Mount> mount = FindMount(letter);
    if (!mount) {
        return std::nullopt;
    }
    return mount->volume->Root();
}

}  // namespace machine

namespace {

// The longest label any of our file systems keeps (NTFS's).
constexpr size_t kMaxLabel = 32;

bool Separator(char c) {
    return c == '\\' || c == '/';
}

// The present mount a root names: "X:" followed by separators only, or,
// with anyPath, by any path on the volume. Sets the last error when none.
std::optional<machine::Mount> MountOfRoot(std::string_view root, bool anyPath) {
    bool shaped =
        root.size() >= 2 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':';
    // Without anyPath, "C:", "C:\" and "C:/" pass while "C:\dir" does not. The first character
    // that is no separator clears shaped, which also ends the loop.
    for (size_t i = 2; shaped && !anyPath && i < root.size(); ++i) {
        shaped = Separator(root[i]);
    }
    // A malformed root and a missing drive give different errors: "C" alone is ERROR_INVALID_NAME,
    // "Q:\" without a present volume is ERROR_PATH_NOT_FOUND.
    if (!shaped) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    std::optional<machine::Mount> mount = machine::FindMount(root[0]);
    if (!mount) {
        SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return mount;
}

// Null becomes an empty string, so SetVolumeLabelW with a null label clears the label.
std::string Narrow(LPCWSTR text) {
    return text ? NarrowBytes(std::u16string_view(text, WideLength(text))) : std::string();
}

// A fault is itself the Win32 error to report, and 0 means that the query is to work.
bool Fails(DWORD fault) {
    if (fault == 0) {
        return false;
    }
    SetLastError(fault);
    return true;
}

// Only NTFS reports compression; for other formats the compressed setting has no effect here. The
// name is compared in upper case, and the prefix test covers names such as "FAT16" and "FAT32".
// "EXFAT" does not begin with "FAT" and needs its own test.
DWORD FlagsOf(const FileSystemFormat& format, bool compressed) {
    std::string name = machine::Upper(format.name);
    if (name == "NTFS") {
        return FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
               FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION |
               (compressed ? FILE_VOLUME_IS_COMPRESSED : 0);
    }
    return name.rfind("FAT", 0) == 0 || name == "EXFAT"
               ? FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK
               : FILE_CASE_PRESERVED_NAMES;
}

// Copies text and its terminator into a buffer of size characters.
template <class Char>
bool CopyOut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
    // A null buffer means the caller does not want this text, which is no failure.
    if (buffer == nullptr) {
        return true;
    }
    // size counts characters, not bytes, and the terminator needs one: an 11-character label fits
    // in 12 but not in 11. A text that does not fit is not copied in part.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

// The volume information with the texts as both forms give them.
struct Information {
    FileSystemFormat format;
    DWORD serial;
    DWORD flags;
};

// The mount a query reaches, unless its volume is told to fail the query.
std::optional<machine::Mount> Queried(LPCSTR root, bool anyPath, DWORD VolumeFaults::*fault) {
    std::optional<machine::Mount> mount = MountOfRoot(root, anyPath);
    // The pointer to member picks which of the volume's faults applies, so each query can be made
    // to fail on its own. The root is resolved first, so a bad root reports its own error and not
    // the fault.
    if (mount && Fails(mount->volume->Faults().*fault)) {
        return std::nullopt;
    }
    return mount;
}

std::optional<Information> VolumeInformation(LPCSTR root) {
    std::optional<machine::Mount> mount = Queried(root, false, &VolumeFaults::information);
    if (!mount) {
        return std::nullopt;
    }
    const Volume& v = *mount->volume;
    // One copy of the format serves both the texts and the flags, so they describe the same file
    // system.
    FileSystemFormat format = v.Format();
    return Information{format, v.Serial(), FlagsOf(format, v.Compressed())};
}

// Both forms of GetVolumeInformation; the wide one widens the texts.
template <class Char>
BOOL AnswerVolumeInformation(LPCSTR root, Char* name, DWORD nameSize, LPDWORD serial,
                             LPDWORD maxComponentLength, LPDWORD flags, Char* fileSystem,
                             DWORD fileSystemSize) {
    std::optional<Information> info = VolumeInformation(root);
    auto text = [](const std::string& narrow) {
        // The two branches return different string types, which only a compile-time choice allows:
        // char keeps the bytes, the wide character gets them widened.
        if constexpr (sizeof(Char) == 1) {
            return narrow;
        } else {
            return WidenBytes(narrow);
        }
    };
    // The label is copied before the file system's name, so a buffer too short for the name can
    // leave the label already written. The numbers below are stored only when both texts fit.
    if (!info || !CopyOut(text(info->format.label), name, nameSize) ||
        !CopyOut(text(info->format.name), fileSystem, fileSystemSize)) {
        return FALSE;
    }
    if (serial) {
        *serial = info->serial;
    }
    if (maxComponentLength) {
        *maxComponentLength = 255;
    }
    if (flags) {
        *flags = info->flags;
    }
    return TRUE;
}

struct Space {
    uint64_t total;
    uint64_t free;
    uint32_t bytesPerSector;
    uint32_t bytesPerCluster;
};

// Accepts any path on the volume and looks only at its drive; whether the path exists is not
// checked.
std::optional<Space> FreeSpace(LPCSTR path) {
    std::optional<machine::Mount> mount = Queried(path, true, &VolumeFaults::freeSpace);
    if (!mount) {
        return std::nullopt;
    }
    const Volume& v = *mount->volume;
    FileSystemFormat format = v.Format();
    uint64_t used = v.UsedBytes();
    // Rounding to clusters can bring the used bytes above the total, and the unsigned difference
    // would then wrap to a huge number. With 10000 bytes in all and 12288 used, free is 0. The
    // cluster size is at least 1 because GetDiskFreeSpaceA divides by it.
    return Space{v.TotalBytes(), used >= v.TotalBytes() ? 0 : v.TotalBytes() - used,
                 format.bytesPerSector, std::max<uint32_t>(format.bytesPerCluster, 1)};
}

BOOL FreeSpaceEx(LPCSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                 ULARGE_INTEGER* totalFree) {
    std::optional<Space> space = FreeSpace(path);
    if (!space) {
        return FALSE;
    }
    // There are no quotas, so the caller's free space and the volume's are the same number. Each
    // output is optional.
    if (freeToCaller) {
        freeToCaller->QuadPart = space->free;
    }
    if (total) {
        total->QuadPart = space->total;
    }
    if (totalFree) {
        totalFree->QuadPart = space->free;
    }
    return TRUE;
}

}  // namespace
}  // namespace platform

using platform::kMaxLabel;
using platform::Narrow;

DWORD GetLogicalDrives() {
    // A machine without visible drives answers 0; the cleared last error keeps that apart from a
    // failure.
    SetLastError(ERROR_SUCCESS);
    return platform::machine::PresentDrives();
}

UINT GetDriveTypeA(LPCSTR root) {
    std::optional<platform::machine::Mount> mount = platform::MountOfRoot(root, false);
    // A malformed root and a missing drive give the same type; only the last error set by
    // MountOfRoot tells them apart.
    return mount ? mount->driveType : DRIVE_NO_ROOT_DIR;
}

UINT GetDriveTypeW(LPCWSTR root) {
    std::string narrow = Narrow(root);
    return GetDriveTypeA(root ? narrow.c_str() : nullptr);
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPSTR fileSystem,
                           DWORD fileSystemSize) {
    return platform::AnswerVolumeInformation(root, name, nameSize, serial, maxComponentLength,
                                             flags, fileSystem, fileSystemSize);
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR name, DWORD nameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPWSTR fileSystem,
                           DWORD fileSystemSize) {
    std::string narrowRoot = Narrow(root);
    return platform::AnswerVolumeInformation(root ? narrowRoot.c_str() : nullptr, name, nameSize,
                                             serial, maxComponentLength, flags, fileSystem,
                                             fileSystemSize);
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
    std::optional<platform::Space> space = platform::FreeSpace(root);
    if (!space) {
        return FALSE;
    }
    auto clusters = [&](uint64_t bytes) {
        // The outputs have 32 bits, so large volumes are capped: 20 TiB in 4096-byte clusters is
        // 5368709120 clusters, reported as 4294967295. A part of a cluster at the end is dropped.
        return static_cast<DWORD>(std::min<uint64_t>(bytes / space->bytesPerCluster, 0xFFFFFFFFu));
    };
    // For example, 4096 / 512 gives 8 sectors. A sector size of 0 is divided as 1.
    if (sectorsPerCluster) {
        *sectorsPerCluster = space->bytesPerCluster / std::max<uint32_t>(space->bytesPerSector, 1);
    }
    if (bytesPerSector) {
        *bytesPerSector = space->bytesPerSector;
    }
    if (freeClusters) {
        *freeClusters = clusters(space->free);
    }
    if (totalClusters) {
        *totalClusters = clusters(space->total);
    }
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    return platform::FreeSpaceEx(path, freeToCaller, total, totalFree);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    std::string narrow = Narrow(path);
    return platform::FreeSpaceEx(path ? narrow.c_str() : nullptr, freeToCaller, total, totalFree);
}

BOOL SetVolumeLabelW(LPCWSTR root, LPCWSTR label) {
    std::string narrowRoot = Narrow(root);
    std::optional<platform::machine::Mount> mount = platform::Queried(
        root ? narrowRoot.c_str() : nullptr, false, &platform::VolumeFaults::setLabel);
    if (!mount) {
        return FALSE;
    }
    // The limit applies to the narrowed text: 32 bytes pass, 33 are refused and the old label
    // stays. The mount and its setLabel fault were checked before, so their errors come first.
    std::string text = Narrow(label);
    if (text.size() > kMaxLabel) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    mount->volume->SetLabel(text);
    return TRUE;
}
