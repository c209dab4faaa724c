// A device endpoint: what a handle opened on a device path talks to. The
// machine model maps names ("\\.\HCD0", hub names, interface paths, and
// later "\\.\C:" volumes) to endpoints; emulated hardware supplies them.
#pragma once

#include <atomic>
#include <cstdint>

#include "win32/types.h"

namespace platform {

// One DeviceIoControl. in and out may be the same buffer: an endpoint
// reads all of its input before it writes output.
struct ControlRequest {
    DWORD code;
    const void* in;
    DWORD inSize;
    void* out;
    DWORD outSize;
};

class DeviceEndpoint {
public:
    virtual ~DeviceEndpoint() = default;

    // Answers one control request. True with *returned set to the output
    // bytes written; false with the Win32 error in *error. Unknown codes
    // fail with ERROR_INVALID_FUNCTION.
    virtual bool Control(const ControlRequest& request, DWORD* returned, DWORD* error) = 0;

    // ReadFile/WriteFile at a byte offset (disks and volumes). By default
    // a device has no stream: ERROR_INVALID_FUNCTION.
    virtual bool ReadAt(uint64_t offset, void* buffer, DWORD size, DWORD* done, DWORD* error);
    virtual bool WriteAt(uint64_t offset, const void* buffer, DWORD size, DWORD* done,
                         DWORD* error);
    virtual bool Size(uint64_t* size, DWORD* error);
    // File data of a volume on this device, moved through the volume's
    // host folder rather than by commands from the MonotonicMicros()
    // instant begunMicros on: lets the time the device's link takes for
    // them pass, the host's own time included. By default it costs nothing.
    virtual void CarryFileData(uint64_t /*bytes*/, int64_t /*begunMicros*/) {}

    // Whether the device is there: the machine model clears it when the
    // device's node is removed or unplugged, so handles opened before then
    // fail with ERROR_DEVICE_NOT_CONNECTED.
    bool Online() const { return online_.load(); }
    void SetOnline(bool online) { online_.store(online); }
    // Handles open on this endpoint; an open handle vetoes a removal.
    int OpenHandles() const { return openHandles_.load(); }
    void AddOpenHandle(int delta) { openHandles_.fetch_add(delta); }

private:
    std::atomic<bool> online_{true};
    std::atomic<int> openHandles_{0};
};

}  // namespace platform
