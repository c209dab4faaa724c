// What a registration hands its polling thread, and the per-thread drive
// cache its letter-keyed polls read in quick mode.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/device_table.h"
#include "core/library_state.h"
#include "win32/types.h"

namespace zorvex {

enum class PollKind {
    GpioButton,      // pin 8 by letter
    GpioMask,        // the mask by letter
    GpioBits,        // pins 0 to 10 by letter
    ButtonByIndex,   // pin 8 by table position
    MaskByIndex,     // the mask by table position
    DevicePresence,  // ids 0 and 1, the table left open between polls
    DeviceEvents,    // ids 0, 1 and 2 with the INQUIRY answer
};

constexpr int kMessageIds = 11;
constexpr DWORD kDefaultShortPeriod = 100;
constexpr DWORD kDefaultLongPeriod = 2000;

// Each thread keeps its own rows and drive mask, so two threads with
// different filters do not keep forcing each other into full polls; the
// library's letter rows (State().driveTable) are still rewritten by every
// full poll.
struct DriveIdentityCache {
    uint32_t driveMask = 0;
    char letters[kDriveRows][kLetterListLength] = {};
    char instanceIds[kDriveRows][kIdLength] = {};
};

struct PollContext {
    PollKind kind = PollKind::GpioButton;
    UINT messages[kMessageIds] = {};
    std::vector<std::array<char, kIdLength>> names;
    int quickScan = 0;
    DWORD shortPeriod = kDefaultShortPeriod;
    DWORD longPeriod = kDefaultLongPeriod;
    BYTE* inquiry36 = nullptr;  // the caller's, DeviceEvents only
    uint32_t gpioMask = 0;      // widened: bits 16..31 read as low pins
    DriveIdentityCache cache;
};

}  // namespace zorvex
