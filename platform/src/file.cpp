// Host files behind CreateFile, with Windows sharing rules kept per process:
// an open that conflicts with the access or sharing of an open handle of the
// same file fails with ERROR_SHARING_VIOLATION.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "host_file.h"
#include "platform/clock.h"
#include "platform/handles.h"
#include "platform/host_io_faults.h"
#include "platform/open.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "win32/error.h"
#include "win32/file.h"

namespace platform {
namespace {

// Turns path opens into kernel objects behind handles, and handle calls into operations on those
// objects. An open first goes to the registered openers; a path none of them claims, unless it is
// a device path, becomes a HostFile, checked against and entered in a table of open modes that its
// destructor clears again. The Win32 functions look the handle up as a StreamObject, forward the
// call and turn a false result into the thread's last error. Fault settings, share table and
// opener list each have their own mutex.
DWORD ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        default:
            return ERROR_IO_DEVICE;
    }
}

struct FaultState {
    std::mutex lock;
    HostIoFaults faults;
};

FaultState& Faults() {
    static FaultState* state = new FaultState;
    return *state;
}

// One system call's read or write, as the injected faults let it move.
ssize_t Transfer(int fd, void* buffer, size_t size, bool write) {
    // Caps combine: with perCall 10, a 25-byte read takes calls of 10, 10 and 5. With spaceLeft
    // 100, a 150-byte write moves 100 bytes, then the next call fails with ENOSPC, which Move
    // reports as ERROR_DISK_FULL with 100 done. A perCall of 0 and a spaceLeft of UINT64_MAX mean
    // no limit, and reads ignore spaceLeft.
    FaultState& f = Faults();
    {
        std::lock_guard guard(f.lock);
        if (f.faults.perCall != 0) {
            size = std::min(size, f.faults.perCall);
        }
        if (write && f.faults.spaceLeft != UINT64_MAX) {
            if (f.faults.spaceLeft == 0) {
                errno = ENOSPC;
                return -1;
            }
            size = static_cast<size_t>(std::min<uint64_t>(size, f.faults.spaceLeft));
            f.faults.spaceLeft -= size;
        }
    }
    return write ? ::write(fd, buffer, size) : ::read(fd, buffer, size);
}

using FileId = std::pair<dev_t, ino_t>;

struct OpenMode {
    DWORD access;
    DWORD share;
};

// Open handles of host files, for the sharing check.
struct ShareTable {
    std::mutex lock;
    std::multimap<FileId, OpenMode> open;
};

// Allocated once and not freed, so a HostFile destroyed during static destruction still finds the
// table and its mutex.
ShareTable& Shares() {
    static ShareTable* table = new ShareTable;
    return *table;
}

// The test runs both ways: each side's access must be allowed by the other side's share mode. A
// handle held for reading that shares only reading refuses a new writer, whatever the writer
// shares. An access with neither read nor write conflicts with nothing.
bool Compatible(const OpenMode& held, const OpenMode& wanted) {
    auto reads = [](DWORD a) { return (a & (GENERIC_READ | GENERIC_ALL)) != 0; };
    auto writes = [](DWORD a) { return (a & (GENERIC_WRITE | GENERIC_ALL)) != 0; };
    if (reads(wanted.access) && !(held.share & FILE_SHARE_READ)) {
        return false;
    }
    if (writes(wanted.access) && !(held.share & FILE_SHARE_WRITE)) {
        return false;
    }
    if (reads(held.access) && !(wanted.share & FILE_SHARE_READ)) {
        return false;
    }
    if (writes(held.access) && !(wanted.share & FILE_SHARE_WRITE)) {
        return false;
    }
    return true;
}

