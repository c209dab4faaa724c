// The wire format of the device I/O service's pipe, shared by the device
// library's client and the emulated service so neither can drift. Every
// request is one message that begins with an opcode; every reply one
// message that begins with a status byte. A connection is bound to one
// device by an open request and released by a close request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/ioctl.h"

namespace platform::device_io_pipe {

constexpr const char* kPipeName = "DeviceIoControlPipe";
constexpr const char* kPipePath = "\\\\.\\pipe\\DeviceIoControlPipe";

// Open: the device path and its terminating 0; the reply is the status alone.
constexpr uint8_t kOpen = 0;
// The relayed requests; the reply is the status and the output bytes.
constexpr uint8_t kPassThrough = 1;        // the whole request block
constexpr uint8_t kPassThroughDirect = 2;  // the 80-byte block, then data out
constexpr uint8_t kDriveLayout = 3;        // the disk queries: as many zero
constexpr uint8_t kDriveGeometry = 51;     // bytes as the output buffer holds
constexpr uint8_t kDriveGeometryEx = 52;
constexpr uint8_t kDriveLayoutEx = 53;
// Close: nothing more; the reply is a status byte, then the service hangs up.
constexpr uint8_t kClose = 15;

constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusFailed = 1;  // any status but 0 is a failure

constexpr size_t kMaxPathLength = 259;
// A direct request's DataTransferLength must stay below this.
constexpr uint32_t kDirectTransferLimit = 66480;

#pragma pack(push, 1)
// The head of a direct request: the opcode and the direct block.
struct DirectRequestHead {
    uint8_t opcode;
    DirectPassThroughBlock block;
};
static_assert(sizeof(DirectRequestHead) == 81);
static_assert(offsetof(DirectRequestHead, block) == 1);
#pragma pack(pop)

// The six control codes the pipe carries, with their opcodes.
struct Relay {
    uint8_t opcode;
    DWORD code;
};
constexpr Relay kRelays[] = {
    {kPassThrough, IOCTL_SCSI_PASS_THROUGH},
    {kPassThroughDirect, IOCTL_SCSI_PASS_THROUGH_DIRECT},
    {kDriveLayout, IOCTL_DISK_GET_DRIVE_LAYOUT},
    {kDriveGeometry, IOCTL_DISK_GET_DRIVE_GEOMETRY},
    {kDriveGeometryEx, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX},
    {kDriveLayoutEx, IOCTL_DISK_GET_DRIVE_LAYOUT_EX},
};

// The opcode that relays a control code; kOpen (never a relayed one) for
// a code the pipe does not carry.
constexpr uint8_t OpcodeOf(DWORD code) {
    for (const Relay& r : kRelays) {
        if (r.code == code) {
            return r.opcode;
        }
    }
    return kOpen;
}

// The control code a relayed opcode stands for; 0 for any other byte.
constexpr DWORD ControlCodeOf(uint8_t opcode) {
    for (const Relay& r : kRelays) {
        if (r.opcode == opcode) {
            return r.code;
        }
    }
    return 0;
}

}  // namespace platform::device_io_pipe
