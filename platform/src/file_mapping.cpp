// File mappings over host files: a mapping object keeps its own descriptor
// (so it outlives the file handle, as on Windows), and each view is a
// private read-only mapping filled at once, so reading it takes no page
// faults one page at a time.
#include "win32/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "host_file.h"
#include "platform/handles.h"
#include "win32/error.h"

namespace platform {
namespace {

// Windows' allocation granularity: where views may start.
constexpr uint64_t kViewAlignment = 0x10000;

// Owns its descriptor and closes it when the last shared pointer to the object goes. Views already
// made stay valid after that, because a host mapping doesn't need its descriptor once mmap has
// returned.
class FileMapping : public KernelObject {
public:
    FileMapping(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileMapping() override { ::close(fd_); }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }

private:
    int fd_;
    uint64_t size_;
};

// The views handed out, by start, with their lengths.
struct ViewTable {
    std::mutex lock;
    std::map<const void*, size_t> views;
};

ViewTable& Views() {
    static ViewTable* table = new ViewTable;  // outlives static destructors
    return *table;
}

// Widens before shifting, since shifting a 32-bit value by 32 is undefined. A high of 1 and a low
// of 0x10000 give 0x100010000.
uint64_t Join(DWORD high, DWORD low) {
    return static_cast<uint64_t>(high) << 32 | low;
}

}  // namespace
}  // namespace platform

using platform::FileMapping;

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
    if (name != nullptr || protect != PAGE_READONLY) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    const int fd = platform::ReadableHostDescriptor(file, &error);
    if (fd < 0) {
        SetLastError(error);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t wanted = platform::Join(maximumSizeHigh, maximumSizeLow);
    // A size of 0 in the request means the whole file, so an empty file would leave nothing to
    // map; it gets an error of its own.
    if (fileSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    // A read-only mapping can't grow the file, and touching pages past its end would raise a
    // signal instead of returning data.
    if (wanted > fileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The file handle still owns fd and may be closed first, so the mapping takes a duplicate,
    // which isn't inherited across exec.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::AddHandle(std::make_shared<FileMapping>(own, wanted ? wanted : fileSize));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
    auto object = platform::FindHandleAs<FileMapping>(mapping);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (access != FILE_MAP_READ) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const uint64_t offset = platform::Join(offsetHigh, offsetLow);
    if (offset % platform::kViewAlignment != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // The offset is tested first, so the subtraction can't wrap. With a size of 0x18000 and an
    // offset of 0x10000, 0x8000 bytes remain: asking for 0x8001 fails.
    if (offset >= object->size() || bytes > object->size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Zero bytes means everything from the offset to the end, which the test above keeps above
    // zero.
    const size_t length = bytes ? bytes : static_cast<size_t>(object->size() - offset);
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, object->fd(),
                        static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // UnmapViewOfFile gets only the address while munmap needs a length, so the length is kept
    // here.
    platform::ViewTable& t = platform::Views();
    std::lock_guard guard(t.lock);
    t.views[view] = length;
    return view;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    platform::ViewTable& t = platform::Views();
    std::lock_guard guard(t.lock);
    // Only the exact start of a view matches; an address inside one is refused.
    auto it = t.views.find(base);
    if (it == t.views.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(const_cast<void*>(base), it->second);
    // Unmapping and erasing share one hold of the lock. Once unmapped, the address may be given to
    // a new view, whose entry must not be the one erased here.
    t.views.erase(it);
    return TRUE;
}