// A file on a drive letter lies on the volume's device: its data take the
// time the device needs to carry them.
class HostFile : public StreamObject {
public:
    // Takes ownership of fd. The matching entry must already be in the share table, because the
    // destructor removes one for this id and mode.
    HostFile(int fd, FileId id, OpenMode mode, bool regular, std::weak_ptr<DeviceEndpoint> disk)
        : fd_(fd), id_(id), mode_(mode), regular_(regular), disk_(std::move(disk)) {}
    ~HostFile() override {
        ::close(fd_);
        ShareTable& t = Shares();
        std::lock_guard guard(t.lock);
        auto [first, last] = t.open.equal_range(id_);
        // Handles with equal access and share leave identical entries, and it doesn't matter which
        // of them goes, but exactly one may: removing more would drop the protection of handles
        // still open.
        for (auto it = first; it != last; ++it) {
            if (it->second.access == mode_.access && it->second.share == mode_.share) {
                t.open.erase(it);
                break;
            }
        }
    }

    // One system call may move less than asked (a signal, a transfer past
    // what one call carries): a regular file is read until the length or
    // its end. A pipe or terminal gives what it has, as on Windows.
    bool Read(void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        // The start time is taken before the transfer, so the device is told when the operation
        // began and not only how much it moved. Carry also runs after a failure, for the bytes
        // that did move.
        const int64_t begun = MonotonicMicros();
        const bool moved = Move(static_cast<char*>(buffer), size, false, done, error);
        Carry(*done, begun);
        return moved;
    }
    // Written until done; a disk that fills part-way fails the call with
    // ERROR_DISK_FULL and *done the bytes that did land.
    bool Write(const void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        const int64_t begun = MonotonicMicros();
        const bool moved =
            Move(static_cast<char*>(const_cast<void*>(buffer)), size, true, done, error);
        Carry(*done, begun);
        return moved;
    }
    bool Seek(int64_t offset, DWORD whence, uint64_t* position, DWORD* error) override {
        int how = whence == FILE_BEGIN ? SEEK_SET : whence == FILE_CURRENT ? SEEK_CUR : SEEK_END;
        // A move to before the start of the file makes lseek fail with EINVAL and leaves the
        // position alone; that case becomes ERROR_NEGATIVE_SEEK. A position past the end is
        // accepted and does not change the size by itself.
        off_t at = ::lseek(fd_, offset, how);
        if (at < 0) {
            *error = errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno);
            return false;
        }
        *position = static_cast<uint64_t>(at);
        return true;
    }
    bool Size(uint64_t* size, DWORD* error) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            *error = ErrorFromErrno(errno);
            return false;
        }
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    // The descriptor, for a mapping of a file opened for reading.
    int ReadableDescriptor() const {
        // Yields -1 for a handle opened without read access, which ReadableHostDescriptor turns
        // into ERROR_ACCESS_DENIED.
        return mode_.access & (GENERIC_READ | GENERIC_ALL) ? fd_ : -1;
    }
    bool Flush(DWORD* error) override {
        if (::fsync(fd_) != 0) {
            *error = ErrorFromErrno(errno);
            return false;
        }
        return true;
    }

private:
    // Loops over Transfer until size bytes have moved, setting *done on success and failure alike.
    // A size of 0 makes no system call and succeeds with 0 done.
    bool Move(char* buffer, DWORD size, bool write, DWORD* done, DWORD* error) {
        DWORD moved = 0;
        while (moved < size) {
            ssize_t n = Transfer(fd_, buffer + moved, size - moved, write);
            // Interrupted before anything moved: try again from the same offset.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A zero count means different things by direction: for a read it is the end of the
            // file and a success, for a write it is no progress, reported as a full disk instead
            // of looping forever.
            if (n < 0 || (n == 0 && write)) {
                *done = moved;
                *error = n < 0 ? ErrorFromErrno(errno) : ERROR_DISK_FULL;
                return false;
            }
            moved += static_cast<DWORD>(n);
            // Anything but a regular file stops after its first successful read, since asking
            // again could block until more data arrive. Writes go on in either case.
            if (n == 0 || (!write && !regular_)) {
                break;
            }
        }
        *done = moved;
        return true;
    }

    void Carry(DWORD bytes, int64_t begun) const {
        // The weak pointer doesn't keep the device alive: once it is gone, or if the path lay on
        // no mounted letter, the file works on and no time is charged.
        if (auto disk = disk_.lock(); disk && bytes > 0) {
            disk->CarryFileData(bytes, begun);
        }
    }

    int fd_;
    FileId id_;
    OpenMode mode_;
    bool regular_ = true;
    std::weak_ptr<DeviceEndpoint> disk_;
};

