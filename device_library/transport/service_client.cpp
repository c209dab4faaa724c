// The device I/O service client. A request is one write of an opcode byte
// and its payload; a reply is one read of a status byte and its payload.
// The server must run as the expected user before a byte is written to it,
// and replies are checked for length before anything is copied out of them.
#include "transport/service_client.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "core/library_state.h"
#include "platform/device_io_pipe.h"
#include "platform/pipe.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/ioctl.h"
#include "win32/sync.h"

namespace zorvex {

namespace pipe = platform::device_io_pipe;

namespace {

constexpr uint8_t kOpOpen = pipe::kOpen;
constexpr uint8_t kOpPassThrough = pipe::kPassThrough;
constexpr uint8_t kOpPassThroughDirect = pipe::kPassThroughDirect;
constexpr uint8_t kOpClose = pipe::kClose;
constexpr DWORD kDirectDataLimit = pipe::kDirectTransferLimit;
constexpr size_t kPathLimit = pipe::kMaxPathLength;

std::atomic<int> serviceMode{1};

// The connections open to the service. A connection whose request timed
// out, or whose replies fell out of step with its requests, is broken: the
// service may still be carrying out the abandoned command, so nothing more
// is written to it, not even the close request.
std::mutex connectionsLock;
std::map<HANDLE, bool>& Connections() {  // the connection, and whether it is broken
    alignas(std::map<HANDLE, bool>) static unsigned char storage[sizeof(std::map<HANDLE, bool>)];
    static auto* connections = new (storage) std::map<HANDLE, bool>;
    return *connections;
}

void Remember(HANDLE pipe) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    Connections()[pipe] = false;
}

void Forget(HANDLE pipe) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    Connections().erase(pipe);
}

void Break(HANDLE pipe) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    if (auto found = Connections().find(pipe); found != Connections().end()) {
        found->second = true;
    }
}

bool Broken(HANDLE pipe) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    auto found = Connections().find(pipe);
    return found != Connections().end() && found->second;
}

// A connection to the service, or INVALID_HANDLE_VALUE when there is none
// or its server is not who the service must be: an impostor on the pipe's
// name is hung up on before it hears a path or sees a command.
HANDLE OpenPipe() {
    HANDLE pipe = CreateFileA(pipe::kPipePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE && !platform::PipeServerTrusted(pipe)) {
        CloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

bool WriteAll(HANDLE pipe, const void* bytes, DWORD size) {
    DWORD written = 0;
    return WriteFile(pipe, bytes, size, &written, nullptr) && written == size;
}

// How long a reply is waited for: a pass-through's own time-out and 5 s
// more, 30 s for the requests without one, 5 s for the close.
constexpr DWORD kReplyGrace = 5000;
constexpr DWORD kRequestWait = 30000;
constexpr DWORD kCloseWait = 5000;

DWORD PassThroughWait(ULONG timeOutSeconds) {
    uint64_t wait = uint64_t{timeOutSeconds} * 1000 + kReplyGrace;
    return static_cast<DWORD>(std::min<uint64_t>(wait, INFINITE - 1));
}

// One request and its reply, read into reply (at most replySize bytes).
// A reply that came before the request was written answers some earlier
// request, and one that does not come in time may still come: either way
// the connection is out of step and broken. False when no whole reply
// was read; a broken connection fails without writing.
bool Exchange(HANDLE pipe, const void* request, DWORD size, void* reply, DWORD replySize,
              DWORD* got, DWORD wait) {
    *got = 0;
    if (Broken(pipe)) {
        return false;
    }
    uint8_t stray = 0;
    DWORD strayBytes = 0;
    if (platform::ReadPipeMessage(pipe, &stray, 1, &strayBytes, 0) ||
        GetLastError() != ERROR_TIMEOUT) {
        Break(pipe);
        return false;
    }
    if (!WriteAll(pipe, request, size)) {
        return false;
    }
    if (!platform::ReadPipeMessage(pipe, reply, replySize, got, wait)) {
        if (GetLastError() == ERROR_TIMEOUT) {
            Break(pipe);
        }
        return false;
    }
    return true;
}

// A control the service does not carry.
constexpr int kNotCarried = -1;

// The opcode of a control the service carries, or kNotCarried.
int OpcodeOf(DWORD code) {
    uint8_t opcode = pipe::OpcodeOf(code);
    return opcode == kOpOpen ? kNotCarried : opcode;
}

// The command block a pass-through carries; a reply that answers another
// command is one meant for an earlier request.
bool SameCommand(const SCSI_PASS_THROUGH& sent, const uint8_t* answered) {
    SCSI_PASS_THROUGH header;
    std::memcpy(&header, answered, sizeof header);
    return header.CdbLength == sent.CdbLength &&
           std::memcmp(header.Cdb, sent.Cdb, sizeof header.Cdb) == 0;
}

// The least a disk query's reply must carry: the fixed block, or a
// layout's head and the partition entries it says follow.
bool QueryReplyWhole(int opcode, const uint8_t* payload, DWORD size) {
    auto layout = [&](size_t countAt, size_t head, size_t entry) {
        if (size < head) {
            return false;
        }
        DWORD count = 0;
        std::memcpy(&count, payload + countAt, sizeof count);
        return size >= head + uint64_t{count} * entry;
    };
    switch (opcode) {
        case pipe::kDriveGeometry:
            return size >= sizeof(DISK_GEOMETRY);
        case pipe::kDriveGeometryEx:
            return size >= sizeof(DISK_GEOMETRY_EX);
        case pipe::kDriveLayout:
            return layout(offsetof(DRIVE_LAYOUT_INFORMATION, PartitionCount),
                          offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry),
                          sizeof(PARTITION_INFORMATION));
        case pipe::kDriveLayoutEx:
            return layout(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount),
                          offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry),
                          sizeof(PARTITION_INFORMATION_EX));
    }
    return false;
}

