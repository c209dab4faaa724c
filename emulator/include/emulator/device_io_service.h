// The device I/O service, emulated: a server on "\\.\pipe\DeviceIoControlPipe"
// that opens the machine's devices for its clients and performs the
// relayed requests on them, one device per connection. It is absent until
// started and can be stopped again; a test can make it refuse or fall silent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "win32/types.h"

namespace emulator {

class DeviceIoService {
public:
    struct Faults {
        bool refuseOpen = false;          // every open request fails
        std::set<uint8_t> failedOpcodes;  // these requests fail
        std::set<uint8_t> silentOpcodes;  // these requests are taken and never answered
    };

    DeviceIoService() = default;
    ~DeviceIoService();  // stops
    DeviceIoService(const DeviceIoService&) = delete;
    DeviceIoService& operator=(const DeviceIoService&) = delete;

    // Makes the pipe and serves it on a thread of its own. False with the
    // last error when the pipe cannot be made (or it already runs).
    bool Start();
    // The pipe goes; every connection is hung up and its device closed.
    void Stop();
    bool Running() const;

    void SetFaults(const Faults& faults);
    // Each request taken so far: its opcode and whole length.
    std::vector<std::pair<uint8_t, size_t>> Requests() const;

private:
    struct State;
    void Serve();

    std::shared_ptr<State> state_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
};

}  // namespace emulator