struct OpenerTable {
    std::mutex lock;
    std::vector<std::pair<int, PathOpener>> openers;
    int nextId = 1;
};

OpenerTable& Openers() {
    static OpenerTable* table = new OpenerTable;
    return *table;
}

// Returns null with *error set, or the object with *error holding ERROR_SUCCESS or
// ERROR_ALREADY_EXISTS, so a nonzero *error alone does not mean failure.
std::shared_ptr<KernelObject> OpenHostFile(const OpenRequest& r, DWORD* error) {
    int flags = O_CLOEXEC;
    bool reads = r.access & (GENERIC_READ | GENERIC_ALL);
    bool writes = r.access & (GENERIC_WRITE | GENERIC_ALL);
    // An access with neither read nor write still needs a descriptor, so it opens read-only.
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (r.disposition) {
        case CREATE_NEW:
            // O_EXCL makes an existing file fail with EEXIST, which becomes ERROR_FILE_EXISTS.
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:
            flags |= O_CREAT | O_TRUNC;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        case TRUNCATE_EXISTING:
            // Truncating needs write access, so the request is refused before the file is touched.
            if (!writes) {
                *error = ERROR_INVALID_PARAMETER;
                return nullptr;
            }
            flags |= O_TRUNC;
            break;
        default:
            *error = ERROR_INVALID_PARAMETER;
            return nullptr;
    }
    std::string path = HostPath(r.path);
    OpenMode mode{r.access, r.share};
    std::weak_ptr<DeviceEndpoint> disk;
    // The letter comes from the path as asked, not from the host path it was turned into. Without
    // a letter or a mount, disk stays empty.
    if (const std::optional<char> letter = DriveLetter(r.path)) {
        if (std::optional<machine::Mount> mount = machine::FindMount(*letter)) {
            disk = mount->disk;
        }
    }

    // The sharing check must see the file before truncation, so look it up
    // first and hold the table while opening.
    ShareTable& t = Shares();
    // Held from the lookup until the new entry is in, so two conflicting opens in different
    // threads cannot both pass the check.
    std::lock_guard guard(t.lock);
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0) {
        // A read-only open of a directory would succeed on the host, so it is refused here by
        // hand.
        if (S_ISDIR(before.st_mode)) {
            *error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        auto [first, last] = t.open.equal_range(FileId{before.st_dev, before.st_ino});
        for (auto it = first; it != last; ++it) {
            if (!Compatible(it->second, mode)) {
                *error = ERROR_SHARING_VIOLATION;
                return nullptr;
            }
        }
    }
    // Must be asked before the open: with O_CREAT the file exists afterwards in any case.
    bool existed = ::access(path.c_str(), F_OK) == 0;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    // The identity is read from the open descriptor because a file just created had none before.
    // Device and inode name the file itself, so two hard links or two spellings of a path share
    // their entries.
    struct stat st {};
    ::fstat(fd, &st);
    FileId id{st.st_dev, st.st_ino};
    t.open.emplace(id, mode);
    // Windows reports "already existed" for the two dispositions that may
    // create, on success.
    *error = existed && (r.disposition == CREATE_ALWAYS || r.disposition == OPEN_ALWAYS)
                 ? ERROR_ALREADY_EXISTS
                 : ERROR_SUCCESS;
    return std::make_shared<HostFile>(fd, id, mode, S_ISREG(st.st_mode), std::move(disk));
}