BOOL PipeControl(HANDLE pipe, int opcode, void* in, DWORD inSize, void* out, DWORD outSize,
                 DWORD* returned) {
    std::vector<uint8_t> request;
    size_t expected = 0;       // payload bytes a good reply carries, at most
    SCSI_PASS_THROUGH sent{};  // the header of a pass-through, as sent
    DWORD wait = kRequestWait;
    if (opcode == kOpPassThrough) {
        if (!in || inSize < sizeof(SCSI_PASS_THROUGH)) {
            return FALSE;
        }
        request.assign(1 + inSize, 0);
        std::memcpy(request.data() + 1, in, inSize);
        expected = inSize;
    } else if (opcode == kOpPassThroughDirect) {
        if (!in || inSize < sizeof(DirectPassThroughBlock)) {
            return FALSE;
        }
        auto* block = static_cast<DirectPassThroughBlock*>(in);
        DWORD length = block->header.DataTransferLength;
        if (length >= kDirectDataLimit || block->header.DataBuffer < sizeof *block ||
            block->header.DataBuffer + uint64_t{length} > inSize) {
            return FALSE;
        }
        uint8_t* data = static_cast<uint8_t*>(in) + block->header.DataBuffer;
        bool dataIn = block->header.DataIn == SCSI_IOCTL_DATA_IN;
        request.assign(1 + sizeof *block + (dataIn ? 0 : length), 0);
        std::memcpy(request.data() + 1, block, sizeof *block);
        if (!dataIn) {
            std::memcpy(request.data() + 1 + sizeof *block, data, length);
        }
        expected = sizeof *block + (dataIn ? length : 0);
    } else {
        if (!out) {
            return FALSE;
        }
        request.assign(1 + outSize, 0);  // the disk queries carry zeros of the output's size
        expected = outSize;
    }
    request[0] = static_cast<uint8_t>(opcode);
    if (opcode == kOpPassThrough || opcode == kOpPassThroughDirect) {
        std::memcpy(&sent, request.data() + 1, sizeof sent);  // both headers begin alike
        wait = PassThroughWait(sent.TimeOutValue);
    }
    std::vector<uint8_t> reply(1 + expected, 0);
    DWORD got = 0;
    if (!Exchange(pipe, request.data(), static_cast<DWORD>(request.size()), reply.data(),
                  static_cast<DWORD>(reply.size()), &got, wait) ||
        got == 0 || got > reply.size()) {
        return FALSE;
    }
    if (reply[0] != 0) {
        // The service's own call on the device failed: it tells no more,
        // and it may have waited out the command's time to learn that.
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    DWORD payload = got - 1;
    if ((opcode == kOpPassThrough || opcode == kOpPassThroughDirect) && payload >= sizeof sent &&
        !SameCommand(sent, reply.data() + 1)) {
        Break(pipe);
        return FALSE;
    }
    if (opcode == kOpPassThrough) {
        if (payload != inSize) {
            return FALSE;  // a pass-through comes back whole or not at all
        }
        std::memcpy(in, reply.data() + 1, payload);
    } else if (opcode == kOpPassThroughDirect) {
        auto* block = static_cast<DirectPassThroughBlock*>(in);
        if (payload < sizeof *block) {
            return FALSE;
        }
        ULONG offset = block->header.DataBuffer;
        DirectPassThroughBlock answered;
        std::memcpy(&answered, reply.data() + 1, sizeof answered);
        if (payload - sizeof *block > block->header.DataTransferLength ||
            answered.header.DataTransferLength > block->header.DataTransferLength) {
            return FALSE;  // more data than the caller's buffer was asked to take
        }
        std::memcpy(block, &answered, sizeof answered);
        block->header.DataBuffer = offset;  // ours, not the service's
        std::memcpy(static_cast<uint8_t*>(in) + offset, reply.data() + 1 + sizeof *block,
                    payload - sizeof *block);
    } else {
        if (!QueryReplyWhole(opcode, reply.data() + 1, payload)) {
            return FALSE;
        }
        std::memcpy(out, reply.data() + 1, payload);
    }
    if (returned) {
        *returned = payload;
    }
    return TRUE;
}

}  // namespace

