// The two ways to the configuration memory behind one interface: the
// serial flash through the bridge's SPI relay, or the bridge's own memory
// commands. A routine takes the path its record names once and then only
// asks the path. Results are kZorvexOk or a negative ZorvexResult
// (chip/config_memory.h); the data operations report progress to the
// window and message the path was made with.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device_record.h"
#include "win32/types.h"

namespace zorvex {

class MemoryPath {
public:
    virtual ~MemoryPath() = default;

    // The bytes a range may reach: 16 address bits on both paths, and no
    // more than a memory-command memory holds, whose addresses would wrap
    // onto the image.
    virtual uint64_t Space() const = 0;
    // False for a 256-byte memory: firmware writes would wrap onto the image.
    virtual bool FirmwareRoom() const = 0;

    // Once, after the arguments are checked and before any operation below:
    // the flash path identifies its part anew on every call, the
    // memory-command path has nothing to find.
    virtual int Identify() = 0;

    virtual int Read(BYTE* buffer, DWORD address, DWORD length) = 0;
    // Read again to confirm a read just reported: the window's bar has
    // filled once already and gets nothing more.
    virtual int ReadAgain(BYTE* buffer, DWORD address, DWORD length) = 0;
    // The bytes as given, nothing erased first: on flash, bits only clear.
    virtual int Write(const BYTE* data, DWORD address, DWORD length) = 0;
    // The range holds `data` afterwards and the rest of the memory keeps its
    // content; a path that verifies tries up to `attempts` times.
    virtual int Rewrite(const BYTE* data, DWORD address, DWORD length, int attempts) = 0;
    virtual int EraseChip() = 0;
    // Every erase unit the range touches.
    virtual int EraseRange(DWORD address, DWORD length) = 0;
    // The firmware area behind the image. On flash the image's firmware
    // marker and checksum follow: set after a write, blank after an erase.
    virtual int WriteFirmware(const BYTE* data, DWORD length) = 0;
    virtual int EraseFirmware() = 0;
    // Block protection: the memory-command path has none and succeeds
    // without touching *locked.
    virtual int Lock(int lock) = 0;
    virtual int LockState(int* locked) = 0;

    // Identifies on its own, writing the id and row as the flash probes
    // find them; the memory-command path leaves both alone.
    virtual int ChipId(WORD* flashId, int* row) = 0;
};

// The paths; `record` is the calling routine's working copy and must
// outlive the path.
std::unique_ptr<MemoryPath> FlashMemoryPath(DeviceRecord& record, HWND window, UINT message);
std::unique_ptr<MemoryPath> CommandMemoryPath(DeviceRecord& record, HWND window, UINT message);

}  // namespace zorvex
