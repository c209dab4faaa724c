// The process's handle table. Every Win32 handle (file, device, mutex,
// event, thread, pipe) names a kernel object held here; CloseHandle drops
// the table's reference and the object cleans up in its destructor.
#pragma once

#include <cstdint>
#include <memory>

#include "win32/types.h"

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Something ReadFile/WriteFile/SetFilePointer/GetFileSize can act on: a host
// file, and later volumes, disks and pipe ends of the machine model.
// Each call returns false with the Win32 error in *error on failure.
class StreamObject : public KernelObject {
public:
    virtual bool Read(void* buffer, DWORD size, DWORD* done, DWORD* error) = 0;
    virtual bool Write(const void* buffer, DWORD size, DWORD* done, DWORD* error) = 0;
    // whence: FILE_BEGIN, FILE_CURRENT or FILE_END.
    virtual bool Seek(int64_t offset, DWORD whence, uint64_t* position, DWORD* error) = 0;
    virtual bool Size(uint64_t* size, DWORD* error) = 0;
    virtual bool Flush(DWORD* /*error*/) { return true; }
};

// Adds an object; never returns null or INVALID_HANDLE_VALUE.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or null when the handle is not open.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}
// Drops the table's reference. False when the handle is not open.
bool RemoveHandle(HANDLE handle);
// How many removals named a handle this table handed out and had already
// removed: a second close of one handle, which on Windows may close
// whatever reused its value. For tests.
uint64_t RepeatedCloses();

}  // namespace platform