HANDLE Open(const OpenRequest& asked) {
    if (asked.path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Openers compare device paths in their backslash form; the slash form
    // names the same device.
    const bool device = IsDevicePath(asked.path);
    const std::string canonical = device ? CanonicalDevicePath(asked.path) : std::string();
    OpenRequest request = asked;
    if (device) {
        request.path = canonical;
    }
    // The openers run from a copy, with the mutex released, so an opener may itself open a file or
    // change the list without deadlock. One removed meanwhile can still be called from the copy.
    std::vector<PathOpener> openers;
    {
        OpenerTable& t = Openers();
        std::lock_guard guard(t.lock);
        for (auto& [id, opener] : t.openers) {
            openers.push_back(opener);
        }
    }
    std::shared_ptr<KernelObject> object;
    DWORD error = ERROR_SUCCESS;
    // Asked in the order they were added; the first to answer Opened or Failed settles the open,
    // and any other answer passes the request on.
    for (auto& opener : openers) {
        OpenClaim claim = opener(request, &object, &error);
        if (claim == OpenClaim::Failed) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        if (claim == OpenClaim::Opened) {
            SetLastError(ERROR_SUCCESS);
            return AddHandle(std::move(object));
        }
    }
    // A device path no opener claims names no device; it is never a host file.
    if (device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    object = OpenHostFile(request, &error);
    // Set on success too, since that is how a caller learns of ERROR_ALREADY_EXISTS.
    SetLastError(error);
    return object ? AddHandle(std::move(object)) : INVALID_HANDLE_VALUE;
}

// Sets ERROR_INVALID_HANDLE itself, so callers just return on null. The returned pointer keeps the
// object alive through the call, even if another thread closes the handle.
std::shared_ptr<StreamObject> Stream(HANDLE h) {
    auto stream = FindHandleAs<StreamObject>(h);
    if (!stream) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return stream;
}

}  // namespace

// The descriptor still belongs to the HostFile, which closes it when its last reference goes;
// callers must not close it. A handle to any other kind of object gives ERROR_INVALID_HANDLE.
int ReadableHostDescriptor(HANDLE file, DWORD* error) {
    std::shared_ptr<KernelObject> object = FindHandle(file);
    auto* host = dynamic_cast<HostFile*>(object.get());
    if (host == nullptr) {
        *error = ERROR_INVALID_HANDLE;
        return -1;
    }
    const int fd = host->ReadableDescriptor();
    if (fd < 0) {
        *error = ERROR_ACCESS_DENIED;
    }
    return fd;
}

// Replaces the whole set, including the spaceLeft that earlier writes have used up.
void SetHostIoFaults(const HostIoFaults& faults) {
    FaultState& f = Faults();
    std::lock_guard guard(f.lock);
    f.faults = faults;
}

// Ids count up from 1 and are not reused, so an old id can't remove a newer opener.
int AddPathOpener(PathOpener opener) {
    OpenerTable& t = Openers();
    std::lock_guard guard(t.lock);
    int id = t.nextId++;
    t.openers.emplace_back(id, std::move(opener));
    return id;
}

void RemovePathOpener(int id) {
    OpenerTable& t = Openers();
    std::lock_guard guard(t.lock);
    std::erase_if(t.openers, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace platform

using platform::OpenRequest;

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return platform::Open(OpenRequest{path, access, share, disposition, flags});
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string host = platform::HostPathFromWide(path);
    return platform::Open(OpenRequest{host, access, share, disposition, flags});
}

// The OVERLAPPED argument is ignored: the call finishes before it returns. TRUE with a count of 0
// for a nonzero request on a regular file means its end was reached.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED*) {
    auto stream = platform::Stream(file);
    if (read) {
        *read = 0;
    }
    if (!stream) {
        return FALSE;
    }
    DWORD done = 0, error = ERROR_SUCCESS;
    const bool moved = stream->Read(buffer, toRead, &done, &error);
    // A transfer that fails part-way still tells what it moved.
    if (read) {
        *read = done;
    }
    if (!moved) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED*) {
    auto stream = platform::Stream(file);
    if (written) {
        *written = 0;
    }
    if (!stream) {
        return FALSE;
    }
    DWORD done = 0, error = ERROR_SUCCESS;
    const bool moved = stream->Write(buffer, toWrite, &done, &error);
    // A transfer that fails part-way still tells what it moved.
    if (written) {
        *written = done;
    }
    if (!moved) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
    auto stream = platform::Stream(file);
    if (!stream) {
        return FALSE;
    }
    // Seek takes any method it doesn't know as the end of the file, so others are refused here.
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t at = 0;
    DWORD error = ERROR_SUCCESS;
    if (!stream->Seek(distance.QuadPart, method, &at, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (newPosition) {
        newPosition->QuadPart = static_cast<LONGLONG>(at);
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    // With a high part, the low half is cast to unsigned first so that its sign can't overwrite
    // the high half: high 1 and low 0 give 4294967296, high -1 and low -10 give -10.
    LARGE_INTEGER move;
    // Without a high part the distance is a signed 32-bit value, and the
    // position returned must fit 32 bits: a move that would end at 4 GiB or
    // past it fails and leaves the position where it was, as on Windows.
    move.QuadPart = distanceHigh
                        ? static_cast<LONGLONG>((static_cast<uint64_t>(*distanceHigh) << 32) |
                                                static_cast<uint32_t>(distance))
                        : distance;
    // A move from the start needs no check, since a signed 32-bit distance can't reach 4 GiB.
    if (!distanceHigh && method != FILE_BEGIN) {
        LARGE_INTEGER base{};
        const bool known = method == FILE_END ? GetFileSizeEx(file, &base)
                                              : SetFilePointerEx(file, {}, &base, FILE_CURRENT);
        if (!known) {
            return INVALID_SET_FILE_POINTER;
        }
        // From 4294967290 a move of 5 still fits; a move of 10 would end at 4294967300 and is
        // refused before the position changes.
        if (base.QuadPart + move.QuadPart > static_cast<LONGLONG>(UINT32_MAX)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
    }
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(file, move, &at, method)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = at.u.HighPart;
    }
    // A low part of 0xFFFFFFFF can be a real position and equals INVALID_SET_FILE_POINTER; the
    // cleared last error tells the two apart.
    SetLastError(ERROR_SUCCESS);
    return at.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    auto stream = platform::Stream(file);
    if (!stream) {
        return FALSE;
    }
    uint64_t n = 0;
    DWORD error = ERROR_SUCCESS;
    if (!stream->Size(&n, &error)) {
        SetLastError(error);
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(n);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(size.u.HighPart);
    }
    // Cleared for the same reason as in SetFilePointer: a low half equal to INVALID_FILE_SIZE may
    // be a real size.
    SetLastError(ERROR_SUCCESS);
    return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto stream = platform::Stream(file);
    if (!stream) {
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    if (!stream->Flush(&error)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::unlink(platform::HostPath(path).c_str()) != 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteFileA(platform::HostPathFromWide(path).c_str());
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    if (from == nullptr || to == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string target = platform::HostPath(to);
    // rename replaces an existing target without asking, so this test is what enforces a missing
    // MOVEFILE_REPLACE_EXISTING.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && ::access(target.c_str(), F_OK) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::rename(platform::HostPath(from).c_str(), target.c_str()) != 0) {
        SetLastError(platform::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    if (!platform::RemoveHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        SetLastError(platform::ErrorFromErrno(errno));
        return 0;
    }
    std::string dir(cwd);
    // Too small a buffer is left untouched and the result counts the terminator; on success it
    // doesn't. For "/home", size 5 returns 6 and size 6 returns 5.
    if (buffer == nullptr || dir.size() + 1 > size) {
        return static_cast<DWORD>(dir.size() + 1);
    }
    dir.copy(buffer, dir.size());
    buffer[dir.size()] = '\0';
    return static_cast<DWORD>(dir.size());
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        SetLastError(platform::ErrorFromErrno(errno));
        return 0;
    }
    std::u16string dir = platform::WideFromHostPath(cwd);
    // Sizes count UTF-16 units here, not bytes.
    if (buffer == nullptr || dir.size() + 1 > size) {
        return static_cast<DWORD>(dir.size() + 1);
    }
    dir.copy(buffer, dir.size());
    buffer[dir.size()] = 0;
    return static_cast<DWORD>(dir.size());
}
