// The emulated device I/O service: one thread polls the pipe and its
// connections and answers each request with the Win32 calls a service on
// Windows would make (CreateFileA, DeviceIoControl, CloseHandle).
#include "emulator/device_io_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "platform/device_io_pipe.h"
#include "platform/pipe.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/ioctl.h"

namespace emulator {

namespace wire = platform::device_io_pipe;

namespace {

// Larger than any request the protocol allows (a direct write of 66479
// bytes is 81 + 66479), so a longer message is plainly malformed.
constexpr size_t kMaxRequest = 128 * 1024;

using Bytes = std::vector<uint8_t>;

Bytes Failed() {
    return {wire::kStatusFailed};
}

Bytes Done(const uint8_t* payload, size_t size) {
    Bytes reply(1 + size, wire::kStatusDone);
    if (size > 0) {
        std::memcpy(reply.data() + 1, payload, size);
    }
    return reply;
}

// One client's connection and the device it is bound to.
struct Client {
    std::unique_ptr<platform::PipeConnection> connection;
    HANDLE device = INVALID_HANDLE_VALUE;

    ~Client() {
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }

    Bytes Open(const Bytes& request) {
        size_t end = request.size() - 1;  // where the path's terminator must be
        bool shaped = request.size() >= 3 && request[end] == 0 &&
                      std::memchr(request.data() + 1, 0, end - 1) == nullptr &&
                      end - 1 <= wire::kMaxPathLength;
        if (!shaped || device != INVALID_HANDLE_VALUE) {
            return Failed();
        }
        device = CreateFileA(reinterpret_cast<const char*>(request.data() + 1),
                             GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        return device == INVALID_HANDLE_VALUE ? Failed() : Bytes{wire::kStatusDone};
    }

    // The device's answer to one control request on buffer, as a reply:
    // the bytes it returned, or with wholeBlock the whole buffer (a
    // pass-through block comes back whole, as the caller passed it).
    Bytes Control(DWORD code, Bytes& buffer, DWORD inSize, bool wholeBlock) {
        DWORD returned = 0;
        if (!DeviceIoControl(device, code, inSize ? buffer.data() : nullptr, inSize,
                             buffer.empty() ? nullptr : buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            return Failed();
        }
        return Done(buffer.data(), wholeBlock ? buffer.size() : returned);
    }

    Bytes Close() {
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
        device = INVALID_HANDLE_VALUE;
        return {wire::kStatusDone};
    }

    Bytes Direct(const Bytes& request) {
        wire::DirectRequestHead head;
        if (request.size() < sizeof head) {
            return Failed();
        }
        std::memcpy(&head, request.data(), sizeof head);
        uint32_t length = head.block.header.DataTransferLength;
        bool out = head.block.header.DataIn != SCSI_IOCTL_DATA_IN;
        if (length >= wire::kDirectTransferLimit ||
            request.size() != sizeof head + (out ? length : 0)) {
            return Failed();
        }
        // Here the direct block's DataBuffer is an offset into the request
        // buffer: the data follow the block.
        head.block.header.DataBuffer = sizeof head.block;
        Bytes buffer(sizeof head.block + length, 0);
        std::memcpy(buffer.data(), &head.block, sizeof head.block);
        std::memcpy(buffer.data() + sizeof head.block, request.data() + sizeof head,
                    request.size() - sizeof head);
        DWORD returned = 0;  // the block is read back whole
        if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, buffer.data(),
                             static_cast<DWORD>(buffer.size()), buffer.data(),
                             static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
            return Failed();
        }
        DirectPassThroughBlock done;
        std::memcpy(&done, buffer.data(), sizeof done);
        size_t data = out ? 0 : done.header.DataTransferLength;
        return Done(buffer.data(), sizeof done + data);
    }

    Bytes Answer(const Bytes& request, const DeviceIoService::Faults& faults) {
        uint8_t opcode = request[0];
        if (faults.failedOpcodes.count(opcode) || (opcode == wire::kOpen && faults.refuseOpen)) {
            return Failed();
        }
        if (opcode == wire::kOpen) {
            return Open(request);
        }
        if (opcode == wire::kClose) {
            return Close();
        }
        DWORD code = wire::ControlCodeOf(opcode);
        if (code == 0 || device == INVALID_HANDLE_VALUE) {
            return Failed();
        }
        if (opcode == wire::kPassThroughDirect) {
            return Direct(request);
        }
        Bytes buffer(request.begin() + 1, request.end());
        // The pass-through block is the input; a disk query's zeros only
        // say how much output room the caller has.
        bool block = opcode == wire::kPassThrough;
        return Control(code, buffer, block ? static_cast<DWORD>(buffer.size()) : 0, block);
    }
};

}  // namespace

struct DeviceIoService::State {
    mutable std::mutex lock;
    Faults faults;
    std::vector<std::pair<uint8_t, size_t>> requests;
    std::unique_ptr<platform::PipeListener> listener;
};

DeviceIoService::~DeviceIoService() {
    Stop();
}

bool DeviceIoService::Start() {
    if (thread_.joinable()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return false;
    }
    auto state = std::make_shared<State>();
    DWORD error = ERROR_SUCCESS;
    state->listener = platform::PipeListener::Create(wire::kPipeName, &error);
    if (!state->listener || ::pipe2(wake_, O_CLOEXEC) != 0) {
        SetLastError(state->listener ? ERROR_TOO_MANY_OPEN_FILES : error);
        return false;
    }
    if (state_) {
        state->faults = state_->faults;
    }
    state_ = state;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void DeviceIoService::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    char stop = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    std::lock_guard guard(state_->lock);
    state_->listener.reset();
}

bool DeviceIoService::Running() const {
    return thread_.joinable();
}

void DeviceIoService::SetFaults(const Faults& faults) {
    if (!state_) {
        state_ = std::make_shared<State>();
    }
    std::lock_guard guard(state_->lock);
    state_->faults = faults;
}

std::vector<std::pair<uint8_t, size_t>> DeviceIoService::Requests() const {
    if (!state_) {
        return {};
    }
    std::lock_guard guard(state_->lock);
    return state_->requests;
}

void DeviceIoService::Serve() {
    std::map<int, std::unique_ptr<Client>> clients;  // by descriptor
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0},
                                    {state_->listener->Descriptor(), POLLIN, 0}};
        for (auto& [fd, client] : clients) {
            watched.push_back({fd, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;  // interrupted
        }
        if (watched[0].revents) {
            return;  // stopped: the clients' destructors hang up and close
        }
        if (watched[1].revents & POLLIN) {
            if (auto connection = state_->listener->Accept()) {
                int fd = connection->Descriptor();
                clients[fd] = std::make_unique<Client>();
                clients[fd]->connection = std::move(connection);
            }
        }
        for (size_t i = 2; i < watched.size(); ++i) {
            if (!watched[i].revents) {
                continue;
            }
            Client& client = *clients[watched[i].fd];
            Bytes request;
            bool truncated = false;
            if (!client.connection->Receive(&request, kMaxRequest, &truncated)) {
                clients.erase(watched[i].fd);  // the client went without closing
                continue;
            }
            Faults faults;
            {
                std::lock_guard guard(state_->lock);
                state_->requests.emplace_back(request[0], request.size());
                faults = state_->faults;
            }
            if (!truncated && faults.silentOpcodes.count(request[0])) {
                continue;  // as a service stuck in the command
            }
            Bytes reply = truncated ? Failed() : client.Answer(request, faults);
            bool sent = client.connection->Send(reply.data(), reply.size());
            if (!sent || request[0] == wire::kClose) {
                clients.erase(watched[i].fd);
            }
        }
    }
}

}  // namespace emulator
