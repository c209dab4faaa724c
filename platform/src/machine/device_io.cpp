// Device handles: CreateFileA on a device path opens the endpoint the
// machine model names; DeviceIoControl, ReadFile and WriteFile reach it.
#include "platform/handles.h"
#include "platform/open.h"
#include "state.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/ioctl.h"

namespace platform {

// The defaults for endpoints without positioned reads, writes or a size, such as one that only
// answers control codes. An endpoint that has them, as the disk does, overrides them. The done
// count isn't touched.
bool DeviceEndpoint::ReadAt(uint64_t, void*, DWORD, DWORD*, DWORD* error) {
    *error = ERROR_INVALID_FUNCTION;
    return false;
}

bool DeviceEndpoint::WriteAt(uint64_t, const void*, DWORD, DWORD*, DWORD* error) {
    *error = ERROR_INVALID_FUNCTION;
    return false;
}

bool DeviceEndpoint::Size(uint64_t*, DWORD* error) {
    *error = ERROR_INVALID_FUNCTION;
    return false;
}

namespace {

// One open handle on an endpoint, with its own file position.
class DeviceHandle : public StreamObject {
public:
    // The constructor counts the handle on the endpoint and the destructor takes it off again, so
    // the two must stay paired. The shared pointer keeps the endpoint alive for as long as a
    // handle is open.
    explicit DeviceHandle(std::shared_ptr<DeviceEndpoint> endpoint)
        : endpoint_(std::move(endpoint)) {
        endpoint_->AddOpenHandle(1);
    }
    ~DeviceHandle() override { endpoint_->AddOpenHandle(-1); }

    bool Control(const ControlRequest& request, DWORD* returned, DWORD* error) {
        return Here(error) && endpoint_->Control(request, returned, error);
    }
    bool Read(void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        if (!Here(error) || !endpoint_->ReadAt(position_, buffer, size, done, error)) {
            return false;
        }
        // The position moves by what was really transferred, and only on success. A read cut short
        // at the end of a disk moves it by the shorter count, and a failed one can be repeated at
        // the same place.
        position_ += *done;
        return true;
    }
    bool Write(const void* buffer, DWORD size, DWORD* done, DWORD* error) override {
        if (!Here(error) || !endpoint_->WriteAt(position_, buffer, size, done, error)) {
            return false;
        }
        position_ += *done;
        return true;
    }
    // A whence other than FILE_CURRENT and FILE_END counts from 0. Only FILE_END has to ask the
    // endpoint, so the other seeks work even when the device is offline.
    bool Seek(int64_t offset, DWORD whence, uint64_t* position, DWORD* error) override {
        int64_t base = 0;
        if (whence == FILE_CURRENT) {
            base = static_cast<int64_t>(position_);
        }
        if (whence == FILE_END) {
            uint64_t size = 0;
            if (!Here(error) || !endpoint_->Size(&size, error)) {
                return false;
            }
            base = static_cast<int64_t>(size);
        }
        // A refused seek leaves the position alone: from 512, an offset of -1024 gives -512 and
        // fails, and the next read still starts at 512. Seeking past the end isn't refused here.
        if (base + offset < 0) {
            *error = ERROR_NEGATIVE_SEEK;
            return false;
        }
        *position = position_ = static_cast<uint64_t>(base + offset);
        return true;
    }
    bool Size(uint64_t* size, DWORD* error) override {
        return Here(error) && endpoint_->Size(size, error);
    }

private:
    // Asked anew before each operation that reaches the endpoint, since a device can go away while
    // handles on it are open. The handle itself stays in the table until it is closed.
    bool Here(DWORD* error) {
        if (endpoint_->Online()) {
            return true;
        }
        *error = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }

    std::shared_ptr<DeviceEndpoint> endpoint_;
    uint64_t position_ = 0;
};

OpenClaim OpenDevice(const OpenRequest& request, std::shared_ptr<KernelObject>* object,
                     DWORD* error) {
    std::string_view p = request.path;
    if (p.size() < 5 || p.substr(0, 2) != "\\\\" || p[3] != '\\' || (p[2] != '.' && p[2] != '?')) {
        return OpenClaim::NotMine;
    }
    // Refreshed first, so a device that has just arrived can be found. A path that names no device
    // is left to the other openers rather than failed.
    machine::Refresh();
    auto endpoint = machine::FindDevice(std::string(p));
    if (!endpoint) {
        return OpenClaim::NotMine;
    }
    // A Windows 9x driver (VxD) is opened with disposition 0 and
    // FILE_FLAG_DELETE_ON_CLOSE.
    bool vxd = request.disposition == 0 && (request.flags & FILE_FLAG_DELETE_ON_CLOSE);
    if (request.disposition != OPEN_EXISTING && !vxd) {
        *error = ERROR_INVALID_PARAMETER;
        return OpenClaim::Failed;
    }
    *object = std::make_shared<DeviceHandle>(std::move(endpoint));
    return OpenClaim::Opened;
}

// Exists for its initializer, which registers OpenDevice during static initialization; the value
// isn't used.
const int opener = AddPathOpener(OpenDevice);

}  // namespace
}  // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, OVERLAPPED*) {
    if (returned) {
        *returned = 0;
    }
    // The shared pointer keeps the handle object alive through the call, even if another thread
    // closes the handle meanwhile.
    auto object = platform::FindHandle(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto handle = std::dynamic_pointer_cast<platform::DeviceHandle>(object);
    if (!handle) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // Endpoints copy to and from these buffers by size alone, so a null pointer is allowed only
    // with a size of 0.
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0, error = ERROR_SUCCESS;
    if (!handle->Control({code, in, inSize, out, outSize}, &done, &error)) {
        SetLastError(error);
        return FALSE;
    }
    if (returned) {
        *returned = done;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