HANDLE OpenDirect(const char* path) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

int GetServiceMode() {
    return serviceMode.load();
}

void SetServiceMode(int on) {
    serviceMode = on ? 1 : 0;
}

bool IsServiceConnection(HANDLE handle) {
    std::lock_guard<std::mutex> hold(connectionsLock);
    return Connections().count(handle) != 0;
}

HANDLE ServiceCreateFile(const char* path) {
    if (!path) {
        return INVALID_HANDLE_VALUE;
    }
    if (!GetServiceMode()) {
        return OpenDirect(path);
    }
    HANDLE pipe = OpenPipe();
    if (pipe == INVALID_HANDLE_VALUE) {
        SetServiceMode(0);
        return OpenDirect(path);
    }
    Remember(pipe);
    size_t length = strnlen(path, kPathLimit + 1);
    if (length > kPathLimit) {
        ServiceCloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<uint8_t> request(length + 2, 0);
    request[0] = kOpOpen;
    std::memcpy(request.data() + 1, path, length);
    uint8_t status = 0xFF;
    DWORD got = 0;
    if (!Exchange(pipe, request.data(), static_cast<DWORD>(request.size()), &status, 1, &got,
                  kRequestWait) ||
        got != 1 || status != 0) {
        ServiceCloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

BOOL ServiceDeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out,
                            DWORD outSize, DWORD* returned) {
    if (!IsServiceConnection(handle)) {
        return DeviceIoControl(handle, code, in, inSize, out, outSize, returned, nullptr);
    }
    int opcode = OpcodeOf(code);
    if (opcode == kNotCarried) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return PipeControl(handle, opcode, in, inSize, out, outSize, returned);
}

BOOL ServicePassThrough(HANDLE pipe, void* request, DWORD size, DWORD* returned) {
    return PipeControl(pipe, kOpPassThrough, request, size, request, size, returned);
}

BOOL ServiceCloseHandle(HANDLE handle) {
    if (!IsServiceConnection(handle)) {
        return CloseHandle(handle);
    }
    // The close's reply is not examined; a broken connection is closed
    // without a word.
    uint8_t request = kOpClose;
    uint8_t status = 0;
    DWORD got = 0;
    bool told = Exchange(handle, &request, 1, &status, 1, &got, kCloseWait);
    Forget(handle);
    BOOL closed = CloseHandle(handle);
    return told ? closed : FALSE;
}

int WaitServiceHelper() {
    if (!IsWinNT()) {
        return 0;
    }
    HANDLE pipe = OpenPipe();
    if (pipe == INVALID_HANDLE_VALUE) {
        return 0;
    }
    CloseHandle(pipe);
    return 1;
}

}  // namespace zorvex
