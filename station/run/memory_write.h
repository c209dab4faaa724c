// The erase-write-verify routine of the configuration memory, shared by the
// production run's configure worker and the engineer configuration: the
// image (and the firmware area behind it, written with the marker and
// checksum erased and those three bytes programmed last, once the area
// reads back equal), each step's read-back and compare, three attempts.
// Each caller names the steps in its own reports and failure ids.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "win32/types.h"

namespace station {

enum class MemoryStage {
    Erase,
    Write,         // the image with the firmware area, marker erased; or the image alone
    Read,          // that span back
    Compare,       // and compared
    WriteMarker,   // the marker and checksum bytes
    ReadImage,     // the 256 image bytes back
    CompareImage,  // and compared with the image
};

struct MemoryWriteJob {
    int index = 0;
    std::array<uint8_t, 256> image{};
    std::vector<uint8_t> firmware;  // the firmware area; empty: the image alone
    // True (production): every attempt starts with an erase, and the
    // firmware and the marker are one attempt. False (engineer): one erase
    // of up to three tries, then up to three attempts of the firmware span
    // and up to three of the marker.
    bool eraseEachAttempt = true;
    // With eraseEachAttempt false, on a serial flash a program only clears
    // bits: an attempt after a failed compare starts again at the erase
    // (and, for the marker, rewrites the firmware span first).
    bool flash = false;
    HWND progress = nullptr;                   // a progress bar, driven with message 0
    std::function<void(MemoryStage)> onStage;  // before each step; may be empty
};

struct MemoryWriteOutcome {
    bool ok = false;
    MemoryStage failed = MemoryStage::Erase;
    int lastResult = 0;  // the failing call's result, or a compare's sign
    int tries = 0;       // of the failing stage's loop
};

// Runs on the enumerated table; closes nothing.
MemoryWriteOutcome EraseWriteVerify(const MemoryWriteJob& job);

// Whether a bridge's flash is locked again after a write: by the chip
// information's "flash fitted" byte 11 as the library believes it, 1 only
// (0 and 2 are left unlocked, as those bridges are made).
bool RelockWanted(const uint8_t* chipInfo);

// Locks the flash again and checks that it reads locked, up to three
// times: a flash left writable would let any stray write reach the
// configuration, so a relock is never taken on its own word. The outcome's
// lastResult is the failing call's result, or 1 when every call answered
// and the flash still reads unlocked; tries counts the locks sent.
MemoryWriteOutcome RelockFlash(int index);

}  // namespace station
